'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { SERVICE_DOMAIN, bridgeSource, FakeStorage, makeWindow, settle } = require('./harness');

const SRC = bridgeSource();
const PANEL = 'https://panel.' + SERVICE_DOMAIN;
const START = PANEL + '/app/hearthline?standalone=1&sv=1.2.3.4';

// A window with the bridge and a fake page API whose tts_available answers `available`
// (a value, 'reject', 'throw', 'pending', or an object to return as it is).
function bridgeWindow(available = true, opts = {}) {
  const calls = [];
  let release;
  const api = {
    core: {
      invoke(cmd, args) {
        calls.push({ cmd, args });
        if (cmd !== 'tts_available') return Promise.resolve(null);
        if (available === 'reject') return Promise.reject('Command tts_available not allowed by ACL');
        if (available === 'throw') throw new Error('boom');
        if (available === 'pending') return new Promise((r) => { release = r; });
        if (typeof available === 'object' && available !== null) return available;
        return Promise.resolve(available);
      },
    },
  };
  const w = makeWindow({ href: PANEL + '/app/hearthline', globals: opts.noApi ? {} : { __SHELL__: api }, ...opts });
  w.run(SRC);
  w.calls = calls;
  w.release = (v) => release(v);
  w.ofCmd = (cmd) => calls.filter((c) => c.cmd === cmd);
  return w;
}

function speak(w, data, origin = PANEL) {
  w.message({ data: { type: 'velto.tts.speak', ...data }, origin, source: null });
}

test('installs its globals once and one listener', () => {
  const w = bridgeWindow();
  assert.equal(w.win.__VELTO_DESKTOP_BRIDGE_INSTALLED__, true);
  assert.equal(w.win.__VELTO_DESKTOP__, true);
  assert.equal(w.win.__VT_SCOPE_GUARD__, true);
  assert.equal(typeof w.win.__vtScopeTarget, 'function');
  w.run(SRC);
  assert.equal(w.listeners.filter((l) => l.type === 'message').length, 1);
});

test('the script text is the bridge, a blank line, then the guard', () => {
  const blank = SRC.indexOf('\n\n');
  assert.ok(blank > 0);
  assert.ok(SRC.slice(0, blank).includes('__VELTO_DESKTOP_BRIDGE_INSTALLED__'));
  assert.ok(!SRC.slice(0, blank).includes('__VT_SCOPE_GUARD__'));
  assert.ok(SRC.slice(blank).includes('__VT_SCOPE_GUARD__'));
  assert.ok(!SRC.includes('@VELTO_SERVICE_DOMAIN@'));
});

test('trusted and untrusted origins', async () => {
  const cases = [
    [PANEL, true],
    ['https://' + SERVICE_DOMAIN, true],
    ['https://a.b.' + SERVICE_DOMAIN + ':8443', true],
    ['http://' + SERVICE_DOMAIN, true],
    ['http://localhost:5173', true],
    ['http://127.0.0.1', true],
    ['https://evil' + SERVICE_DOMAIN, false],
    ['https://' + SERVICE_DOMAIN + '.evil.test', false],
    ['https://other.test', false],
    ['https://localhost.evil.test', false],
    ['null', false],
    ['', false],
  ];
  for (const [origin, trusted] of cases) {
    const w = bridgeWindow();
    speak(w, { text: 'salam' }, origin);
    await settle();
    assert.equal(w.ofCmd('tts_speak').length, trusted ? 1 : 0, origin);
    assert.equal(w.ofCmd('tts_available').length, trusted ? 1 : 0, origin);
  }
});

test("the page's own origin is trusted even outside the domain", async () => {
  const w = bridgeWindow(true, { href: 'https://other.test/x' });
  speak(w, { text: 'hi' }, 'https://other.test');
  await settle();
  assert.equal(w.ofCmd('tts_speak').length, 1);
});

