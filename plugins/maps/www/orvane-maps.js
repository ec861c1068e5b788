// The page side of the map layer: measures the page's elements as the native page layer
// needs them to place maps under their containers and to tell, for each touch, whether the
// map or the page is on top.
//
// A map container is an element with the attribute data-orvane-map="<map id>". Every
// measured element carries its element id in data-orvane-id (given here when missing; the
// top element is "root"). orvaneMaps.measure() answers the element table:
//   { "<id>": { "size": {"left", "top", "width", "height"},   // viewport CSS pixels
//               "zIndex": {"z": <integer>, "isInherit": <bool>},  // "auto" is 0, inherited
//               "children": ["<id>", ...],                    // in document order
//               "pointerEvents", "overflowX", "overflowY",    // computed CSS values
//               "isMap": <bool>,
//               "containMapIDs": {"<map id>": 1, ...} }, ... } // on a map's ancestors
// orvaneMaps.listen(fn) calls fn(table) once per animation frame after anything that can
// move elements: scrolling, resizing, changes of the document, transitions and animations.
// orvaneMaps.getMap(element, options) makes a native map under the element (through the
// "OrvaneGoogleMaps" service) and keeps the native side's element table current: the whole
// table when the document changes, the rectangles that moved after scrolls (the page's and
// inner ones), resizes and transitions. orvaneMaps.getPanorama(element, options) does the
// same for a street-level panorama.
(function () {
  'use strict';
  if (window.orvaneMaps) return;

  var ID_ATTRIBUTE = 'data-orvane-id';
  var MAP_ATTRIBUTE = 'data-orvane-map';
  // Pages nest far less; a deeper element is left out rather than walked without end.
  var MAX_DEPTH = 256;
  var SKIPPED = { SCRIPT: 1, STYLE: 1, HEAD: 1, META: 1, LINK: 1, TITLE: 1, TEMPLATE: 1, NOSCRIPT: 1 };
  var nextId = 1;

  function idOf(element) {
    if (element === document.documentElement) return 'root';
    var id = element.getAttribute(ID_ATTRIBUTE);
    if (!id) {
      id = 'pgm' + nextId++;
      element.setAttribute(ID_ATTRIBUTE, id);
    }
    return id;
  }

  function zIndexOf(style) {
    var z = parseInt(style.zIndex, 10);
    if (style.zIndex === 'auto' || isNaN(z)) return { z: 0, isInherit: true };
    return { z: z, isInherit: false };
  }

  function measure() {
    var table = {};
    function visit(element, depth) {
      var style = window.getComputedStyle(element);
      var rect = element.getBoundingClientRect();
      var id = idOf(element);
      var record = {
        size: { left: rect.left, top: rect.top, width: rect.width, height: rect.height },
        zIndex: zIndexOf(style),
        children: [],
        pointerEvents: style.pointerEvents,
        overflowX: style.overflowX,
        overflowY: style.overflowY,
        isMap: element.hasAttribute(MAP_ATTRIBUTE),
        containMapIDs: {}
      };
      table[id] = record;
      var maps = [];
      if (depth < MAX_DEPTH && style.display !== 'none') {
        for (var child = element.firstElementChild; child; child = child.nextElementSibling) {
          if (SKIPPED[child.tagName]) continue;
          record.children.push(idOf(child));
          maps = maps.concat(visit(child, depth + 1));
        }
      }
      maps.forEach(function (mapId) { record.containMapIDs[mapId] = 1; });
      if (record.isMap) maps = maps.concat([element.getAttribute(MAP_ATTRIBUTE)]);
      return maps;
    }
    visit(document.documentElement, 0);
    return table;
  }

  var listeners = [];
  var pending = false;
  function schedule() {
    if (pending || listeners.length === 0) return;
    pending = true;
    window.requestAnimationFrame(function () {
      pending = false;
      var table = measure();
      listeners.forEach(function (fn) { fn(table); });
      if (moving > 0) schedule();
    });
  }

  function listen(fn) {
    listeners.push(fn);
    schedule();
  }

  ['scroll', 'resize', 'transitionend', 'animationend', 'load'].forEach(function (name) {
    window.addEventListener(name, schedule, true);
  });
  // While transitions or animations run, elements move without events: measure every frame.
  var moving = 0;
  function started() { moving++; schedule(); }
  function ended() { moving = Math.max(0, moving - 1); schedule(); }
  window.addEventListener('transitionrun', started, true);
  window.addEventListener('animationstart', started, true);
  ['transitionend', 'transitioncancel', 'animationend', 'animationcancel'].forEach(function (name) {
    window.addEventListener(name, ended, true);
  });
  function observe() {
    new MutationObserver(function (records) {
      // Ids given by measure() itself are no change of the page.
      for (var i = 0; i < records.length; i++) {
        if (records[i].attributeName !== ID_ATTRIBUTE) {
          tableChanged = true;
          return schedule();
        }
      }
    }).observe(document.documentElement,
               { attributes: true, childList: true, subtree: true, characterData: true });
  }
  if (document.documentElement) observe();
  else document.addEventListener('DOMContentLoaded', observe);

  // ----- Maps -----
  // orvaneMaps.getMap(element, options) makes a native map under the element and answers a
  // promise of the map object. options: {"camera": {"target": {"lat", "lng"} or a list of
  // them, "zoom", "bearing", "tilt"}, "mapType": "MAP_TYPE_NORMAL" ..., "controls",
  // "gestures", "preferences", "styles"}. The map object calls the map's actions by name
  // (each answers a promise) and hears its events with on(name, fn).
  var SERVICE = 'OrvaneGoogleMaps';
  var ACTIONS = ['setOptions', 'setDiv', 'attachToWebView', 'detachFromWebView', 'resizeMap',
    'setClickable', 'setVisible', 'setMyLocationEnabled', 'setIndoorEnabled',
    'setTrafficEnabled', 'setCompassEnabled', 'setAllGesturesEnabled', 'setMapTypeId',
    'setActiveMarkerId', 'clear', 'setPadding', 'getFocusedBuilding', 'toDataURL',
    'loadPlugin', 'setCameraTarget', 'setCameraTilt', 'setCameraBearing', 'setCameraZoom',
    'panBy', 'animateCamera', 'moveCamera', 'stopAnimation', 'fromLatLngToPoint',
    'fromPointToLatLng'];
  var nextMap = 1;
  var maps = {};
  var following = false;

  // Events reach each map through plugin.google.maps[<map id>]({evtName, callback, args}).
  window.plugin = window.plugin || {};
  window.plugin.google = window.plugin.google || {};
  var registry = window.plugin.google.maps = window.plugin.google.maps || {};
  if (!registry.LatLng) {
    registry.LatLng = function (lat, lng) { this.lat = lat; this.lng = lng; };
  }

  function bridge() {
    return window.orvane && window.orvane.exec;
  }

  function call(service, action, args) {
    return new Promise(function (resolve, reject) {
      if (!bridge()) return reject('no bridge script');
      window.orvane.exec(resolve, reject, service, action, args);
    });
  }

  // Reports go without callbacks: nothing waits for them.
  function report(action, args) {
    if (bridge()) window.orvane.exec(null, null, SERVICE, action, args);
  }

  // The map shows through its element and every element above it up to the page's root.
  function makeTransparent(element) {
    for (var e = element; e && e.style; e = e.parentElement) {
      e.style.backgroundColor = 'transparent';
      e.style.backgroundImage = 'none';
    }
  }

  function OrvaneMap(id, element) {
    this.id = id;
    this.element = element;
    this.listeners = {};
  }
  ACTIONS.forEach(function (action) {
    OrvaneMap.prototype[action] = function () {
      return call(this.id, action, Array.prototype.slice.call(arguments));
    };
  });
  // setDiv(element) follows another element; setDiv() takes the map out of the page.
  OrvaneMap.prototype.setDiv = function (element) {
    if (!element) return call(this.id, 'setDiv', []);
    if (this.element) this.element.removeAttribute(MAP_ATTRIBUTE);
    this.element = element;
    element.setAttribute(MAP_ATTRIBUTE, this.id);
    makeTransparent(element);
    sendTable();
    return call(this.id, 'setDiv', [idOf(element)]);
  };
  OrvaneMap.prototype.on = function (name, fn) {
    (this.listeners[name] = this.listeners[name] || []).push(fn);
    return this;
  };
  OrvaneMap.prototype.remove = function () {
    delete maps[this.id];
    delete registry[this.id];
    if (this.element) this.element.removeAttribute(MAP_ATTRIBUTE);
    return call(SERVICE, 'removeMap', [this.id]);
  };
  OrvaneMap.prototype.fire = function (event) {
    // Events of a view still being made wait until the page has its object.
    if (this.early) {
      this.early.push(event);
      return;
    }
    (this.listeners[event.evtName] || []).forEach(function (fn) {
      try {
        fn.apply(null, event.args || []);
      } catch (e) {
        console.log('orvane-maps: ' + event.evtName + ' listener: ' + e);
      }
    });
  };

  // What the native side last heard of each element's rectangle.
  var sentSizes = {};
  var tableChanged = true;

  function sizesOf(table) {
    var sizes = {};
    Object.keys(table).forEach(function (id) { sizes[id] = table[id].size; });
    return sizes;
  }

  // The table as it goes to the native side now.
  function tableToSend() {
    var table = measure();
    sentSizes = sizesOf(table);
    tableChanged = false;
    return table;
  }

  function sendTable() {
    report('putHtmlElements', [tableToSend()]);
  }

  // Once per animation frame after a change: the whole table when the document changed,
  // else only the rectangles that moved.
  function follow(table) {
    if (Object.keys(maps).length === 0) return;
    if (tableChanged) {
      tableChanged = false;
      report('putHtmlElements', [table]);
    }
    // The size update also places the maps anew.
    var moved = {}, any = false;
    Object.keys(table).forEach(function (id) {
      var now = table[id].size, before = sentSizes[id];
      if (!before || before.left !== now.left || before.top !== now.top ||
          before.width !== now.width || before.height !== now.height) {
        moved[id] = { size: now };
        sentSizes[id] = now;
        any = true;
      }
    });
    if (any) report('updateMapPositionOnly', [moved]);
  }

  // Puts a new map or panorama object into the page: the element table goes first, so the
  // native view is made at its element's place.
  function open(object, action, options) {
    var id = object.id, element = object.element;
    if (!following) {
      following = true;
      listen(follow);
    }
    maps[id] = object;
    object.early = [];
    registry[id] = function (event) { object.fire(event); };
    element.setAttribute(MAP_ATTRIBUTE, id);
    makeTransparent(element);
    return call(SERVICE, 'putHtmlElements', [tableToSend()]).then(function () {
      return call(SERVICE, action, [{ __pgmId: id, depth: nextMap }, options || {}, idOf(element)]);
    }).then(function () {
      // After the caller's own then-callbacks, which add its listeners.
      setTimeout(function () {
        var early = object.early;
        object.early = null;
        early.forEach(function (event) { object.fire(event); });
      }, 0);
      return object;
    }, function (error) {
      delete maps[id];
      delete registry[id];
      throw error;
    });
  }

  function getMap(element, options) {
    if (!element) return Promise.reject('getMap needs an element');
    return open(new OrvaneMap('map_' + nextMap++, element), 'getMap', options);
  }

  // ----- Street-level panoramas -----
  // orvaneMaps.getPanorama(element, options) makes a panorama under the element and answers
  // a promise of its object. options: {"camera": {"target": a panorama id or {"lat", "lng"},
  // "radius", "source": "OUTDOOR", "bearing", "tilt", "zoom"}, "gestures": {"panning",
  // "zoom"}, "controls": {"navigation", "streetNames"}}. It hears "panorama_camera_change",
  // "panorama_click" and "panorama_location_change" with on(name, fn).
  var PANORAMA_ACTIONS = ['setPov', 'setPosition', 'setPanningGesturesEnabled',
    'setZoomGesturesEnabled', 'setNavigationEnabled', 'setStreetNamesEnabled', 'setVisible',
    'attachToWebView', 'detachFromWebView'];
  function OrvanePanorama(id, element) {
    OrvaneMap.call(this, id, element);
  }
  OrvanePanorama.prototype.on = OrvaneMap.prototype.on;
  OrvanePanorama.prototype.fire = OrvaneMap.prototype.fire;
  PANORAMA_ACTIONS.forEach(function (action) {
    OrvanePanorama.prototype[action] = function () {
      return call(this.id, action, Array.prototype.slice.call(arguments));
    };
  });
  // Takes the panorama off the page, then out of the registry.
  OrvanePanorama.prototype.remove = function () {
    var self = this;
    return call(this.id, 'remove', []).then(function () {
      return OrvaneMap.prototype.remove.call(self);
    });
  };

  function getPanorama(element, options) {
    if (!element) return Promise.reject('getPanorama needs an element');
    return open(new OrvanePanorama('panorama_' + nextMap++, element), 'getPanorama', options);
  }

  // ----- Tile overlays -----
  // orvaneMaps.addTileOverlay(mapId, options, getTile), also map.addTileOverlay(options,
  // getTile), lays square tiles over a map that the page picks one at a time: for each tile
  // the native layer asks getTile(x, y, zoom), which answers a URL text (a data URL such as a
  // canvas's toDataURL(), a file of the web folder, "vorna://localhost/...", or an http(s)
  // address), null for no tile, or a promise of either. The layer waits for one tile at a
  // time, up to 10 seconds each, so getTile should answer quickly. options: {"id" (made up
  // when missing), "tileSize" (pixels, 512 by default), "debug", "visible", "zIndex",
  // "opacity"}. Answers a promise of the overlay object: setVisible, setZIndex, setFadeIn,
  // setOpacity and remove, each answering a promise.
  var TILE_ACTIONS = ['setVisible', 'setZIndex', 'setFadeIn', 'setOpacity'];
  var nextTileOverlay = 1;
  function TileOverlay(mapId, id, objectId, listener) {
    this.mapId = mapId;
    this.id = id;
    this.objectId = objectId;
    this.listener = listener;
  }
  TILE_ACTIONS.forEach(function (action) {
    TileOverlay.prototype[action] = function (value) {
      return call(this.mapId + '-tileoverlay', action, [this.objectId, value]);
    };
  });
  TileOverlay.prototype.remove = function () {
    document.removeEventListener(this.mapId + '-' + this.id + '-tileoverlay', this.listener);
    return call(this.mapId + '-tileoverlay', 'remove', [this.objectId]);
  };

  function addTileOverlay(mapId, options, getTile) {
    options = options || {};
    var id = options.id !== undefined && options.id !== null ? String(options.id)
                                                               : 'tiles' + nextTileOverlay++;
    var service = mapId + '-tileoverlay';
    var eventName = mapId + '-' + id + '-tileoverlay';
    function answer(key, url) {
      if (bridge()) {
        window.orvane.exec(null, null, service, 'onGetTileUrlFromJS',
                           [id, key, typeof url === 'string' ? url : null]);
      }
    }
    function listener(event) {
      var url;
      try {
        url = getTile(event.x, event.y, event.zoom);
      } catch (e) {
        console.log('orvane-maps: tile ' + event.key + ': ' + e);
        url = null;
      }
      Promise.resolve(url).then(function (u) { answer(event.key, u); },
                                function () { answer(event.key, null); });
    }
    // Listening before the layer exists: it may ask for tiles before its creation answers.
    document.addEventListener(eventName, listener);
    var create = {};
    Object.keys(options).forEach(function (key) {
      if (key !== 'id') create[key] = options[key];
    });
    return call(mapId, 'loadPlugin', ['TileOverlay', create, id]).then(function (created) {
      return new TileOverlay(mapId, id, created.__pgmId, listener);
    }, function (error) {
      document.removeEventListener(eventName, listener);
      throw error;
    });
  }
  OrvaneMap.prototype.addTileOverlay = function (options, getTile) {
    return addTileOverlay(this.id, options, getTile);
  };

  window.orvaneMaps = { measure: measure, listen: listen, idOf: idOf, getMap: getMap,
    getPanorama: getPanorama, addTileOverlay: addTileOverlay, maps: maps };
})();
