// The demo's marker cluster on the first map: a thousand seeded points around London, grouped
// by the first letters of their geocells; a group of several is one cluster marker with its
// count, a lone point a single marker. Finer / Coarser change the prefix length; tapping a
// cluster centres on it and groups finer.
(function () {
  'use strict';
  function $(id) { return document.getElementById(id); }
  function status(text) { if ($('clustersState')) $('clustersState').textContent = text; }

  function cluster(map, action, args) {
    return new Promise(function (resolve, reject) {
      orvane.exec(resolve, reject, map.id + '-markercluster', action, args);
    });
  }

  // A small seeded generator, so every run shows the same points.
  function points() {
    var seed = 7, list = [];
    function next() { seed = (seed * 1103515245 + 12345) % 2147483648; return seed / 2147483648; }
    for (var i = 0; i < 1000; i++) list.push({lat: 51.3 + next() * 0.4, lng: -0.5 + next() * 0.7});
    return list;
  }

  function attach(map) {
    var list = points(), cells = [], clusterId = null, length = 5, shown = [];
    function redraw() {
      var groups = {};
      cells.forEach(function (cell, i) {
        var key = cell.substring(0, length);
        (groups[key] = groups[key] || []).push(i);
      });
      var items = Object.keys(groups).map(function (key) {
        var members = groups[key];
        if (members.length === 1) {
          return {__pgmId: 'marker_' + members[0], position: list[members[0]],
                  title: 'point ' + members[0]};
        }
        var lat = 0, lng = 0;
        members.forEach(function (i) { lat += list[i].lat; lng += list[i].lng; });
        return {__pgmId: 'c' + key, position: {lat: lat / members.length, lng: lng / members.length},
                isClusterIcon: true, count: members.length,
                icon: {url: 'img/pin.png', size: {width: 40, height: 40}}};
      });
      var ids = items.map(function (item) { return item.__pgmId; });
      var gone = shown.filter(function (id) { return ids.indexOf(id) < 0; });
      var fresh = items.filter(function (item) { return shown.indexOf(item.__pgmId) < 0; });
      shown = ids;
      return cluster(map, 'redrawClusters', [clusterId, {new_or_update: fresh, delete: gone}])
          .then(function () {
            status(items.length + ' markers for 1000 points (prefix ' + length + ', ' +
                   fresh.length + ' new, ' + gone.length + ' deleted)');
          }, function (error) { status('redraw failed: ' + error); });
    }
    map.loadPlugin('MarkerCluster', {positionList: list, debug: false}).then(function (answer) {
      clusterId = answer.__pgmId;
      cells = answer.geocellList;
      return redraw();
    }, function (error) { status('cluster failed: ' + error); });

    $('clusterFiner').addEventListener('click', function () {
      if (length < 12) { length++; redraw(); }
    });
    $('clusterCoarser').addEventListener('click', function () {
      if (length > 1) { length--; redraw(); }
    });
    map.on('cluster_click', function (id, itemId, latLng) {
      if (id !== clusterId) return;
      map.setCameraTarget(latLng.lat, latLng.lng);
      map.setCameraZoom(Math.min(20, 8 + length + 1));
      if (length < 12) { length++; redraw(); }
    });
  }

  demoWhenMapReady(attach);
})();
