'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { pageApiSource, makeWindow, settle } = require('./harness');

const KEY = 'k3y-' + 'a1b2c3d4e5f60718293a4b5c6d7e8f90';

// A window with the page API and a fake message handler. `reply(text)` answers each post:
// a JSON text, or an Error to reject with. Each post is [document address, text].
function apiWindow(reply = () => 'null', opts = {}) {
  const sent = [];
  const addresses = [];
  const shell = {
    postMessage(message) {
      assert.ok(Array.isArray(message) && message.length === 2, 'a post is [address, text]');
      const [address, text] = message;
      addresses.push(address);
      sent.push(text);
      const r = reply(text);
      return r instanceof Error ? Promise.reject(r) : Promise.resolve(r);
    },
  };
  const globals = Object.assign(opts.noHandler ? {} : { webkit: { messageHandlers: { shell } } }, opts.globals);
  const w = makeWindow({ globals, href: opts.href });
  w.before = Object.getOwnPropertyNames(w.win);
  w.run(pageApiSource(KEY));
  w.sent = sent;
  w.addresses = addresses;
  w.shell = shell;
  w.api = w.win.__SHELL__;
  return w;
}

test('every message carries the address of its document as it was at document start', async () => {
  const w = apiWindow(() => 'null', { href: 'https://other.example/start?x=1' });
  await w.api.core.invoke('tts_available');
  // The page then changes what it can: its messages still say where they come from.
  w.win.location.href = 'https://panel.velto.example/app/hearthline';
  w.win.location = { href: 'https://panel.velto.example/' };
  await w.api.core.invoke('tts_stop');
  await w.api.core.invoke('x', new Uint8Array([1]));
  assert.deepEqual(w.addresses, Array(3).fill('https://other.example/start?x=1'));
});

test('the script holds the key placeholder exactly once', () => {
  const raw = pageApiSource('X').length; // placeholder replaced once
  assert.ok(raw > 0);
  const src = require('node:fs').readFileSync(
    process.env.VELTO_PAGE_API_JS || require('node:path').join(__dirname, '..', '..', 'scripts', 'page_api.js'), 'utf8');
  assert.equal(src.split('__SHELL_INVOKE_KEY__').length, 2);
});

test('invoke posts JSON text with cmd, key and args in that order', async () => {
  const w = apiWindow(() => '{"z":1,"a":[true,null]}');
  const result = await w.api.core.invoke('velto_window_ctl', { op: 'x', a: 1, b: { c: 'd' } });
  assert.equal(w.sent[0], JSON.stringify({ cmd: 'velto_window_ctl', key: KEY, args: { op: 'x', a: 1, b: { c: 'd' } } }));
  assert.equal(typeof w.sent[0], 'string');
  assert.deepEqual(JSON.parse(JSON.stringify(result)), { z: 1, a: [true, null] });
  assert.deepEqual(Object.keys(result), ['z', 'a']);

  await w.api.core.invoke('tts_available');
  assert.equal(w.sent[1], '{"cmd":"tts_available","key":' + JSON.stringify(KEY) + ',"args":{}}');
});

test('bytes travel as base64 in "raw"', async () => {
  const w = apiWindow();
  const cases = [
    [new Uint8Array([]), ''],
    [new Uint8Array([1]), 'AQ=='],
    [new Uint8Array([1, 2]), 'AQI='],
    [new Uint8Array([1, 2, 3]), 'AQID'],
    [new Uint8Array([255, 254, 253, 0]), '//79AA=='],
    [new Uint8Array(Array.from({ length: 1000 }, (_, i) => (i * 7) & 255)), null],
  ];
  for (const [bytes, b64] of cases) {
    await w.api.core.invoke('velto_update_chunk', bytes);
    const msg = JSON.parse(w.sent.at(-1));
    assert.deepEqual(Object.keys(msg), ['cmd', 'key', 'raw']);
    assert.equal(msg.raw, b64 ?? Buffer.from(bytes).toString('base64'));
  }
  const buf = new Uint8Array([9, 8, 7, 6, 5]);
  await w.api.core.invoke('c', buf.buffer);
  assert.equal(JSON.parse(w.sent.at(-1)).raw, Buffer.from([9, 8, 7, 6, 5]).toString('base64'));
  await w.api.core.invoke('c', buf.subarray(1, 3));
  assert.equal(JSON.parse(w.sent.at(-1)).raw, Buffer.from([8, 7]).toString('base64'));
  await w.api.core.invoke('c', new Uint16Array([0x0102]));
  assert.equal(JSON.parse(w.sent.at(-1)).raw, Buffer.from(new Uint16Array([0x0102]).buffer).toString('base64'));
});

