// The demo's panels join the first map once the native side answers for it: the page also
// holds a panorama, and a map answers only after its view exists.
(function () {
  'use strict';
  window.demoWhenMapReady = function (attach) {
    var attached = false;
    function waitForMap() {
      if (attached) return;
      var maps = window.orvaneMaps && window.orvaneMaps.maps;
      var ids = maps ? Object.keys(maps).filter(function (id) {
        return typeof maps[id].loadPlugin === 'function';
      }) : [];
      if (ids.length === 0) return setTimeout(waitForMap, 300);
      var map = maps[ids[0]];
      map.getFocusedBuilding().then(function () {
        if (attached) return;
        attached = true;
        attach(map);
      }, function () {});
      setTimeout(waitForMap, 1000);
    }
    document.addEventListener('deviceready', waitForMap);
  };
})();