test('text is cut to 400 units and then trimmed; blank texts are ignored', async () => {
  const cases = [
    ['x'.repeat(500), 'x'.repeat(400)],
    ['  hello \n', 'hello'],
    [' '.repeat(10) + 'y'.repeat(395), 'y'.repeat(390)],
    ['a'.repeat(395) + '     tail', 'a'.repeat(395)],
    ['\u00a0\u2003word\u2028', 'word'],
    ['a'.repeat(399) + '\u{1F600}', 'a'.repeat(399)], // a pair cut in half loses its half
    ['a'.repeat(398) + '\u{1F600}', 'a'.repeat(398) + '\u{1F600}'],
  ];
  for (const [text, spoken] of cases) {
    const w = bridgeWindow();
    speak(w, { text });
    await settle();
    assert.deepEqual(w.ofCmd('tts_speak').map((c) => c.args.text), [spoken]);
  }
  for (const text of ['', '   ', '\n\t ', 42, null, undefined]) {
    const w = bridgeWindow();
    speak(w, { text });
    await settle();
    assert.equal(w.calls.length, 0, JSON.stringify(text));
  }
});

test('rate and lang rules', async () => {
  const rates = [[2, 2], [0.5, 0.5], [1, 1], [2.5, 1], [0, 1], [-1, 1], ['1.5', 1], [undefined, 1],
    [NaN, 1], [Infinity, 1], [null, 1]];
  for (const [rate, sent] of rates) {
    const w = bridgeWindow();
    speak(w, { text: 't', rate });
    await settle();
    assert.equal(w.ofCmd('tts_speak')[0].args.rate, sent, String(rate));
  }
  const langs = [['en-US', 'en-US'], ['', ''], [undefined, 'fa-IR'], [7, 'fa-IR']];
  for (const [lang, sent] of langs) {
    const w = bridgeWindow();
    speak(w, { text: 't', lang });
    await settle();
    assert.deepEqual({ ...w.ofCmd('tts_speak')[0].args }, { text: 't', lang: sent, rate: 1 });
  }
});

test('speak without native speech does nothing', async () => {
  for (const available of [false, 'reject', 'throw', 0]) {
    const w = bridgeWindow(available);
    speak(w, { text: 'x' });
    await settle();
    assert.equal(w.ofCmd('tts_speak').length, 0, String(available));
  }
  const w = bridgeWindow(true, { noApi: true });
  speak(w, { text: 'x' });
  w.message({ data: { type: 'velto.tts.ping' }, origin: PANEL, source: null });
  await settle();
  assert.equal(w.posted.length, 0);
});

test('a probe answer whose then throws means no native speech, and nothing reaches the page', async () => {
  const unhandled = [];
  const onUnhandled = (e) => unhandled.push(e);
  process.on('unhandledRejection', onUnhandled);
  try {
    const answers = [
      ['then throws', { then() { throw new Error('then'); } }],
      ['then answers, then throws', { then(ok) { ok(true); throw new Error('late'); } }],
      ['a promise whose then throws', Object.assign(Promise.resolve(true), { then() { throw new Error('own'); } })],
      ['then getter throws', { get then() { throw new Error('getter'); } }],
    ];
    for (const [what, answer] of answers) {
      const w = bridgeWindow(answer);
      speak(w, { text: 'x' });
      w.message({ data: { type: 'velto.tts.ping' }, origin: PANEL, source: null });
      await settle();
      await settle();
      const spoke = w.ofCmd('tts_speak').length > 0;
      const ponged = w.posted.length > 0;
      // An answer given before the throw counts; otherwise there is no native speech.
      const want = what === 'then answers, then throws';
      assert.deepEqual([spoke, ponged], [want, want], what);
      assert.equal(w.ofCmd('tts_available').length, 1, what);
    }
    await new Promise((r) => setTimeout(r, 20));
    assert.deepEqual(unhandled.map(String), []);
  } finally {
    process.off('unhandledRejection', onUnhandled);
  }
});

test('tts_available is asked once per document', async () => {
  const w = bridgeWindow(false);
  for (let i = 0; i < 3; i++) w.message({ data: { type: 'velto.tts.ping' }, origin: PANEL, source: null });
  speak(w, { text: 'x' });
  await settle();
  assert.equal(w.ofCmd('tts_available').length, 1);
  assert.equal(w.posted.length, 0);
  assert.equal(w.ofCmd('tts_speak').length, 0);
});