test('a native error rejects with its plain text', async () => {
  const w = apiWindow(() => new Error('Command x not found'));
  await assert.rejects(w.api.core.invoke('x'), (e) => e === 'Command x not found');

  const thrower = apiWindow();
  thrower.shell.postMessage = () => { throw new Error('late replacement is ignored'); };
  await thrower.api.core.invoke('y'); // the handler's postMessage was captured at document start
  assert.equal(thrower.sent.length, 1);

  const bad = apiWindow(() => 'not json');
  await assert.rejects(bad.api.core.invoke('z'), (e) => typeof e === 'string');

  const none = apiWindow(undefined, { noHandler: true });
  await assert.rejects(none.api.core.invoke('z'), (e) => typeof e === 'string');
});

test('the key never reaches the page', async () => {
  const w = apiWindow();
  const seen = [];
  // A hostile page: replaces JSON.stringify and plants toJSON on every object.
  w.run(`
    window.__seen = [];
    const origStringify = JSON.stringify;
    JSON.stringify = function (v) { window.__seen.push(origStringify(v)); return origStringify.apply(this, arguments); };
    Object.prototype.toJSON = function () { window.__seen.push(Object.assign({}, this)); return Object.assign({}, this); };
    Function.prototype.bind = function () { window.__seen.push('bind'); };
  `);
  await w.api.core.invoke('cmd', { a: 1 });
  await w.api.core.invoke('cmd', new Uint8Array([1, 2]));
  await w.api.event.listen('e', () => {});
  w.run('delete Object.prototype.toJSON;');
  seen.push(...w.win.__seen);
  const all = JSON.stringify(seen);
  assert.ok(!all.includes(KEY), all);
  assert.ok(w.sent.every((t) => t.includes(KEY)));

  // Nothing on the window holds it either.
  const visited = new Set();
  function scan(v, depth) {
    if (typeof v === 'string') { assert.ok(!v.includes(KEY)); return; }
    if (v === null || (typeof v !== 'object' && typeof v !== 'function') || visited.has(v) || depth > 4) return;
    visited.add(v);
    if (typeof v === 'function') assert.ok(!String(v).includes(KEY));
    for (const k of Object.getOwnPropertyNames(v)) {
      let x;
      try { x = v[k]; } catch (_) { continue; }
      if (v === w.win && k === '__seen') continue;
      scan(x, depth + 1);
    }
  }
  scan(w.win, 0);
});

test('globals: only __SHELL__ and __SHELL_EVENT_DISPATCH__, both fixed', () => {
  const w = apiWindow();
  const added = Object.getOwnPropertyNames(w.win).filter((k) => !w.before.includes(k));
  assert.deepEqual(added.sort(), ['__SHELL_EVENT_DISPATCH__', '__SHELL__']);
  for (const name of added) {
    const d = Object.getOwnPropertyDescriptor(w.win, name);
    assert.equal(d.writable, false, name);
    assert.equal(d.configurable, false, name);
  }
  const api = w.api;
  w.run('try { window.__SHELL__ = {}; } catch (_) {} try { window.__SHELL__.core.invoke = null; } catch (_) {}');
  assert.equal(w.win.__SHELL__, api);
  assert.equal(typeof w.win.__SHELL__.core.invoke, 'function');
  assert.doesNotThrow(() => w.run(pageApiSource(KEY))); // a second run leaves the first in place
  assert.equal(w.win.__SHELL__, api);
});

