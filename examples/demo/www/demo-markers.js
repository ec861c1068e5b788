// The demo's markers on the first map the page makes: one with the standard image (tap it for
// its info window), one in a colour, one with a bundled image icon and a label; buttons that
// drop or bounce them, change an icon and show the info window.
(function () {
  'use strict';
  function $(id) { return document.getElementById(id); }
  function status(text) { if ($('markersState')) $('markersState').textContent = text; }

  // Calls an action of the map's marker plugin and answers a promise.
  function marker(map, action, args) {
    return new Promise(function (resolve, reject) {
      orvane.exec(resolve, reject, map.id + '-marker', action, args);
    });
  }
  function ll(lat, lng) { return {lat: lat, lng: lng}; }

  function attach(map) {
    var pinned = false;
    var made = [
      map.loadPlugin('Marker', {position: ll(51.507, -0.128), title: 'Trafalgar Square',
                                snippet: 'Tap the map elsewhere to close me'}, 'plain'),
      map.loadPlugin('Marker', {position: ll(51.52, -0.10), title: 'A coloured marker',
                                icon: [130, 80, 223, 255], animation: 'DROP'}, 'colour'),
      map.loadPlugin('Marker', {position: ll(51.495, -0.145), title: 'A bundled icon',
                                icon: {url: 'img/pin.png', size: {width: 40, height: 40},
                                       label: {text: '7', bold: true, fontSize: 12}}}, 'pin')
    ];
    Promise.all(made).then(function (answers) {
      status('markers: ' + answers.map(function (a) {
        return a.__pgmId + ' ' + a.width + 'x' + a.height;
      }).join(', '));
    }, function (error) { status('marker failed: ' + error); });

    $('markerInfo').addEventListener('click', function () {
      marker(map, 'showInfoWindow', ['marker_plain']).then(function () { status('info window shown'); });
    });
    $('markerDrop').addEventListener('click', function () {
      marker(map, 'setAnimation', ['marker_colour', 'drop']).then(function () { status('dropped'); });
    });
    $('markerBounce').addEventListener('click', function () {
      marker(map, 'setAnimation', ['marker_pin', 'BOUNCE']).then(function () { status('bounced'); });
    });
    $('markerIcon').addEventListener('click', function () {
      pinned = !pinned;
      var icon = pinned ? 'img/pin.png' : [31, 111, 235, 255];
      marker(map, 'setIcon', ['marker_plain', icon]).then(function () {
        status('icon: ' + (pinned ? 'img/pin.png' : 'blue'));
      }, function (error) { status('icon failed: ' + error); });
    });
  }

  demoWhenMapReady(attach);
})();