test('messages during the first probe see false; the first one waits', async () => {
  const w = bridgeWindow('pending');
  speak(w, { text: 'first' });
  speak(w, { text: 'second' });
  w.message({ data: { type: 'velto.tts.stop' }, origin: PANEL, source: null });
  w.release(true);
  await settle();
  assert.deepEqual(w.ofCmd('tts_speak').map((c) => c.args.text), ['first']);
  assert.equal(w.ofCmd('tts_stop').length, 0);
  speak(w, { text: 'third' });
  await settle();
  assert.deepEqual(w.ofCmd('tts_speak').map((c) => c.args.text), ['first', 'third']);
  assert.equal(w.ofCmd('tts_available').length, 1);
});

test('ping gets a pong at the source with the origin', async () => {
  const w = bridgeWindow(true);
  const got = [];
  const source = { postMessage(message, targetOrigin) { got.push({ message, targetOrigin }); } };
  w.message({ data: { type: 'velto.tts.ping' }, origin: 'http://localhost:3000', source });
  await settle();
  assert.equal(got.length, 1);
  assert.deepEqual({ ...got[0].message }, { type: 'velto.tts.pong' });
  assert.equal(got[0].targetOrigin, 'http://localhost:3000');

  // No source: the page's own window. A failing post is swallowed.
  w.message({ data: { type: 'velto.tts.ping' }, origin: PANEL, source: null });
  const bad = { postMessage() { throw new Error('detached'); } };
  w.message({ data: { type: 'velto.tts.ping' }, origin: PANEL, source: bad });
  await settle();
  assert.equal(w.posted.length, 1);
  assert.equal(w.posted[0].targetOrigin, PANEL);
});

test('a "null" origin gets its pong with "*" when the page itself is opaque', async () => {
  const w = bridgeWindow(true, { href: 'https://x.test/', origin: 'null' });
  w.message({ data: { type: 'velto.tts.ping' }, origin: 'null', source: null });
  await settle();
  assert.equal(w.posted.length, 1);
  assert.equal(w.posted[0].targetOrigin, '*');
});

test('stop calls tts_stop only once speech is known to be available', async () => {
  const w = bridgeWindow(true);
  w.message({ data: { type: 'velto.tts.stop' }, origin: PANEL, source: null });
  await settle();
  assert.equal(w.calls.length, 0); // no probe from a stop
  w.message({ data: { type: 'velto.tts.ping' }, origin: PANEL, source: null });
  await settle();
  w.message({ data: { type: 'velto.tts.stop' }, origin: PANEL, source: null });
  await settle();
  assert.deepEqual(w.ofCmd('tts_stop').map((c) => ({ ...c.args })), [{}]);

  const off = bridgeWindow(false);
  off.message({ data: { type: 'velto.tts.ping' }, origin: PANEL, source: null });
  await settle();
  off.message({ data: { type: 'velto.tts.stop' }, origin: PANEL, source: null });
  await settle();
  assert.equal(off.ofCmd('tts_stop').length, 0);
});

test('other messages are ignored', async () => {
  const w = bridgeWindow(true);
  for (const data of [null, 0, '', 'velto.tts.speak', { type: 5 }, { type: 'other.speak', text: 'x' },
    { type: 'velto.tts.pong' }, { type: 'velto.tts.unknown' }, { type: 'VELTO.TTS.SPEAK', text: 'x' }]) {
    w.message({ data, origin: PANEL, source: null });
  }
  await settle();
  assert.equal(w.calls.length, 0);
  assert.equal(w.posted.length, 0);
  assert.doesNotThrow(() => w.message({ get data() { throw new Error('x'); }, origin: PANEL }));
});

// --- launcher scope guard -------------------------------------------------------------

function scopeTarget() {
  const w = makeWindow({ top: false });
  w.run(SRC);
  return w.win.__vtScopeTarget;
}