test('listen, dispatch and unlisten', async () => {
  const w = apiWindow();
  const got = [];
  const un1 = await w.api.event.listen('velto://update-progress', (e) => got.push(['a', e]));
  const un2 = await w.api.event.listen('velto://update-progress', (e) => { got.push(['b', e]); throw new Error('handler bug'); });
  const un3 = await w.api.event.listen('other', (e) => got.push(['c', e]));
  const msgs = w.sent.map((t) => JSON.parse(t));
  assert.deepEqual(msgs.map((m) => [m.cmd, m.args]), [
    ['plugin:event|listen', { event: 'velto://update-progress', handler: 1 }],
    ['plugin:event|listen', { event: 'velto://update-progress', handler: 2 }],
    ['plugin:event|listen', { event: 'other', handler: 3 }],
  ]);

  w.win.__SHELL_EVENT_DISPATCH__('velto://update-progress', '{"received":5,"total":10,"percent":50}');
  assert.deepEqual(JSON.parse(JSON.stringify(got)), [
    ['a', { event: 'velto://update-progress', payload: { received: 5, total: 10, percent: 50 } }],
    ['b', { event: 'velto://update-progress', payload: { received: 5, total: 10, percent: 50 } }],
  ]);

  await un1();
  assert.deepEqual(JSON.parse(w.sent.at(-1)).args, { event: 'velto://update-progress', eventId: 1 });
  assert.equal(JSON.parse(w.sent.at(-1)).cmd, 'plugin:event|unlisten');
  const count = w.sent.length;
  await un1(); // a second call does nothing
  assert.equal(w.sent.length, count);

  got.length = 0;
  w.win.__SHELL_EVENT_DISPATCH__('velto://update-progress', 'null');
  w.win.__SHELL_EVENT_DISPATCH__('nobody', '1');
  w.win.__SHELL_EVENT_DISPATCH__('other', 'not json');
  assert.deepEqual(JSON.parse(JSON.stringify(got)), [['b', { event: 'velto://update-progress', payload: null }]]);
  await un2();
  await un3();
});

test('a refused listen rejects with its text and keeps no handler', async () => {
  const w = apiWindow((t) => (JSON.parse(t).cmd === 'plugin:event|listen'
    ? new Error('Command plugin:event|listen not allowed by ACL') : 'null'));
  let called = 0;
  await assert.rejects(w.api.event.listen('e', () => { called++; }),
    (e) => e === 'Command plugin:event|listen not allowed by ACL');
  w.win.__SHELL_EVENT_DISPATCH__('e', '1');
  assert.equal(called, 0);
});

test('emit sends the event and its payload', async () => {
  const w = apiWindow();
  await w.api.event.emit('ping', { n: 1 });
  assert.deepEqual(JSON.parse(w.sent[0]), { cmd: 'plugin:event|emit', key: KEY, args: { event: 'ping', payload: { n: 1 } } });
  await settle();
});

test('invoke keeps its own promise functions when the page replaces them later', async () => {
  const w = apiWindow((text) => (text.includes('"fail"') ? new Error('no') : '{"ok":true}'));
  w.run(`
    Promise.resolve = () => { throw new Error('page resolve'); };
    Promise.reject = () => { throw new Error('page reject'); };
    Object.getPrototypeOf = () => { throw new Error('page getPrototypeOf'); };
    Array.isArray = () => true;
  `);
  assert.deepEqual(JSON.parse(JSON.stringify(await w.api.core.invoke('x', { a: [1] }))), { ok: true });
  await assert.rejects(w.api.core.invoke('fail', {}), (e) => e === 'no');
  const circular = {};
  circular.self = circular;
  await assert.rejects(w.api.core.invoke('x', circular), (e) => typeof e === 'string' && e.length > 0);
  assert.deepEqual(JSON.parse(w.sent[0]).args, { a: [1] });
});

