'use strict';
// A small fake browser window for running the page scripts in node's vm.
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const ROOT = path.resolve(__dirname, '..', '..');
const SERVICE_DOMAIN = process.env.VELTO_SERVICE_DOMAIN || 'velto.example';

// The text the program embeds: the build's substituted bridge.js when the build gives it,
// otherwise the source with the same substitution.
function bridgeSource() {
  if (process.env.VELTO_BRIDGE_JS) return fs.readFileSync(process.env.VELTO_BRIDGE_JS, 'utf8');
  return fs.readFileSync(path.join(ROOT, 'scripts', 'bridge.js'), 'utf8')
    .replace('@VELTO_SERVICE_DOMAIN@', SERVICE_DOMAIN);
}

function pageApiSource(key) {
  const file = process.env.VELTO_PAGE_API_JS || path.join(ROOT, 'scripts', 'page_api.js');
  return fs.readFileSync(file, 'utf8').replace('__SHELL_INVOKE_KEY__', JSON.stringify(key));
}

class FakeStorage {
  constructor() { this.items = new Map(); }
  getItem(k) { return this.items.has(k) ? this.items.get(k) : null; }
  setItem(k, v) { this.items.set(k, String(v)); }
}

// opts: href, referrer, top (false for a frame), storage (object or 'throws'), extra globals.
function makeWindow(opts = {}) {
  const href = opts.href || 'https://panel.' + SERVICE_DOMAIN + '/';
  const u = new URL(href);
  const listeners = [];
  const replaced = [];
  const posted = [];
  const win = {
    URL,
    console: { error() {}, log() {} },
    location: {
      href,
      origin: opts.origin || u.origin,
      replace(target) { replaced.push(target); },
    },
    document: opts.referrerThrows
      ? { get referrer() { throw new Error('denied'); } }
      : { referrer: opts.referrer || '' },
    addEventListener(type, fn) { listeners.push({ type, fn }); },
    postMessage(message, targetOrigin) { posted.push({ message, targetOrigin, to: 'self' }); },
  };
  if (opts.storage === 'throws') {
    Object.defineProperty(win, 'sessionStorage', { get() { throw new Error('SecurityError'); } });
  } else {
    win.sessionStorage = opts.storage || new FakeStorage();
  }
  win.window = win;
  win.top = opts.top === false ? {} : win;
  Object.assign(win, opts.globals || {});
  const context = vm.createContext(win);
  return {
    win,
    context,
    listeners,
    replaced,
    posted,
    run(source) { vm.runInContext(source, context); },
    message(ev) {
      for (const l of listeners) if (l.type === 'message') l.fn(ev);
    },
  };
}

// Lets every pending promise callback run.
function settle() { return new Promise((resolve) => setImmediate(resolve)); }

module.exports = { SERVICE_DOMAIN, bridgeSource, pageApiSource, FakeStorage, makeWindow, settle };