test('scopeTarget: every branch', () => {
  const st = scopeTarget();
  const O = PANEL;
  const start = START;
  const norm = new URL(START).href;
  const cases = [
    // [start, here, referrer, expected]
    ['not a url', O + '/', '', ''],
    [start, '/relative', '', ''],
    [start, 'https://other.test/', '', ''],
    [start, 'http://panel.' + SERVICE_DOMAIN + '/', '', ''],
    [start, O + ':8443/', '', ''],
    [O + '/', O + '/', '', ''],
    [O + '/app/', O + '/', '', ''],
    [O + '/app//x', O + '/', '', ''],
    [O + '/other/hearthline', O + '/', '', ''],
    [O + '/app/browser', O + '/', '', ''],
    [O + '/app/browser/tab', O + '/', '', ''],
    [start, O + '/app/hearthline', O + '/', ''],
    [start, O + '/app/hearthline/room/1', O + '/', ''],
    [start, O + '/', '', norm],
    [start, O + '/index.html', '', norm],
    [start, O + '/index.htm', '', norm],
    [start, O + '/home', '', norm],
    [start, O + '/home#top', '', norm],
    [start, O + '/?foo=1', '', norm],
    [start, O + '/Home', '', ''],
    [start, O + '/home/', '', ''],
    [start, O + '/index.php', '', ''],
    [start, O + '/app/other', '', ''],
    [start, O + '/app/other', O + '/', norm],
    [start, O + '/app/other', O + '/home?x=1', norm],
    [start, O + '/app/other', O + '/app/other', ''],
    [start, O + '/app/other', 'https://other.test/', ''],
    [start, O + '/app/other', 'garbage', ''],
    [start, O + '/app/hearthlinex', O + '/', norm],
    [start, O + '/app/hearthlinex', '', ''],
    ['HTTPS://PANEL.' + SERVICE_DOMAIN.toUpperCase() + ':443/app/hearthline', O + '/', '', O + '/app/hearthline'],
  ];
  for (const [s, h, r, expected] of cases) assert.equal(st(s, h, r), expected, `${s} | ${h} | ${r}`);

  for (const key of ['auth', 'next', 'redirect', 'share', 'velto_sso', 'signin', 'login', 'ticket']) {
    assert.equal(st(start, O + '/?' + key, ''), '', key);
    assert.equal(st(start, O + '/?x=1&' + key + '=abc', ''), '', key);
    assert.equal(st(start, O + '/app/other?' + key + '=', O + '/'), '', key);
  }
  assert.equal(st(start, O + '/?auth&next=/x', ''), '');
  assert.equal(st(start, O + '/#auth', ''), norm);
});

function guardWindow(opts) {
  const w = makeWindow({ href: PANEL + '/', globals: { __VT_PANEL_URL: START }, ...opts });
  w.run(SRC);
  return w;
}

test('guard: bounces to the start address and records the bounce', () => {
  const storage = new FakeStorage();
  const before = Date.now();
  const w = guardWindow({ storage });
  assert.deepEqual(w.replaced, [new URL(START).href]);
  const raw = storage.getItem('velto.scope.bounce');
  assert.match(raw, /^\{"n":1,"t":\d+\}$/);
  const t = JSON.parse(raw).t;
  assert.ok(t >= before && t <= Date.now());
});

test('guard: three bounces within 15 s, the fourth is refused', () => {
  const storage = new FakeStorage();
  for (let i = 1; i <= 3; i++) {
    const w = guardWindow({ storage });
    assert.equal(w.replaced.length, 1, 'bounce ' + i);
    assert.equal(JSON.parse(storage.getItem('velto.scope.bounce')).n, i);
  }
  const stored = storage.getItem('velto.scope.bounce');
  const w = guardWindow({ storage });
  assert.equal(w.replaced.length, 0);
  assert.equal(storage.getItem('velto.scope.bounce'), stored);
});

