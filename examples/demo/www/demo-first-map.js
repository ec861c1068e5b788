// The demo's panels join the first map once it has been made: the page also holds a panorama,
// and the map's own block (index.html) says when its map is ready with a "demomapready" event
// on the document, keeping the map in window.demoMap.
(function () {
  'use strict';
  window.demoWhenMapReady = function (attach) {
    if (window.demoMap) return attach(window.demoMap);
    document.addEventListener('demomapready', function () { attach(window.demoMap); },
                              { once: true });
  };
})();
