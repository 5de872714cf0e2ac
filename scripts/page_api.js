// The page API: window.__SHELL__.core.invoke and window.__SHELL__.event. Runs in the top
// frame at document start, before any script of the page, so everything it relies on is
// captured here while it is still the engine's own. The invoke key lives only in this
// closure: it is never stored on an object the page can reach, and the JSON text that
// carries it is assembled from strings, so no page-defined toJSON or JSON.stringify sees it.
(function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__SHELL__')) return;

  const KEY = __SHELL_INVOKE_KEY__;

  const stringify = JSON.stringify;
  const parseJson = JSON.parse;
  const defineProperty = Object.defineProperty;
  const freeze = Object.freeze;
  const PromiseCtor = Promise;
  const promiseThen = Promise.prototype.then;
  const promiseResolve = Promise.resolve;
  const promiseReject = Promise.reject;
  const getPrototypeOf = Object.getPrototypeOf;
  const objectPrototype = Object.prototype;
  const isArray = Array.isArray;
  const bufferByteLength = Object.getOwnPropertyDescriptor(ArrayBuffer.prototype, 'byteLength').get;
  const isView = ArrayBuffer.isView;
  const Uint8ArrayCtor = Uint8Array;
  const objectCreate = Object.create;
  const MapCtor = Map;
  const mapGet = Map.prototype.get;
  const mapSet = Map.prototype.set;
  const mapDelete = Map.prototype.delete;
  const mapValues = Map.prototype.values;
  const mapSize = Object.getOwnPropertyDescriptor(Map.prototype, 'size').get;
  const call = Function.prototype.call;
  const callBound = call.bind(call);
  const mapIteratorNext = getPrototypeOf(callBound(mapValues, new MapCtor())).next;
  const consoleObject = typeof console === 'object' && console !== null ? console : null;
  const consoleError = consoleObject && typeof consoleObject.error === 'function' ? consoleObject.error : null;

  const KEY_JSON = stringify(KEY);
  // The address of this document, posted beside every message: the shell reads messages in
  // the order they arrive, and a document still posting while the next one commits is read
  // after that commit. Read here, before any script of the page runs.
  let ADDRESS = '';
  try {
    ADDRESS = String(window.location.href);
  } catch (_) {
    ADDRESS = '';
  }

  let post = null;
  try {
    const handler = window.webkit.messageHandlers.shell;
    post = handler.postMessage.bind(handler);
  } catch (_) {
    post = null;
  }

  const B64 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
  function base64(bytes) {
    let out = '';
    let i = 0;
    for (; i + 2 < bytes.length; i += 3) {
      const n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
      out += B64[n >> 18] + B64[(n >> 12) & 63] + B64[(n >> 6) & 63] + B64[n & 63];
    }
    if (i < bytes.length) {
      const rest = bytes.length - i;
      const n = (bytes[i] << 16) | (rest > 1 ? bytes[i + 1] << 8 : 0);
      out += B64[n >> 18] + B64[(n >> 12) & 63] + (rest > 1 ? B64[(n >> 6) & 63] : '=') + '=';
    }
    return out;
  }

  // A brand check rather than instanceof, so buffers made in another frame count too. The
  // check throws for anything else, and a throw costs more than the rest of a call: plain
  // objects and arrays, the usual arguments, are told apart first.
  function isArrayBuffer(value) {
    if (value === null || typeof value !== 'object' || isArray(value)) return false;
    if (getPrototypeOf(value) === objectPrototype) return false;
    try {
      callBound(bufferByteLength, value);
      return true;
    } catch (_) {
      return false;
    }
  }

  function rawBytes(args) {
    if (isArrayBuffer(args)) return new Uint8ArrayCtor(args);
    if (isView(args)) return new Uint8ArrayCtor(args.buffer, args.byteOffset, args.byteLength);
    return null;
  }

  function messageText(cmd, args) {
    const head = '{"cmd":' + stringify(String(cmd)) + ',"key":' + KEY_JSON;
    const bytes = rawBytes(args);
    if (bytes) return head + ',"raw":' + stringify(base64(bytes)) + '}';
    const argsText = stringify(args === undefined ? {} : args);
    return head + ',"args":' + (argsText === undefined ? 'null' : argsText) + '}';
  }

  function errorText(e) {
    if (e && typeof e.message === 'string') return e.message;
    return String(e);
  }

  function replyValue(reply) {
    if (typeof reply !== 'string') return reply;
    try {
      return parseJson(reply);
    } catch (e) {
      throw errorText(e);
    }
  }

  function rejectWithText(e) {
    throw errorText(e);
  }

  // Rejections carry the plain text. The engine's own promise of the reply is chained once,
  // with no promise of our own around it: a call costs two promises, as a bare post does.
  function invoke(cmd, args) {
    let sent;
    try {
      if (!post) throw 'the shell message handler is unavailable';
      sent = post([ADDRESS, messageText(cmd, args)]);
    } catch (e) {
      return callBound(promiseReject, PromiseCtor, errorText(e));
    }
    return callBound(promiseThen, callBound(promiseResolve, PromiseCtor, sent), replyValue, rejectWithText);
  }

  // Event name -> (handler id -> record). A handler is called only once the shell has taken
  // its listen: an event that comes before may have been sent while another document held
  // the webview.
  const handlers = new MapCtor();
  let nextId = 1;

  function forget(table, event, id) {
    const removed = callBound(mapDelete, table, id);
    if (callBound(mapSize, table) === 0 && callBound(mapGet, handlers, event) === table) {
      callBound(mapDelete, handlers, event);
    }
    return removed;
  }

  function listen(event, handler) {
    const id = nextId++;
    let table = callBound(mapGet, handlers, event);
    if (table === undefined) {
      table = new MapCtor();
      callBound(mapSet, handlers, event, table);
    }
    const record = { handler: handler, live: false };
    callBound(mapSet, table, id, record);
    return callBound(promiseThen, invoke('plugin:event|listen', { event: event, handler: id }),
      function () {
        record.live = true;
        return function unlisten() {
          if (!forget(table, event, id)) return callBound(promiseResolve, PromiseCtor);
          return invoke('plugin:event|unlisten', { event: event, eventId: id });
        };
      },
      function (e) {
        forget(table, event, id);
        throw e;
      });
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: event, payload: payload });
  }

  // Only what was captured above: no function that a page script could have put in place
  // of the engine's own is ever called here, except the handlers themselves.
  function dispatch(event, payloadText) {
    let payload;
    try {
      payload = payloadText === undefined ? undefined : parseJson(payloadText);
    } catch (_) {
      return;
    }
    const table = callBound(mapGet, handlers, event);
    if (table === undefined) return;
    // Copy first: a handler may unlisten itself or others while we go. No prototype, so
    // that no setter of the page's sees the handlers.
    const targets = objectCreate(null);
    let count = 0;
    const it = callBound(mapValues, table);
    for (let r = callBound(mapIteratorNext, it); !r.done; r = callBound(mapIteratorNext, it)) {
      if (r.value.live) targets[count++] = r.value.handler;
    }
    for (let i = 0; i < count; i++) {
      const h = targets[i];
      try {
        h({ event: event, payload: payload });
      } catch (e) {
        if (consoleError) {
          try {
            callBound(consoleError, consoleObject, e);
          } catch (_) { /* nothing more to do */ }
        }
      }
    }
  }

  defineProperty(window, '__SHELL_EVENT_DISPATCH__', {
    value: dispatch, writable: false, configurable: false, enumerable: false,
  });
  defineProperty(window, '__SHELL__', {
    value: freeze({
      core: freeze({ invoke: invoke }),
      event: freeze({ listen: listen, emit: emit }),
    }),
    writable: false, configurable: false, enumerable: false,
  });
})();
