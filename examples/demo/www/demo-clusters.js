// The demo's marker cluster on the first map: a thousand seeded points around London, grouped
// by the first letters of their geocells; a group of several is one cluster marker with its
// count, a lone point a single marker. Groups whose markers would overlap at the map's zoom
// are shown as one, so every count can be read; they are grouped again when the camera stops.
// Finer / Coarser change the prefix length; tapping a cluster centres on it and groups finer.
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

  // Web Mercator world points (256 across at zoom 0).
  function world(p) {
    var s = Math.sin(p.lat * Math.PI / 180);
    return {x: (p.lng + 180) / 360 * 256,
            y: (0.5 - Math.log((1 + s) / (1 - s)) / (4 * Math.PI)) * 256};
  }
  // Cluster markers closer than this on the screen (their icon is 40 points) would overlap.
  var APART = 44;

  // The groups of one prefix length, those nearer than APART at `scale` (screen points per
  // world point) joined: the largest group keeps its place in the list and its key.
  function groupsAt(list, cells, length, scale) {
    var byKey = {};
    cells.forEach(function (cell, i) {
      var key = cell.substring(0, length);
      (byKey[key] = byKey[key] || []).push(i);
    });
    var groups = Object.keys(byKey).map(function (key) { return {key: key, members: byKey[key]}; });
    function centre(group) {
      var x = 0, y = 0;
      group.members.forEach(function (i) { var w = world(list[i]); x += w.x; y += w.y; });
      return {x: x / group.members.length, y: y / group.members.length};
    }
    groups.sort(function (a, b) { return b.members.length - a.members.length; });
    groups.forEach(function (g) { g.at = centre(g); });
    for (var joined = true; joined;) {
      joined = false;
      for (var i = 0; i < groups.length && !joined; i++) {
        for (var j = i + 1; j < groups.length && !joined; j++) {
          var dx = (groups[i].at.x - groups[j].at.x) * scale;
          var dy = (groups[i].at.y - groups[j].at.y) * scale;
          if (dx * dx + dy * dy >= APART * APART) continue;
          groups[i].members = groups[i].members.concat(groups[j].members);
          groups[i].at = centre(groups[i]);
          groups.splice(j, 1);
          joined = true;
        }
      }
    }
    return groups;
  }

  function attach(map) {
    var list = points(), cells = [], clusterId = null, length = 5, shown = [];
    // Screen points per world point, from where the map puts two far corners of the points.
    function scale() {
      var a = {lat: 51.3, lng: -0.5}, b = {lat: 51.7, lng: 0.2};
      return Promise.all([map.fromLatLngToPoint(a.lat, a.lng), map.fromLatLngToPoint(b.lat, b.lng)])
          .then(function (p) {
            var wa = world(a), wb = world(b);
            return Math.hypot(p[1][0] - p[0][0], p[1][1] - p[0][1]) /
                   Math.hypot(wb.x - wa.x, wb.y - wa.y);
          });
    }
    // One redraw at a time; a request during one is served once it ends.
    var drawing = false, again = false;
    function redraw() {
      if (!clusterId) return;
      if (drawing) { again = true; return; }
      drawing = true;
      return scale().then(show, function (error) { status('no projection: ' + error); })
          .then(function () {
            drawing = false;
            if (again) { again = false; redraw(); }
          });
    }
    function show(pointsPerWorld) {
      var groups = groupsAt(list, cells, length, pointsPerWorld);
      var items = groups.map(function (group) {
        var key = group.key, members = group.members;
        if (members.length === 1) {
          return {__pgmId: 'marker_' + members[0], position: list[members[0]],
                  title: 'point ' + members[0]};
        }
        var lat = 0, lng = 0;
        members.forEach(function (i) { lat += list[i].lat; lng += list[i].lng; });
        // The count in the id: a group joined anew is a new marker, not a stale one.
        return {__pgmId: 'c' + key + '-' + members.length,
                position: {lat: lat / members.length, lng: lng / members.length},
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
    map.on('camera_move_end', function () { redraw(); });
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
      if (length < 12) length++;
      map.setCameraTarget(latLng.lat, latLng.lng);
      map.setCameraZoom(Math.min(20, 8 + length)).then(redraw);
    });
  }

  demoWhenMapReady(attach);
})();
