// The demo map's events as they come: taps and long presses with their coordinates, drags,
// camera moves (start and end), marker and info window events, points of interest and
// indoor levels (the last two played with orvane-shell send mapPOITap / indoorLevel).
(function () {
  'use strict';
  var MAX = 6;  // the list stays short on a phone screen
  function $(id) { return document.getElementById(id); }
  function say(text) {
    if (window.orvane) orvane.exec(null, null, 'Console', 'logLevel', ['LOG', 'demo: ' + text]);
  }
  function at(latLng) {
    return latLng && typeof latLng.lat === 'number'
      ? ' ' + latLng.lat.toFixed(4) + ', ' + latLng.lng.toFixed(4) : '';
  }
  function log(text) {
    var list = $('mapEvents');
    var item = document.createElement('li');
    item.textContent = text;
    list.insertBefore(item, list.firstChild);
    while (list.children.length > MAX) list.removeChild(list.lastChild);
    say('map event ' + text);
  }

  // How each event reads: its arguments as the map sends them.
  var EVENTS = {
    map_click: function (latLng) { return at(latLng); },
    map_long_click: function (latLng) { return at(latLng); },
    map_drag_start: function () { return ''; },
    map_drag_end: function () { return ''; },
    camera_move_start: function () { return ''; },
    camera_move_end: function (camera) {
      return at(camera.target) + ' zoom ' + camera.zoom + ' bearing ' + camera.bearing;
    },
    marker_click: function (id, latLng) { return ' ' + id + at(latLng); },
    marker_drag_end: function (id, latLng) { return ' ' + id + at(latLng); },
    info_click: function (id) { return ' ' + id; },
    info_close: function (id) { return ' ' + id; },
    poi_click: function (placeId, name, latLng) { return ' ' + name + ' (' + placeId + ')' + at(latLng); },
    my_location_click: function (where) { return at(where.latLng); },
    my_location_button_click: function () { return ''; },
    indoor_building_focused: function () { return ''; },
    indoor_level_activated: function (level) {
      var active = level.levels[level.activeLevelIndex];
      return ' ' + (active ? active.name : 'level ' + level.activeLevelIndex);
    }
  };

  function attach(map) {
    Object.keys(EVENTS).forEach(function (name) {
      map.on(name, function () {
        log(name + EVENTS[name].apply(null, arguments));
      });
    });
  }

  // The page also holds a panorama: only a map (it loads overlay plugins) reports these.
  function waitForMap() {
    var maps = window.orvaneMaps && window.orvaneMaps.maps;
    var ids = maps ? Object.keys(maps).filter(function (id) {
      return typeof maps[id].loadPlugin === 'function';
    }) : [];
    if (ids.length === 0) return setTimeout(waitForMap, 300);
    attach(maps[ids[0]]);
  }
  document.addEventListener('deviceready', waitForMap);
})();
