// The demo's tile overlay on the first map the page makes: every tile drawn by the page on a
// canvas (a thin dashed outline and captions naming the tile), answered as a data URL
// through orvaneMaps.addTileOverlay; buttons that switch the native debug tiles (red edges
// and the tile's place, drawn by the layer itself), hide the layer and fade it.
(function () {
  'use strict';
  function $(id) { return document.getElementById(id); }
  function status(text) {
    if ($('tilesState')) $('tilesState').textContent = text;
    if (window.orvane) orvane.exec(null, null, 'Console', 'logLevel', ['LOG', 'demo: ' + text]);
  }

  var SIZE = 256;
  var drawn = 0;
  // One tile: clear, so the map shows through whole; a thin dashed outline, and its name
  // ("tile z/x/y") on a white label in its top left corner and in its middle, so a map view
  // wider than a tile and at least half a tile tall always shows one.
  function drawTile(x, y, zoom) {
    var canvas = document.createElement('canvas');
    canvas.width = canvas.height = SIZE;
    var g = canvas.getContext('2d');
    g.setLineDash([6, 4]);
    g.strokeStyle = 'rgba(31, 111, 235, 0.7)';
    g.lineWidth = 1;
    g.strokeRect(0.5, 0.5, SIZE - 1, SIZE - 1);
    var text = 'tile ' + zoom + '/' + x + '/' + y;
    g.font = '12px sans-serif';
    var width = g.measureText(text).width + 10;
    [[4, 4], [(SIZE - width) / 2, SIZE / 2 - 10]].forEach(function (at) {
      g.fillStyle = 'rgba(255, 255, 255, 0.85)';
      g.fillRect(at[0], at[1], width, 20);
      g.strokeStyle = 'rgba(31, 111, 235, 0.7)';
      g.setLineDash([]);
      g.strokeRect(at[0] + 0.5, at[1] + 0.5, width - 1, 19);
      g.fillStyle = 'rgba(20, 50, 110, 1)';
      g.textBaseline = 'middle';
      g.fillText(text, at[0] + 5, at[1] + 10);
    });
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
