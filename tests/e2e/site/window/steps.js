'use strict';
// Runs the steps that the test publishes one by one at /<steps>/<n>.json, each either a
// command call {cmd, args}, {measure}, {geolocation}, {user_media} or {navigate: url}, and
// reports each outcome.
(function () {
  const dir = new URLSearchParams(location.search).get('steps') || 'steps';
  const shell = window.__SHELL__;
  const report = (body) => fetch('/__report', { method: 'POST', headers: { 'Content-Type': 'application/json' },
                                              body: JSON.stringify(Object.assign({ kind: 'step', href: location.href }, body)) });
  const settle = (p) => p.then((value) => ({ ok: true, value }), (e) => ({ ok: false, error: String(e && e.message || e) }));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

  async function next(n) {
    for (;;) {
      const r = await fetch(`/${dir}/${n}.json`, { cache: 'no-store' }).catch(() => null);
      if (r && r.ok) return r.json();
      await sleep(50);
    }
  }

  // "position" or the error's code name (PERMISSION_DENIED when the shell refused).
  function geolocation() {
    return new Promise((resolve) => {
      if (!navigator.geolocation) return resolve('no geolocation');
      navigator.geolocation.getCurrentPosition(() => resolve('position'), (e) => {
        resolve(['', 'PERMISSION_DENIED', 'POSITION_UNAVAILABLE', 'TIMEOUT'][e.code] || String(e.code));
      }, { timeout: 8000 });
    });
  }

  // "stream" or the error's name (NotAllowedError when the shell refused).
  async function userMedia() {
    if (!navigator.mediaDevices) return 'no mediaDevices';
    try {
      const s = await navigator.mediaDevices.getUserMedia({ audio: true, video: true });
      s.getTracks().forEach((t) => t.stop());
      return 'stream';
    } catch (e) {
      return e.name;
    }
  }

  async function run() {
    await report({ n: -1, ready: true });
    for (let n = 0; ; n++) {
      const step = await next(n);
      if (step.measure) {
        await report({ n, inner: [window.innerWidth, window.innerHeight] });
      } else if (step.geolocation) {
        await report({ n, geolocation: await geolocation() });
      } else if (step.user_media) {
        await report({ n, user_media: await userMedia() });
      } else if (step.navigate) {
        await report({ n, navigating: true });
        location.href = step.navigate;
        return;
      } else {
        await report({ n, result: await settle(shell.core.invoke(step.cmd, step.args || {})) });
      }
    }
  }
  run().catch((e) => report({ n: -2, error: String(e) }));
})();
