// The demo's ground overlay on the first map the page makes: the bundled img/pin.png laid
// over a rectangle of the map, half faded; buttons that move it, turn it, change its opacity
// and swap its image.
(function () {
  'use strict';
  function $(id) { return document.getElementById(id); }
  function status(text) {
    if ($('groundState')) $('groundState').textContent = text;
    if (window.orvane) orvane.exec(null, null, 'Console', 'logLevel', ['LOG', 'demo: ' + text]);
  }

  // Calls an action of the map's ground overlay plugin and answers a promise.
  function ground(map, action, args) {
    return new Promise(function (resolve, reject) {
      orvane.exec(resolve, reject, map.id + '-groundoverlay', action, args);
    });
  }
  function ll(lat, lng) { return {lat: lat, lng: lng}; }
  var HOME = [ll(51.48, -0.20), ll(51.53, -0.12)];
  var AWAY = [ll(51.50, -0.08), ll(51.55, 0.00)];

  function attach(map) {
    var moved = false, bearing = 0, faded = false, swapped = false;
    map.loadPlugin('GroundOverlay', {url: 'img/pin.png', bounds: HOME, opacity: 0.6,
                                     clickable: true, zIndex: 1}, 'demo').then(function (answer) {
      status('ground overlay: ' + answer.__pgmId + ' (tap it: groundoverlay_click)');
    }, function (error) { status('ground overlay failed: ' + error); });

    $('groundMove').addEventListener('click', function () {
      moved = !moved;
      ground(map, 'setBounds', ['groundoverlay_demo', moved ? AWAY : HOME])
          .then(function () { status(moved ? 'moved east' : 'moved back'); });
    });
    $('groundTurn').addEventListener('click', function () {
      bearing = (bearing + 30) % 360;
      ground(map, 'setBearing', ['groundoverlay_demo', bearing])
          .then(function () { status('bearing ' + bearing); });
    });
    $('groundFade').addEventListener('click', function () {
      faded = !faded;
      ground(map, 'setOpacity', ['groundoverlay_demo', faded ? 0.3 : 1])
          .then(function () { status('opacity ' + (faded ? 0.3 : 1)); });
    });
    $('groundImage').addEventListener('click', function () {
      swapped = !swapped;
      // A canvas drawing as a data URL, or the bundled file again.
      var url = 'img/pin.png';
      if (swapped) {
        var canvas = document.createElement('canvas');
        canvas.width = canvas.height = 64;
        var g = canvas.getContext('2d');
        g.fillStyle = 'rgba(31, 111, 235, 0.7)';
        g.fillRect(0, 0, 64, 64);
        g.fillStyle = '#fff';
        g.font = 'bold 40px sans-serif';
        g.fillText('G', 18, 46);
        url = canvas.toDataURL('image/png');
      }
      ground(map, 'setImage', ['groundoverlay_demo', url]).then(function () {
        status('image: ' + (swapped ? 'canvas data URL' : 'img/pin.png'));
      }, function () { status('image failed'); });
    });
  }

  demoWhenMapReady(attach);
})();