test('guard: the bounce record', () => {
  const now = Date.now();
  const cases = [
    // [stored record, bounces?, stored n afterwards]
    [JSON.stringify({ n: 2, t: now - 16000 }), true, 1],
    [JSON.stringify({ n: 2, t: now - 1000 }), true, 3],
    [JSON.stringify({ n: 9, t: now + 60000 }), false, 9],
    [JSON.stringify({ n: 2.9, t: now }), true, 3],
    [JSON.stringify({ n: '2', t: now }), true, 1],
    [JSON.stringify({ t: now }), true, 1],
    [JSON.stringify({ n: 5, t: String(now) }), true, 1],
    [JSON.stringify([1, 2]), true, 1],
    ['null', true, 1],
    ['7', true, 1],
    ['', true, 1],
  ];
  for (const [raw, bounces, n] of cases) {
    const storage = new FakeStorage();
    storage.setItem('velto.scope.bounce', raw);
    const w = guardWindow({ storage });
    assert.equal(w.replaced.length, bounces ? 1 : 0, raw);
    assert.equal(JSON.parse(storage.getItem('velto.scope.bounce')).n, n, raw);
  }
});

test('guard: the "vtb" fallback when session storage fails', () => {
  const target = new URL(START);
  const withVtb = (n) => { const u = new URL(target); u.searchParams.set('vtb', String(n)); return u.href; };

  assert.deepEqual(guardWindow({ storage: 'throws' }).replaced, [withVtb(1)]);
  assert.deepEqual(guardWindow({ storage: 'throws', href: PANEL + '/?vtb=1' }).replaced, [withVtb(2)]);
  assert.deepEqual(guardWindow({ storage: 'throws', href: PANEL + '/?a=b&vtb=2' }).replaced, []);
  assert.deepEqual(guardWindow({ storage: 'throws', href: PANEL + '/home?vtb=x' }).replaced, [withVtb(1)]);

  const refusing = new FakeStorage();
  refusing.setItem = () => { throw new Error('QuotaExceededError'); };
  assert.deepEqual(guardWindow({ storage: refusing }).replaced, [withVtb(1)]);

  const notJson = new FakeStorage();
  notJson.setItem('velto.scope.bounce', '{oops');
  assert.deepEqual(guardWindow({ storage: notJson }).replaced, [withVtb(1)]);

  // A "vtb" already in the start address is replaced, other parameters kept.
  const w = guardWindow({ storage: 'throws', globals: { __VT_PANEL_URL: PANEL + '/app/hearthline?vtb=9&sv=1' } });
  assert.deepEqual(w.replaced, [PANEL + '/app/hearthline?vtb=1&sv=1']);
});

test('guard: never acts outside the top frame, another host, the browser panel or without a start', () => {
  const none = [
    { top: false },
    { href: 'https://other.test/' },
    { globals: { __VT_PANEL_URL: PANEL + '/app/browser' } },
    { globals: { __VT_PANEL_URL: '' } },
    { globals: { __VT_PANEL_URL: 42 } },
    { globals: {} },
    { href: PANEL + '/?auth=1&next=/app/x' },
    { href: PANEL + '/app/hearthline/lobby' },
  ];
  for (const opts of none) {
    const storage = new FakeStorage();
    const w = makeWindow({ href: PANEL + '/', storage, globals: { __VT_PANEL_URL: START }, ...opts,
      ...(opts.globals ? { globals: opts.globals } : {}) });
    w.run(SRC);
    assert.deepEqual(w.replaced, [], JSON.stringify(opts));
    assert.equal(storage.getItem('velto.scope.bounce'), null);
  }
});

test('guard: a referrer that cannot be read counts as none; an installed guard stays idle', () => {
  const w = guardWindow({ href: PANEL + '/app/other', referrerThrows: true });
  assert.deepEqual(w.replaced, []);
  const r = guardWindow({ href: PANEL + '/app/other', referrer: PANEL + '/' });
  assert.equal(r.replaced.length, 1);

  const idle = makeWindow({ href: PANEL + '/', globals: { __VT_PANEL_URL: START, __VT_SCOPE_GUARD__: 1 } });
  idle.run(SRC);
  assert.deepEqual(idle.replaced, []);
  assert.equal(idle.win.__vtScopeTarget, undefined);
});

test('guard: a failing navigation does not reach the page', () => {
  const w = makeWindow({ href: PANEL + '/', globals: { __VT_PANEL_URL: START } });
  w.win.location.replace = () => { throw new Error('blocked'); };
  assert.doesNotThrow(() => w.run(SRC));
});
