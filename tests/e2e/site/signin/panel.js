// Stands in for the panel: reports each load (address, cookies, __VT_PANEL_URL), optionally
// sets a cookie, and runs the sign-in commands named in the query key "do", in order.
//   ?do=state,mint:ACCESS,mint_missing,share:TICKET,forget,forget_here&tag=X&cookie=1
//   &open=private-x&then=STEPS  first opens this page in a panel window with that label,
//                               running STEPS there
//   &go=URL                     afterwards, this window goes to URL
//   &gate=NAME                  runs the steps only when GET /signin/gate/NAME answers "run"
//                               (a route list of "run" then "skip" makes them run once)
(function () {
  'use strict';
  const q = new URLSearchParams(location.search);
  const shell = window.__SHELL__;

  function report(body) {
    // keepalive: the report of forget_here's answer races the navigation it starts.
    return fetch('/__report', { method: 'POST', keepalive: true,
                                headers: { 'Content-Type': 'application/json' },
                                body: JSON.stringify(Object.assign({ tag: q.get('tag'), href: location.href }, body)) });
  }

  function settle(p, ms) {
    return Promise.race([
      Promise.resolve(p).then(v => ({ ok: v === undefined ? '(undefined)' : v }),
                              e => ({ err: typeof e === 'string' ? e : String(e && e.message) })),
      new Promise(r => setTimeout(() => r({ pending: true }), ms || 15000)),
    ]);
  }

  // A step is NAME or NAME:ARGUMENT.
  function call(step) {
    const i = step.indexOf(':');
    const name = i < 0 ? step : step.slice(0, i);
    const arg = i < 0 ? '' : step.slice(i + 1);
    const invoke = shell.core.invoke;
    switch (name) {
      case 'state': return invoke('velto_signin_state');
      case 'mint': return invoke('velto_signin_mint', { access: arg });
      case 'mint_missing': return invoke('velto_signin_mint', {});
      case 'share': return invoke('velto_signin_share', { ticket: arg });
      case 'share_missing': return invoke('velto_signin_share', {});
      case 'forget': return invoke('velto_signin_forget');
      case 'forget_here': return invoke('velto_signin_forget_here');
      default: return Promise.reject('unknown step ' + name);
    }
  }

  async function gate_open() {
    const name = q.get('gate');
    if (!name) return true;
    try {
      const r = await fetch('/signin/gate/' + encodeURIComponent(name), { cache: 'no-store' });
      return (await r.text()).trim() === 'run';
    } catch (e) {
      return false;
    }
  }

  async function run() {
    if (q.get('cookie')) document.cookie = 'sid=signed-in; max-age=3600; path=/';
    await report({ kind: 'signin-load', cookie: document.cookie, panel_url: window.__VT_PANEL_URL });
    if (!(await gate_open())) return;
    const steps = (q.get('do') || '').split(',').filter(Boolean);
    const results = [];  // [step, answer] in call order; a step may come twice
    if ((steps.length || q.get('open')) && !shell) return report({ kind: 'signin', results: [['error', 'no page API']] });
    if (q.get('open')) {
      const u = new URL(location.href);
      u.search = '';
      u.searchParams.set('do', q.get('then') || '');
      u.searchParams.set('tag', q.get('open'));
      results.push(['open', await settle(shell.core.invoke('velto_open_window', { url: u.href, label: q.get('open') }))]);
    }
    for (const s of steps) results.push([s, await settle(call(s))]);
    if (steps.length || q.get('open')) await report({ kind: 'signin', results });
    if (q.get('go')) location.href = q.get('go');
  }
  run();
})();
