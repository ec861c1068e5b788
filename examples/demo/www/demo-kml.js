// The demo's KML layer on the first map the page makes: kml/walks.kml from the web folder,
// loaded by the map's KML layer plugin and drawn here from its answer ({"root", "schemas",
// "styles"}) as markers, polylines and polygons (with holes), in the document's styles.
(function () {
  'use strict';
  function $(id) { return document.getElementById(id); }
  function status(text) {
    if ($('kmlState')) $('kmlState').textContent = text;
    if (window.orvane) orvane.exec(null, null, 'Console', 'logLevel', ['LOG', 'demo: ' + text]);
  }

  function overlay(map, type, action, args) {
    return new Promise(function (resolve, reject) {
      orvane.exec(resolve, reject, map.id + '-' + type, action, args);
    });
  }

  // The nodes below `node` (itself included) whose tag is one of `tags`, in document order.
  function find(node, tags, out) {
    out = out || [];
    if (!node) return out;
    if (tags.indexOf(node.tagName) >= 0) out.push(node);
    (node.children || []).forEach(function (child) { find(child, tags, out); });
    return out;
  }
  function valueOf(node, tag) {
    var found = find(node, [tag])[0];
    return found ? found.value : undefined;
  }
  function pointsOf(node) {
    var coordinates = find(node, ['coordinates'])[0];
    return (coordinates ? coordinates.coordinates : []).map(function (p) {
      return {lat: parseFloat(p.lat), lng: parseFloat(p.lng)};
    });
  }

  // KML colours are "aabbggrr" texts.
  function colourOf(text, fallback) {
    if (!/^[0-9a-fA-F]{8}$/.test(text || '')) return fallback;
    var n = function (at) { return parseInt(text.substr(at, 2), 16); };
    return [n(6), n(4), n(2), n(0)];
  }

  // A placemark's style record: a reference ("#id"), a style map's "normal" pair, or an
  // inline style (its generated id).
  function styleOf(answer, placemark) {
    var seen = 0;
    function follow(id) {
      if (!id || seen++ > 4) return {};
      var style = answer.styles[id.replace(/^#/, '')];
      if (!style) return {};
      var pairs = (style.children || []).filter(function (c) { return c.tagName === 'pair'; });
      if (pairs.length === 0) return style;
      var normal = pairs.filter(function (p) { return valueOf(p, 'key') === 'normal'; })[0] || pairs[0];
      return follow((normal.styleIDs || [])[0]);
    }
    return follow((placemark.styleIDs || [])[0]);
  }
  function substyle(style, tag) {
    return (style.children || []).filter(function (c) { return c.tagName === tag; })[0];
  }

  function draw(map, answer) {
    var made = [];
    find(answer.root, ['placemark']).forEach(function (placemark, i) {
      var style = styleOf(answer, placemark);
      var name = valueOf(placemark, 'name') || 'placemark ' + i;
      var id = 'kml' + i;
      var line = substyle(style, 'linestyle');
      var poly = substyle(style, 'polystyle');
      var icon = substyle(style, 'iconstyle');
      find(placemark, ['point']).forEach(function (point) {
        var position = pointsOf(point)[0];
        if (!position) return;
        made.push(['marker', map.loadPlugin('Marker', {
          position: position, title: name, snippet: valueOf(placemark, 'description') || '',
          icon: colourOf(icon && valueOf(icon, 'color'), [224, 143, 47, 255])}, id)]);
      });
      find(placemark, ['linestring']).forEach(function (lineString) {
        made.push(['polyline', map.loadPlugin('Polyline', {
          points: pointsOf(lineString), clickable: true, zIndex: 3,
          color: colourOf(line && valueOf(line, 'color'), [31, 127, 208, 255]),
          width: parseFloat(line && valueOf(line, 'width')) || 3}, id)]);
      });
      find(placemark, ['polygon']).forEach(function (polygon) {
        var outer = find(polygon, ['outerboundaryis'])[0];
        made.push(['polygon', map.loadPlugin('Polygon', {
          points: pointsOf(outer), holes: find(polygon, ['innerboundaryis']).map(pointsOf),
          clickable: true, zIndex: 2,
          strokeColor: colourOf(line && valueOf(line, 'color'), [26, 127, 55, 255]),
          strokeWidth: parseFloat(line && valueOf(line, 'width')) || 2,
          fillColor: colourOf(poly && valueOf(poly, 'color'), [26, 127, 55, 110])}, id)]);
      });
    });
    // Each answer names the object it made ({"__pgmId"}), which remove: takes.
    return Promise.all(made.map(function (m) { return m[1]; })).then(function (answers) {
      return made.map(function (m, i) { return [m[0], answers[i].__pgmId]; });
    });
  }

  function attach(map) {
    var drawn = null;
    $('kmlShow').addEventListener('click', function () {
      if (drawn) {
        var gone = drawn;
        drawn = null;
        Promise.all(gone.map(function (d) { return overlay(map, d[0], 'remove', [d[1]]); }))
            .then(function () { status('KML layer removed'); });
        $('kmlShow').textContent = 'Show walks.kml';
        return;
      }
      status('loading kml/walks.kml…');
      map.loadPlugin('KmlOverlay', {url: 'kml/walks.kml'}, 'walks').then(function (answer) {
        return draw(map, answer).then(function (objects) {
          drawn = objects;
          $('kmlShow').textContent = 'Hide walks.kml';
          var count = function (type) {
            return objects.filter(function (o) { return o[0] === type; }).length;
          };
          // Close enough to tell the route from the park.
          map.animateCamera({target: {lat: 51.5075, lng: -0.095}, zoom: 13, duration: 1000});
          status(valueOf(answer.root, 'name') + ': ' + count('marker') + ' markers, ' +
                 count('polyline') + ' polyline, ' + count('polygon') + ' polygon; ' +
                 Object.keys(answer.styles).length + ' styles, ' +
                 Object.keys(answer.schemas).length + ' schema');
        });
      }, function (error) { status('KML failed: ' + error); });
    });
    $('kmlMissing').addEventListener('click', function () {
      map.loadPlugin('KmlOverlay', {url: 'kml/missing.kml'}, 'missing').then(function () {
        status('a missing file loaded?');
      }, function (error) { status('as expected: ' + error); });
    });
  }

  demoWhenMapReady(attach);
})();
