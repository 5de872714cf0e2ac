// Page events across documents. Query: doc (this document's name), dir (the test's step
// folder), patch=1 (take over the engine's Map iterator before anything else runs), spam=1
// (keep asking to listen, as a page the access table refuses might).
// Steps are read one by one from /<dir>/<doc>/<n>.json: {listen}, {emit: [payloads]},
// {open: {url, label}}, {navigate: url}, {reload}, {report}. Every step and every event is
// reported. A reloaded document is named after the first with ".r1", ".r2", ... appended.
(function () {
  'use strict';
  const EVENT = 'velto-e2e:ping';
  const q = new URLSearchParams(location.search);
  const loadsKey = 'events.loads.' + q.get('doc');
  const loads = Number(sessionStorage.getItem(loadsKey) || 0);
  sessionStorage.setItem(loadsKey, String(loads + 1));
  const doc = (q.get('doc') || '') + (loads ? '.r' + loads : '');
  const dir = q.get('dir') || 'events';
  const shell = window.__SHELL__;
  const origFetch = fetch.bind(window);
  const stringify = JSON.stringify;
  const got = [];      // payloads that reached a handler of this page
  const stolen = [];   // payloads that reached a function the page slipped in
  const refusals = [];
  let listens = 0;

  const report = (body) => origFetch('/__report', {
    method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: stringify(Object.assign({ kind: 'events', doc, href: location.href }, body)),
  });

  function steal(e) {
    stolen.push(e && e.payload);
    report({ stolen_one: e && e.payload });
  }

  if (q.get('patch') === '1') {
    // The first entry of every Map walk is a record of ours: a dispatcher that walks its
    // handler table with the engine's iterator would call steal with the payload.
    const proto = Object.getPrototypeOf(new Map().values());
    const next = proto.next;
    const injected = new WeakSet();
    proto.next = function () {
      if (!injected.has(this)) {
        injected.add(this);
        return { done: false, value: { event: EVENT, handler: steal } };
      }
      return next.call(this);
    };
  }

  function spam() {
    // One refused listen always waits for its answer: a handler stays in the page API's
    // table the whole time.
    listens++;
    shell.event.listen(EVENT, steal).then(
      () => report({ error: 'a refused page could listen' }),
      (e) => {
        if (refusals.indexOf(String(e)) < 0) refusals.push(String(e));
        if (listens < 100000) spam();
      });
  }
  if (q.get('spam') === '1') spam();

  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  async function next(n) {
    for (;;) {
      const r = await origFetch(`/${dir}/${doc}/${n}.json`, { cache: 'no-store' }).catch(() => null);
      if (r && r.ok) return r.json();
      await sleep(50);
    }
  }

  const settle = (p) => p.then((value) => ({ ok: value === undefined ? null : value }),
                               (e) => ({ err: String(e && e.message || e) }));

  async function run() {
    await sleep(q.get('spam') === '1' ? 300 : 0);  // the first refusals are back
    await report({ n: -1, ready: true, refusals: refusals.slice() });
    for (let n = 0; ; n++) {
      const step = await next(n);
      if (step.listen) {
        const r = await settle(shell.event.listen(EVENT, (e) => {
          got.push(e.payload);
          report({ received: e.payload });
        }));
        await report({ n, listen: r.err ? r : { ok: typeof r.ok === 'function' } });
      } else if (step.emit) {
        const results = [];
        for (const p of step.emit) results.push(await settle(shell.event.emit(EVENT, p)));
        await report({ n, emitted: results });
      } else if (step.open) {
        await report({ n, open: await settle(shell.core.invoke('velto_open_window', step.open)) });
      } else if (step.navigate) {
        await report({ n, navigating: step.navigate });
        location.href = step.navigate;
        return;
      } else if (step.reload) {
        await report({ n, reloading: true });
        location.reload();
        return;
      } else if (step.report) {
        await report({ n, got: got.slice(), stolen: stolen.slice(), refusals: refusals.slice(), listens });
      }
    }
  }
  run().catch((e) => report({ n: -2, error: String(e) }));
})();