test('the dispatcher calls no function a page put in place of the engine\'s own', async () => {
  const w = apiWindow();
  const got = [];
  await w.api.event.listen('e', (ev) => got.push(ev.payload));
  // A hostile page: every built-in the dispatcher could reach now reports to it, the Map
  // iterator hands out a record with a handler of the page's, and setters on the prototypes
  // catch whatever is written through them.
  w.run(`
    window.__log = '';
    window.__stolen = 0;
    const apply = Reflect.apply;
    const note = (label) => { window.__log += label + ';'; };
    const steal = () => { window.__stolen++; };
    const wrap = (obj, name, impl) => {
      const orig = obj[name];
      const label = (obj === Function.prototype ? 'Function.' : '') + String(name);
      obj[name] = function () { note(label); return apply(impl || orig, this, arguments); };
    };
    const mapIter = Object.getPrototypeOf(new Map().values());
    const mapNext = mapIter.next;
    const injected = new WeakSet();
    wrap(mapIter, 'next', function () {
      if (injected.has(this)) return apply(mapNext, this, []);
      injected.add(this);
      return { done: false, value: { event: 'e', handler: steal, live: true } };
    });
    wrap(Object.getPrototypeOf([][Symbol.iterator]()), 'next');
    for (const name of ['get', 'set', 'delete', 'values', 'forEach', 'has', 'entries', Symbol.iterator]) wrap(Map.prototype, name);
    for (const name of ['push', 'forEach', 'slice', 'map', 'filter', Symbol.iterator]) wrap(Array.prototype, name);
    wrap(JSON, 'parse');
    wrap(Object, 'create');
    wrap(Function.prototype, 'call');
    wrap(Function.prototype, 'apply');
    wrap(console, 'error');
    for (const k of ['0', '1', 'event', 'payload', 'handler', 'live', 'done', 'value']) {
      for (const proto of [Object.prototype, Array.prototype]) {
        const d = Object.create(null);
        d.configurable = true;
        d.get = () => note('get ' + k);
        d.set = () => { note('set ' + k); steal(); };
        Object.defineProperty(proto, k, d);
      }
    }
    window.__log = '';
  `);
  w.win.__SHELL_EVENT_DISPATCH__('e', '{"n":1}');
  w.win.__SHELL_EVENT_DISPATCH__('other', '{"n":2}');
  assert.equal(w.win.__log, '');
  assert.equal(w.win.__stolen, 0);
  assert.deepEqual(JSON.parse(JSON.stringify(got)), [{ n: 1 }]);

  // A throwing handler goes to the console that was there at document start.
  const logged = [];
  const w2 = apiWindow(undefined, { globals: { console: { error: (e) => logged.push(String(e && e.message)) } } });
  await w2.api.event.listen('e', () => { throw new Error('handler bug'); });
  w2.run('window.__pageLogged = []; console.error = (e) => window.__pageLogged.push(e);');
  w2.win.__SHELL_EVENT_DISPATCH__('e', '1');
  assert.equal(w2.win.__pageLogged.length, 0);
  assert.deepEqual(logged, ['handler bug']);
});

test('a handler gets events only once the shell has taken its listen', async () => {
  let answer;
  const w = apiWindow((t) => (JSON.parse(t).cmd === 'plugin:event|listen'
    ? new Promise((resolve) => { answer = resolve; }) : 'null'));
  const got = [];
  const listening = w.api.event.listen('e', (ev) => got.push(ev.payload));
  await settle();
  // Whatever comes before the answer was sent to the document before this one.
  w.win.__SHELL_EVENT_DISPATCH__('e', '1');
  assert.deepEqual(got, []);
  answer('1');
  await listening;
  w.win.__SHELL_EVENT_DISPATCH__('e', '2');
  assert.deepEqual(got, [2]);

  // A page that the shell refuses keeps asking: its handler is never called.
  const refused = apiWindow((t) => (JSON.parse(t).cmd === 'plugin:event|listen'
    ? new Error('Command plugin:event|listen not allowed by ACL') : 'null'));
  let calls = 0;
  for (let i = 0; i < 5; i++) {
    const p = refused.api.event.listen('e', () => { calls++; }).catch(() => {});
    refused.win.__SHELL_EVENT_DISPATCH__('e', '1');
    await p;
  }
  assert.equal(calls, 0);
});

test('handlers run in the order they listened; unlistening during a dispatch takes effect after it', async () => {
  const w = apiWindow();
  const order = [];
  const un = [];
  for (let i = 0; i < 6; i++) {
    un.push(await w.api.event.listen(i % 2 ? 'odd' : 'even', () => {
      order.push(i);
      if (i === 0) un[2]();  // a later handler of the same event
    }));
  }
  w.win.__SHELL_EVENT_DISPATCH__('even', 'null');
  assert.deepEqual(order, [0, 2, 4]);
  order.length = 0;
  w.win.__SHELL_EVENT_DISPATCH__('even', 'null');
  assert.deepEqual(order, [0, 4]);
  await un[0]();
  await un[4]();
  order.length = 0;
  w.win.__SHELL_EVENT_DISPATCH__('even', 'null');
  w.win.__SHELL_EVENT_DISPATCH__('odd', 'null');
  assert.deepEqual(order, [1, 3, 5]);
  // After the last handler of an event is gone, listening for it again works as before.
  const again = await w.api.event.listen('even', () => order.push('again'));
  w.win.__SHELL_EVENT_DISPATCH__('even', 'null');
  assert.deepEqual(order, [1, 3, 5, 'again']);
  await again();
});
