/*
 * orvane.js: the web content side of the Orvane bridge.
 *
 * One script for both engines:
 * - the WebKit engine: each call is posted at once to the "orvane" script message handler as
 *   the JSON text of [callbackId, service, action, [arguments]] (text crosses to the host far
 *   faster than a structured value; the host takes the array as well); a call with no callback
 *   carries the id "INVALID";
 * - the fallback engine: calls wait in a queue; a navigation to "brel:" tells the host, which
 *   fetches them with nativeFetchMessages().
 * Answers come back through nativeCallback(callbackId, status, message, keepCallback, debug)
 * (a long message comes as JSON text handed to JSON.parse, which reads it far faster than
 * script reads a literal);
 * script the host sends runs inside nativeEvalAndFetch(fn); both answer the calls queued
 * meanwhile (an empty text when there are none). Document events arrive through
 * fireDocumentEvent(type, data, bNoDetach).
 */
(function () {
  'use strict';
  if (window.orvane && window.orvane.require) return; // injected and included: one copy

  function findOrvanePath() {
    var scripts = document.getElementsByTagName('script');
    var term = 'orvane.js';
    for (var n = scripts.length - 1; n > -1; n--) {
      var src = scripts[n].src.replace(/\?.*$/, '');
      if (src.indexOf(term, src.length - term.length) !== -1) {
        return src.substring(0, src.length - term.length);
      }
    }
    return null;
  }
  var pathPrefix = findOrvanePath();

  // --- Modules ---------------------------------------------------------------------------
  var modules = {};
  function define(id, factory) {
    if (modules[id]) throw new Error('module ' + id + ' already defined');
    modules[id] = { factory: factory, exports: undefined, loading: false };
  }
  function require(id) {
    var module = modules[id];
    if (!module) throw new Error('module ' + id + ' not found');
    if (module.exports === undefined) {
      if (module.loading) throw new Error('cycle in require graph: ' + id);
      module.loading = true;
      var holder = { exports: {} };
      module.factory(require, holder.exports, holder);
      module.exports = holder.exports;
      module.loading = false;
    }
    return module.exports;
  }

  // --- Statuses --------------------------------------------------------------------------
  var callbackStatus = {
    NO_RESULT: 0, OK: 1, CLASS_NOT_FOUND_EXCEPTION: 2, ILLEGAL_ACCESS_EXCEPTION: 3,
    INSTANTIATION_EXCEPTION: 4, MALFORMED_URL_EXCEPTION: 5, IO_EXCEPTION: 6,
    INVALID_ACTION: 7, JSON_EXCEPTION: 8, ERROR: 9
  };

  // --- Base64 of binary values -----------------------------------------------------------
  // The engine's own Base64 (Uint8Array.fromBase64/toBase64) where there is one: many times
  // faster than a loop over characters on large buffers.
  var nativeBase64 = typeof Uint8Array.fromBase64 === 'function' &&
                     typeof Uint8Array.prototype.toBase64 === 'function';
  function bytesToBase64(buffer) {
    if (nativeBase64) return new Uint8Array(buffer).toBase64();
    var bytes = new Uint8Array(buffer);
    var chunks = [];
    for (var i = 0; i < bytes.length; i += 0x8000) {
      chunks.push(String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000)));
    }
    return btoa(chunks.join(''));
  }
  function base64ToBytes(text) {
    if (nativeBase64) return Uint8Array.fromBase64(text).buffer;
    var raw = atob(text);
    var bytes = new Uint8Array(raw.length);
    for (var i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
    return bytes.buffer;
  }

  // Top-level binary arguments travel as binary records.
  function encodeArgument(value) {
    if (value instanceof ArrayBuffer) return { OVNType: 'ArrayBuffer', data: bytesToBase64(value) };
    if (ArrayBuffer.isView && ArrayBuffer.isView(value)) {
      var view = new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
      return { OVNType: 'ArrayBuffer', data: bytesToBase64(view.slice().buffer) };
    }
    return value;
  }
  function decodeMessage(message) {
    if (message && typeof message === 'object') {
      if (message.OVNType === 'ArrayBuffer' && typeof message.data === 'string') {
        return base64ToBytes(message.data);
      }
      if (message.OVNType === 'MultiPart' && Array.isArray(message.messages)) {
        return message.messages.map(decodeMessage);
      }
    }
    return message;
  }

  // --- Calls -----------------------------------------------------------------------------
  var callbackIdCounter = Math.floor(Math.random() * 2000000000);
  var callbacks = {};
  var pendingCommands = []; // fallback engine: calls the host has not fetched yet
  var bridgeFrame = null;

  function messageHandler() {
    var handlers = window.webkit && window.webkit.messageHandlers;
    return handlers && handlers.orvane ? handlers.orvane : null;
  }

  // A long text goes in pieces: each message holds the host's main thread in proportion to
  // its length, and between pieces other work runs. Each piece is "\u0001" (which starts no
  // JSON text), the call's number, the piece's start and the text's length, each followed by
  // ":", then its part of the text: the host joins only the pieces of one call, in order, so
  // no other message can become part of a call. No piece ends inside a surrogate pair.
  var PIECE_LENGTH = 262144;
  var piecedCallCounter = Math.floor(Math.random() * 2000000000);
  function postText(handler, text) {
    if (text.length <= PIECE_LENGTH) {
      handler.postMessage(text);
      return;
    }
    var head = '\u0001' + piecedCallCounter++ + ':';
    var tail = ':' + text.length + ':';
    var at = 0;
    while (at < text.length) {
      var cut = at + PIECE_LENGTH;
      if (cut >= text.length) {
        cut = text.length;
      } else {
        var unit = text.charCodeAt(cut - 1);
        if (unit >= 0xD800 && unit <= 0xDBFF) cut--;
      }
      handler.postMessage(head + at + tail + text.substring(at, cut));
      at = cut;
    }
  }

  function announcePending() {
    // The fallback engine hears of pending calls through a navigation to "brel:".
    if (!document.documentElement) return;
    if (!bridgeFrame) {
      bridgeFrame = document.createElement('iframe');
      bridgeFrame.style.display = 'none';
      (document.body || document.documentElement).appendChild(bridgeFrame);
    }
    bridgeFrame.src = 'brel:' + (callbackIdCounter % 1000000);
  }

  function exec(success, fail, service, action, args) {
    args = Array.isArray(args) ? args.map(encodeArgument) : [];
    // "INVALID" tells the host that the call wants no answer, so what the plugin answers
    // anyway is dropped without a word.
    var callbackId = 'INVALID';
    if (success || fail) {
      callbackId = service + callbackIdCounter++;
      callbacks[callbackId] = { success: success, fail: fail };
    }
    var command = [callbackId, service, action, args];
    var handler = messageHandler();
    if (handler) {
      var text;
      try {
        text = JSON.stringify(command);
      } catch (e) {
        // A value JSON cannot write (a cycle, a BigInt): the host judges the array itself.
        handler.postMessage(command);
        return;
      }
      postText(handler, text);
    } else {
      pendingCommands.push(command);
      if (pendingCommands.length === 1) announcePending();
    }
  }

  // The queued calls as a batch text, or '' when there are none; empties the queue.
  function nativeFetchMessages() {
    if (!pendingCommands.length) return '';
    var text = JSON.stringify(pendingCommands);
    pendingCommands = [];
    return text;
  }

  function callbackFromNative(callbackId, isSuccess, status, args, keepCallback) {
    var callback = callbacks[callbackId];
    if (!callback) return;
    try {
      if (isSuccess && status === callbackStatus.OK) {
        if (callback.success) callback.success.apply(null, args);
      } else if (!isSuccess) {
        if (callback.fail) callback.fail.apply(null, args);
      }
    } catch (e) {
      console.log('Error in ' + (isSuccess ? 'Success' : 'Error') + 'CallbackId: ' + callbackId + ' : ' + e);
    } finally {
      if (!keepCallback) delete callbacks[callbackId];
    }
  }

  function nativeCallback(callbackId, status, message, keepCallback, debug) {
    var isSuccess = status === callbackStatus.OK || status === callbackStatus.NO_RESULT;
    callbackFromNative(callbackId, isSuccess, status, [decodeMessage(message)], !!keepCallback);
    return nativeFetchMessages();
  }

  function nativeEvalAndFetch(func) {
    try {
      func();
    } catch (e) {
      console.log(e);
    }
    return nativeFetchMessages();
  }

  exec.nativeCallback = nativeCallback;
  exec.nativeEvalAndFetch = nativeEvalAndFetch;
  exec.nativeFetchMessages = nativeFetchMessages;
  exec.callbacks = callbacks;

  // --- Document events -------------------------------------------------------------------
  function makeEvent(type, data) {
    var event = document.createEvent('Events');
    event.initEvent(type, false, false);
    if (data) {
      for (var key in data) {
        if (Object.prototype.hasOwnProperty.call(data, key)) event[key] = data[key];
      }
    }
    return event;
  }

  // Dispatches on the document: at once with bNoDetach (the host waits for it, as for
  // "pause"), else on a later turn. Events keep the order in which they were fired: one fired
  // at once first dispatches those still waiting for their turn.
  var detachedEvents = [];
  function dispatchDetached() {
    while (detachedEvents.length) document.dispatchEvent(detachedEvents.shift());
  }
  function fireDocumentEvent(type, data, bNoDetach) {
    var event = makeEvent(type, data);
    if (bNoDetach) {
      dispatchDetached();
      document.dispatchEvent(event);
    } else {
      detachedEvents.push(event);
      setTimeout(dispatchDetached, 0);
    }
  }
  function fireWindowEvent(type, data) {
    window.dispatchEvent(makeEvent(type, data));
  }

  define('orvane/exec', function (require, exports, module) { module.exports = exec; });
  define('orvane/callbackStatus', function (require, exports, module) { module.exports = callbackStatus; });

  var orvane = {
    version: '5.0.1',
    platformId: 'linux',
    pathPrefix: pathPrefix,
    define: define,
    require: require,
    exec: exec,
    callbackStatus: callbackStatus,
    fireDocumentEvent: fireDocumentEvent,
    fireWindowEvent: fireWindowEvent,
    callbackFromNative: callbackFromNative
  };
  define('orvane', function (require, exports, module) { module.exports = orvane; });
  window.orvane = orvane;

  // The engine's "stopScroll" answer fires this once momentum scrolling was stopped.
  window.VornaStopScroll = window.VornaStopScroll || {
    fire: function () { document.dispatchEvent(makeEvent('vornastopscroll')); }
  };

  // Plugin scripts are listed in orvane_plugins.js next to this script.
  function loadPlugins() {
    if (pathPrefix === null || window.ORVANE_NO_PLUGINS) return;
    var script = document.createElement('script');
    script.src = pathPrefix + 'orvane_plugins.js';
    script.onerror = function () { script.parentNode && script.parentNode.removeChild(script); };
    (document.head || document.documentElement).appendChild(script);
  }

  // "deviceready" happens once; a listener added after it (the open-URL handler adds one
  // for every URL it hands over) is called on a later tick, as if it had been waiting.
  var deviceReadyFired = false;
  var addDocumentListener = document.addEventListener;
  document.addEventListener = function (type, listener, options) {
    if (type === 'deviceready' && deviceReadyFired && listener) {
      setTimeout(function () {
        var event = makeEvent('deviceready');
        if (typeof listener === 'function') listener.call(document, event);
        else if (typeof listener.handleEvent === 'function') listener.handleEvent(event);
      }, 0);
      return;
    }
    return addDocumentListener.call(document, type, listener, options);
  };

  var ready = false;
  function onDomReady() {
    if (ready) return;
    ready = true;
    loadPlugins();
    fireDocumentEvent('deviceready');
    deviceReadyFired = true;
  }
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', onDomReady);
  } else {
    onDomReady();
  }
})();
