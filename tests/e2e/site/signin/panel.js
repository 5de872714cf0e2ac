// Stands in for the panel: reports each load (address, cookies), optionally sets a cookie,
// and runs the sign-in commands named in the query key "do" (comma separated), in order.
//   ?do=state,mint,share,forget,forget_here&access=A&ticket=T&tag=X&cookie=1
//   &open=private-x   opens this page again in a panel window with that label, with do=... of "then"
(function () {
  'use strict';
  const q = new URLSearchParams(location.search);
  const shell = window.__SHELL__;

  function report(body) {
    return fetch('/__report', { method: 'POST', headers: { 'Content-Type': 'application/json' },
                                body: JSON.stringify(Object.assign({ tag: q.get('tag'), href: location.href }, body)) });
  }

  function settle(p, ms) {
    return Promise.race([
      Promise.resolve(p).then(v => ({ ok: v === undefined ? '(undefined)' : v }),
                              e => ({ err: typeof e === 'string' ? e : String(e && e.message) })),
      new Promise(r => setTimeout(() => r({ pending: true }), ms || 15000)),
    ]);
  }

  const calls = {
    state: () => shell.core.invoke('velto_signin_state'),
    mint: () => shell.core.invoke('velto_signin_mint', { access: q.get('access') || '' }),
    mint_missing: () => shell.core.invoke('velto_signin_mint', {}),
    share: () => shell.core.invoke('velto_signin_share', { ticket: q.get('ticket') || '' }),
    forget: () => shell.core.invoke('velto_signin_forget'),
    forget_here: () => shell.core.invoke('velto_signin_forget_here'),
  };

  async function run() {
    if (q.get('cookie')) document.cookie = 'sid=signed-in; max-age=3600; path=/';
    await report({ kind: 'signin-load', cookie: document.cookie, label_hint: q.get('tag') });
    const steps = (q.get('do') || '').split(',').filter(Boolean);
    if (!steps.length && !q.get('open')) return;
    if (!shell) return report({ kind: 'signin', results: { error: 'no page API' } });
    const results = {};
    for (const s of steps) {
      // forget_here navigates this window away: report what came before it first.
      if (s === 'forget_here') await report({ kind: 'signin-partial', results });
      results[s] = await settle(calls[s]());
    }
    if (q.get('open')) {
      const u = new URL(location.href);
      u.search = '';
      u.searchParams.set('do', q.get('then') || '');
      u.searchParams.set('tag', q.get('open'));
      results.open = await settle(shell.core.invoke('velto_open_window', { url: u.href, label: q.get('open') }));
    }
    await report({ kind: 'signin', results });
  }
  run();
})();
