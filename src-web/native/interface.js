// The page's interface to the native side, window.__BRISVANE__.
//
// The native side injects this file into the app's own top frame before any
// page script runs and calls it with the per-start key, the app's origin and
// the asset scheme's origin.
// The key lives only in this closure and travels with every message; the
// native side refuses messages without it, so a frame of another origin,
// which can reach the message port but not this closure, cannot call native
// code. Answers come back as JSON text and are read as data; a command's
// reply text comes as "=" and the text itself, unescaped, so that a reply of
// many megabytes is neither escaped nor read twice.
//
// This file is built into the executable, not served with the page.
(function (secret, appOrigin, assetOrigin) {
  'use strict';
  if (window.top !== window || window.__BRISVANE__) return;
  if (location.protocol + '//' + location.host !== appOrigin) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const port = handlers && handlers.bv;
  if (!port) return;

  // Taken before any page script can replace them.
  const post = port.postMessage.bind(port);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const keys = Object.keys;
  const isArray = Array.isArray;
  const define = Object.defineProperty;
  const freeze = Object.freeze;
  const unreadable = 'unreadable answer from the native side';
  const encodeComponent = encodeURIComponent;
  const fromCharCode = String.fromCharCode;
  const toBase64Text = window.btoa.bind(window);
  const closest = Element.prototype.closest;
  const hasAttribute = Element.prototype.hasAttribute;
  const addListener = EventTarget.prototype.addEventListener;
  const ElementType = Element;

  // JSON text with big integers written as bare digits, so 64-bit ids keep
  // their precision. Members that JSON leaves out (undefined, functions,
  // symbols) are left out; in arrays they become null.
  function skipped(v) {
    return v === undefined || typeof v === 'function' || typeof v === 'symbol';
  }
  function toJson(v) {
    if (typeof v === 'bigint') return v.toString();
    if (skipped(v) || v === null) return 'null';
    if (typeof v === 'object') {
      if (typeof v.toJSON === 'function') return toJson(v.toJSON());
      if (isArray(v)) {
        const items = [];
        for (let i = 0; i < v.length; i++) items.push(skipped(v[i]) ? 'null' : toJson(v[i]));
        return '[' + items.join(',') + ']';
      }
      const members = [];
      for (const k of keys(v)) {
        if (!skipped(v[k])) members.push(stringify(k) + ':' + toJson(v[k]));
      }
      return '{' + members.join(',') + '}';
    }
    return stringify(v);
  }

  function errorText(e) {
    if (typeof e === 'string') return e;
    return String((e && e.message) || e);
  }

  // One call: resolves with the answer's value, rejects with its text.
  function send(message) {
    let text;
    try {
      message.secret = secret;
      text = toJson(message);
    } catch (e) {
      return Promise.reject(errorText(e));
    }
    return post(text).then(
      (answer) => {
        if (typeof answer === 'string' && answer.charCodeAt(0) === 0x3d) return answer.slice(1);
        let r;
        try {
          r = parse(answer);
        } catch (e) {
          throw unreadable;
        }
        if (r && r.ok === true) return r.value;
        throw r && typeof r.error === 'string' ? r.error : unreadable;
      },
      (e) => {
        throw errorText(e);
      }
    );
  }

  function argsOf(args) {
    return args === undefined ? {} : args;
  }

  // Answers to commands arrive in the order the commands were sent, and
  // several may arrive together. The first of a task is handed to the page
  // at once; any that follow it wait for a task of their own, in order, so
  // that whatever the page does with one (however many steps it awaits) is
  // done before the next is handed over.
  const handOver = [];
  let handing = false;
  const turns = new MessageChannel();
  const nextTurn = turns.port2.postMessage.bind(turns.port2);
  turns.port1.onmessage = () => {
    const next = handOver.shift();
    if (!next) {
      handing = false;
      return;
    }
    next();
    nextTurn(0);
  };
  function inTurn(fn) {
    if (handing) {
      handOver.push(fn);
      return;
    }
    handing = true;
    fn();
    nextTurn(0);
  }
  function inOwnTask(answer) {
    return new Promise((resolve, reject) => {
      answer.then(
        (value) => inTurn(() => resolve(value)),
        (e) => inTurn(() => reject(e))
      );
    });
  }

  // Program commands: a promise of the reply text, rejected with the
  // dispatcher's text for an unknown command or a bad argument.
  function invoke(name, args) {
    return inOwnTask(send({ kind: 'command', name: String(name), args: argsOf(args) }));
  }

  function plugin(pluginName, command, args) {
    return send({ kind: 'plugin', plugin: String(pluginName), name: String(command), args: argsOf(args) });
  }

  function core(group, command, args) {
    return send({ kind: 'interface', group: String(group), name: String(command), args: argsOf(args) });
  }

  // The global event bus, page side. Listeners get {event, id, payload}.
  const listeners = new Map();
  let nextListener = 1;
  const eventName = /^[A-Za-z0-9\-/:_]+$/;

  function listen(event, handler, once) {
    if (typeof handler !== 'function') return Promise.reject('a listener must be a function');
    if (typeof event !== 'string' || !eventName.test(event)) return Promise.reject('invalid event name ' + event);
    const id = nextListener++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, { handler, once: !!once });
    return Promise.resolve(() => {
      const m = listeners.get(event);
      if (m) m.delete(id);
    });
  }

  function emit(event, payload) {
    const text = payload === undefined ? null : toJson(payload);
    return core('event', 'emit', { event: String(event), payload: text }).then(() => undefined);
  }

  // Called by the native side with the event's JSON text.
  function deliver(event, payloadText, hasPayload) {
    const m = listeners.get(event);
    if (!m) return;
    let payload = null;
    if (hasPayload) {
      try {
        payload = parse(payloadText);
      } catch (e) {
        payload = payloadText;
      }
    }
    for (const [id, l] of Array.from(m)) {
      if (l.once) m.delete(id);
      try {
        l.handler({ event, id, payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  // Registers a page function that native code can call back later; it is
  // kept on the window as "_<id>".
  function transformCallback(fn, once) {
    const buf = new Uint32Array(1);
    crypto.getRandomValues(buf);
    const id = buf[0];
    const name = '_' + id;
    define(window, name, {
      value: (value) => {
        if (once) delete window[name];
        return typeof fn === 'function' ? fn(value) : undefined;
      },
      writable: false,
      configurable: true,
    });
    return id;
  }

  // The address under which the asset scheme shows a local file.
  function convertFileSrc(path) {
    return assetOrigin + '/' + encodeComponent(String(path));
  }

  function base64(data) {
    let bytes;
    if (data instanceof Uint8Array) bytes = data;
    else if (data instanceof ArrayBuffer) bytes = new Uint8Array(data);
    else if (ArrayBuffer.isView(data)) bytes = new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    else if (isArray(data)) bytes = Uint8Array.from(data);
    else throw 'file contents must be bytes';
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return toBase64Text(text);
  }

  // Writes bytes to a file: an absolute path as given, a relative one under
  // the base folder (options.baseDir, the cache folder unless told).
  function writeBinaryFile(path, data, options) {
    let contents;
    try {
      contents = base64(data);
    } catch (e) {
      return Promise.reject(errorText(e));
    }
    const baseDir = options && options.baseDir !== undefined ? options.baseDir : 'cache';
    return core('file', 'writeBinaryFile', { path: String(path), contents, baseDir });
  }

  // The user's data folder (the database folder lies inside it).
  function appDataDir() {
    return core('path', 'dataDir');
  }

  // Drag strips: a primary press on an element that carries the drag
  // attribute itself (not on a button inside it) moves the window; a double
  // press maximises or restores it. Such a press starts no text selection.
  const dragAttribute = 'data-bv-drag-region';
  addListener.call(
    window,
    'mousedown',
    (e) => {
      const t = e.target;
      if (e.button !== 0 || !(t instanceof ElementType) || !hasAttribute.call(t, dragAttribute)) return;
      e.preventDefault();
      const command = e.detail === 2 ? 'toggleMaximize' : e.detail === 1 ? 'startDragging' : null;
      if (command) core('window', command).catch((err) => console.warn('[brisvane] ' + err));
    },
    true
  );

  // "_blank" links to the web, mail or telephone leave through the system's
  // handler, behind the native side's link check. A click the page cancelled
  // itself is left alone.
  const outward = /^(https?:\/\/|mailto:|tel:)/;
  addListener.call(window, 'click', (e) => {
    if (e.defaultPrevented || !(e.target instanceof ElementType)) return;
    const a = closest.call(e.target, 'a');
    if (!a || a.target !== '_blank') return;
    const href = a.href;
    if (typeof href !== 'string' || !outward.test(href)) return;
    e.preventDefault();
    core('shell', 'open', { path: href }).catch((err) => console.warn('[brisvane] ' + err));
  });

  const api = freeze({
    invoke,
    plugin,
    core,
    convertFileSrc,
    writeBinaryFile,
    appDataDir,
    event: freeze({
      listen: (event, handler) => listen(event, handler, false),
      once: (event, handler) => listen(event, handler, true),
      emit,
    }),
    transformCallback,
  });
  define(window, '__BRISVANE__', { value: api, writable: false, configurable: false, enumerable: false });
  define(window, '__brisvane_deliver__', { value: deliver, writable: false, configurable: false, enumerable: false });
})
