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
    });
  }

  function listen(fn) {
    listeners.push(fn);
    schedule();
  }

  ['scroll', 'resize', 'transitionend', 'animationend', 'load'].forEach(function (name) {
    window.addEventListener(name, schedule, true);
  });
  function observe() {
    new MutationObserver(function (records) {
      // Ids given by measure() itself are no change of the page.
      for (var i = 0; i < records.length; i++) {
        if (records[i].attributeName !== ID_ATTRIBUTE) return schedule();
      }
    }).observe(document.documentElement,
               { attributes: true, childList: true, subtree: true, characterData: true });
  }
  if (document.documentElement) observe();
  else document.addEventListener('DOMContentLoaded', observe);

  window.orvaneMaps = { measure: measure, listen: listen, idOf: idOf };
})();
