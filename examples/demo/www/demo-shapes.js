// The demo's shapes: a circle, a geodesic polyline and a polygon with a hole on the first map
// the page makes through orvane-maps.js, buttons that move, extend and toggle them, and a
// line that shows each "*_click" the map reports.
(function () {
  'use strict';
  function $(id) { return document.getElementById(id); }
  function say(text) {
    if (window.orvane) orvane.exec(null, null, 'Console', 'logLevel', ['LOG', 'demo: ' + text]);
  }
  function status(text) { if ($('shapesState')) $('shapesState').textContent = text; }

  // Calls an action of the map's overlay plugin of `type` ("circle") and answers a promise.
  function overlay(map, type, action, args) {
    return new Promise(function (resolve, reject) {
      orvane.exec(resolve, reject, map.id + '-' + type, action, args);
    });
  }
  function ll(lat, lng) { return {lat: lat, lng: lng}; }

  function attach(map) {
    var center = ll(51.512, -0.16), moved = false, linePoints = 2, polygonShown = true;
    var made = [
      map.loadPlugin('Circle', {center: center, radius: 1500, clickable: true, zIndex: 2,
                                fillColor: [31, 111, 235, 90], strokeColor: [31, 111, 235, 255],
                                strokeWidth: 2}, 'demo'),
      map.loadPlugin('Polyline', {points: [ll(51.49, -0.21), ll(51.525, -0.06)], geodesic: true,
                                  clickable: true, color: [207, 34, 46, 255], width: 4}, 'demo'),
      map.loadPlugin('Polygon', {points: [ll(51.503, -0.11), ll(51.503, -0.04), ll(51.478, -0.04), ll(51.478, -0.11)],
                                 holes: [[ll(51.496, -0.09), ll(51.496, -0.06), ll(51.485, -0.06), ll(51.485, -0.09)]],
                                 clickable: true, fillColor: [26, 127, 55, 110],
                                 strokeColor: [26, 127, 55, 255], strokeWidth: 2}, 'demo')
    ];
    Promise.all(made).then(function (answers) {
      status('drawn: ' + answers.map(function (a) { return a.__pgmId; }).join(', '));
      say('shapes drawn');
    }, function (error) { status('failed: ' + error); });

    ['circle_click', 'polyline_click', 'polygon_click', 'map_click'].forEach(function (name) {
      map.on(name, function (id, latLng) {
        var where = latLng ? ' at ' + latLng.lat.toFixed(3) + ', ' + latLng.lng.toFixed(3) : '';
        $('shapesClick').textContent = name + (typeof id === 'string' ? ' ' + id : '') + where;
        say(name);
      });
    });
    $('moveCircle').addEventListener('click', function () {
      moved = !moved;
      var to = moved ? ll(51.49, -0.18) : center;
      overlay(map, 'circle', 'setCenter', ['circle_demo', to.lat, to.lng]).then(function () {
        status('circle at ' + to.lat + ', ' + to.lng);
      });
    });
    $('extendLine').addEventListener('click', function () {
      // Each press adds a stop further along the line, south-east of the last one.
      var next = ll(51.525 - 0.012 * (linePoints - 1), -0.06 + 0.03 * (linePoints - 1));
      overlay(map, 'polyline', 'insertPointAt', ['polyline_demo', linePoints, next]).then(function () {
        linePoints++;
        status('line has ' + linePoints + ' points');
      }, function (error) { status('extend failed: ' + error); });
    });
    $('togglePolygon').addEventListener('click', function () {
      polygonShown = !polygonShown;
      overlay(map, 'polygon', 'setVisible', ['polygon_demo', polygonShown]).then(function () {
        status('polygon ' + (polygonShown ? 'shown' : 'hidden'));
      });
    });
  }

  // The demo map is made elsewhere on the page; the shapes join the first map there is (not a
  // panorama) once the native side answers for it. A call to a map the native side does not
  demoWhenMapReady(attach);
})();
