// The demo's tile overlay on the first map the page makes: every tile drawn by the page on a
// canvas (a tinted square with its x, y and zoom), answered as a data URL through
// orvaneMaps.addTileOverlay; buttons that switch the native debug tiles (red edges and the
// tile's place, drawn by the layer itself), hide the layer and fade it.
(function () {
  'use strict';
  function $(id) { return document.getElementById(id); }
  function status(text) {
    if ($('tilesState')) $('tilesState').textContent = text;
    if (window.orvane) orvane.exec(null, null, 'Console', 'logLevel', ['LOG', 'demo: ' + text]);
  }

  var SIZE = 256;
  var drawn = 0;
  // One tile: a faint tint by its place (the base map shows through), a border and its
  // coordinates.
  function drawTile(x, y, zoom) {
    var canvas = document.createElement('canvas');
    canvas.width = canvas.height = SIZE;
    var g = canvas.getContext('2d');
    var hue = ((x * 37 + y * 61 + zoom * 13) % 360 + 360) % 360;
    g.fillStyle = 'hsla(' + hue + ', 70%, 55%, 0.12)';
    g.fillRect(0, 0, SIZE, SIZE);
    g.strokeStyle = 'rgba(20, 30, 50, 0.6)';
    g.lineWidth = 2;
    g.strokeRect(1, 1, SIZE - 2, SIZE - 2);
    g.fillStyle = 'rgba(20, 30, 50, 0.85)';
    g.font = 'bold 22px sans-serif';
    g.fillText(zoom + '/' + x + '/' + y, 14, SIZE - 18);
    drawn++;
    if ($('tilesCount')) $('tilesCount').textContent = drawn + ' tiles drawn by the page';
    return canvas.toDataURL('image/png');
  }

  function attach(map) {
    var overlay = null, debug = false, hidden = false, faded = false;
    function make() {
      return map.addTileOverlay({id: 'demo', tileSize: SIZE, debug: debug, opacity: 1,
                                 zIndex: 0}, drawTile).then(function (made) {
        overlay = made;
        status('tile overlay: ' + made.objectId + (debug ? ' with debug tiles' : ''));
      }, function (error) { status('tile overlay failed: ' + error); });
    }
    make();

    $('tilesDebug').addEventListener('click', function () {
      if (!overlay) return;
      // Debug drawing is chosen when the layer is made: make it anew.
      debug = !debug;
      var old = overlay;
      overlay = null;
      old.remove().then(make);
    });
    $('tilesHide').addEventListener('click', function () {
      if (!overlay) return;
      hidden = !hidden;
      overlay.setVisible(!hidden).then(function () { status(hidden ? 'hidden' : 'shown'); });
    });
    $('tilesFade').addEventListener('click', function () {
      if (!overlay) return;
      faded = !faded;
      overlay.setOpacity(faded ? 0.4 : 1).then(function () {
        status('opacity ' + (faded ? 0.4 : 1));
      });
    });
  }

  demoWhenMapReady(attach);
})();
