// Bridge scenarios, chosen by the query key "case"; each reports to its own origin.
(function () {
  'use strict';
  const q = new URLSearchParams(location.search);
  const which = q.get('case') || '';
  const shell = window.__SHELL__;

  function report(extra) {
    const body = Object.assign({ kind: 'bridge', case: which, tag: q.get('tag'), href: location.href }, extra);
    return fetch('/__report', { method: 'POST', headers: { 'Content-Type': 'application/json' },
                                body: JSON.stringify(body) });
  }

  // {ok: value} | {err: text} | {pending: true} when nothing answered within ms.
  function settle(p, ms) {
    return Promise.race([
      Promise.resolve(p).then(v => ({ ok: v === undefined ? '(undefined)' : v }),
                              e => ({ err: typeof e === 'string' ? e : String(e && e.message) })),
      new Promise(r => setTimeout(() => r({ pending: true }), ms || 5000)),
    ]);
  }

  function invoke(cmd, args) {
    if (!shell) return Promise.reject('no page API');
    return settle(shell.core.invoke(cmd, args));
  }

  async function waitFor(path) {
    for (;;) {
      const r = await fetch(path, { cache: 'no-store' });
      if (r.ok) return;
      await new Promise(res => setTimeout(res, 100));
    }
  }

  const panel = location.origin;
  const scenarios = {
    async calls() {
      const r = {};
      r.tts_available = await invoke('tts_available');
      r.app_ready = await invoke('velto_app_ready');
      r.name = await invoke('plugin:app|name');
      r.version = await invoke('plugin:app|version');
      r.identifier = await invoke('plugin:app|identifier');
      r.title = await invoke('plugin:window|title');
      r.is_visible = await invoke('plugin:window|is_visible');
      r.scale = await invoke('plugin:window|scale_factor');
      r.webviews = await invoke('plugin:webview|get_all_webviews');
      r.tarnovel = await invoke('tarnovel_devtools');
      r.misspelt = await invoke('tts_availabl');
      r.core_close = await invoke('plugin:window|close');
      const h = window.webkit.messageHandlers.shell;
      const text = JSON.stringify({ cmd: 'tts_available', key: '0123456789abcdef0123456789abcdef', args: {} });
      r.wrong_key = await settle(h.postMessage(text), 3000);
      r.no_key = await settle(h.postMessage(JSON.stringify({ cmd: 'tts_available', args: {} })), 1000);
      await report({ results: r });
    },
    async core() {
      // Every granted query of the window and webview groups, on the calling window.
      const r = {};
      for (const c of ['activity_name', 'available_monitors', 'current_monitor', 'cursor_position',
                       'get_all_windows', 'inner_position', 'inner_size', 'is_always_on_top', 'is_closable',
                       'is_decorated', 'is_enabled', 'is_focused', 'is_fullscreen', 'is_maximizable',
                       'is_maximized', 'is_minimizable', 'is_minimized', 'is_resizable', 'is_visible',
                       'outer_position', 'outer_size', 'primary_monitor', 'scale_factor', 'scene_identifier',
                       'theme', 'title']) {
        r['window|' + c] = await invoke('plugin:window|' + c);
      }
      r['window|monitor_from_point'] = await invoke('plugin:window|monitor_from_point', { x: 10, y: 10 });
      for (const c of ['get_all_webviews', 'webview_position', 'webview_size']) {
        r['webview|' + c] = await invoke('plugin:webview|' + c);
      }
      // Once the state is reported, the window is given time to be drawn in it before the
      // next toggle, as between two clicks of a person: weston drops a maximise asked for
      // before the restored window was drawn.
      const frame = () => new Promise(res => requestAnimationFrame(() => res()));
      const maximized = async (want) => {
        for (let i = 0; i < 50; i++) {
          const m = await invoke('plugin:window|is_maximized');
          if (m.ok === want) {
            await frame();
            await frame();
            await new Promise(res => setTimeout(res, 200));
            return m;
          }
          await new Promise(res => setTimeout(res, 100));
        }
        return await invoke('plugin:window|is_maximized');
      };
      const before = r['window|is_maximized'].ok;
      r.toggle_on = await invoke('plugin:window|internal_toggle_maximize');
      r.maximized_after_toggle = await maximized(!before);
      r.toggle_off = await invoke('plugin:window|internal_toggle_maximize');
      r.maximized_after_second_toggle = await maximized(before);
      r.devtools_on = await invoke('plugin:webview|internal_toggle_devtools');
      r.devtools_off = await invoke('plugin:webview|internal_toggle_devtools');
      r.after_devtools = await invoke('plugin:window|title');
      await report({ results: r });
    },
    async bad() {
      // Payloads a page may hand to invoke: each gets an answer, never a pending promise.
      let deep = 1;
      for (let i = 0; i < 100; i++) deep = [deep];
      const many = {};
      for (let i = 0; i < 2000; i++) many['k' + i] = i;
      const r = {};
      r.not_object = await invoke('velto_open_window', 'https://x/');
      r.array = await invoke('velto_open_window', [1, 2]);
      r.wrong_type = await invoke('velto_open_window', { url: 5 });
      r.missing = await invoke('velto_open_window', {});
      r.deep = await invoke('velto_open_window', { url: deep });
      r.many_keys = await invoke('velto_open_window', many);
      r.huge = await invoke('velto_open_window', { url: 'https://elsewhere.example/' + 'a'.repeat(8 << 20) });
      r.bigint = await invoke('velto_open_window', { url: 1n });
      r.bytes = await invoke('velto_open_window', new Uint8Array([1, 2, 3]));
      r.extra_keys = await invoke('tts_stop', { any: [1, { x: null }], more: 'x' });
      r.lone_surrogate = await invoke('velto_open_window', { url: '\ud800' });
      await report({ results: r });
    },
    async probe() {
      // One call that every admitted page may make: is the bridge open here?
      await report({ results: { tts_available: await invoke('tts_available'),
                                name: await invoke('plugin:app|name') } });
    },
    async panels() {
      const r = {};
      r.game = await invoke('velto_open_window', { url: panel + '/bridge/main.html?case=probe&tag=game' });
      r.priv = await invoke('velto_open_window', { url: panel + '/bridge/main.html?case=probe&tag=priv',
                                                  label: 'private-x' });
      await report({ results: r });
    },
    async twice() {
      const r = {};
      r.first = await invoke('velto_open_window', { url: panel + '/bridge/main.html?case=probe&tag=twin',
                                                   label: 'velto-twin' });
      await report({ step: 1, results: r });
      await waitFor('/bridge-go/twice.txt');
      r.second = await invoke('velto_open_window', { url: panel + '/bridge/main.html?case=probe&tag=twin2',
                                                    label: 'velto-twin' });
      await report({ step: 2, results: r });
    },
    async flood() {
      // A page keeps one command busy, as fast as the answers come, while it navigates to the
      // address "to": the calls in flight when the navigation starts and when the next page
      // commits are the ones that race it. Every call that gets through says so before the
      // page goes (velto_open_window also opens a window whose page reports its tag).
      const cmd = q.get('cmd');
      const opened = 'https://' + q.get('panel') + '/bridge/main.html?case=probe&tag=raced-';
      let n = 0;
      let refusal = null;
      const one = () => {
        const k = n++;
        if (k >= 20000) return;
        // A few labels only: a granted call then brings a window forward instead of opening
        // one more, and the display's clients stay bounded.
        const args = cmd === 'velto_open_window' ? { url: opened + k, label: 'private-race-' + (k % 4) } : {};
        shell.core.invoke(cmd, args).then(
          (v) => fetch('/__report', { method: 'POST', keepalive: true, body: JSON.stringify(
            { kind: 'bridge', case: 'flood', step: 'granted', n: k, value: v === undefined ? null : v }) }),
          (e) => { if (refusal === null) refusal = String(e); }).finally(one);
      };
      for (let i = 0; i < 16; i++) one();
      await new Promise(res => setTimeout(res, 300));
      await report({ step: 'before', results: { refusal } });
      location.href = q.get('to');
      for (let i = 0; i < 64; i++) one();
    },
    async landed() {
      // The page that the flood page went to: its own calls work from its first script on. A
      // window of its own, opened last, marks when the calls of the page before are all read.
      const r = { name: await invoke('plugin:app|name'), app_ready: await invoke('velto_app_ready') };
      r.marker = await settle(shell.core.invoke('velto_open_window', {
        url: panel + '/bridge/main.html?case=probe&tag=' + q.get('marker'), label: 'private-marker' }), 60000);
      await report({ results: r });
    },
    async nav() {
      await report({ step: 'before', results: { tts_available: await invoke('tts_available') } });
      location.href = q.get('to');
    },
    async race() {
      // A page the table refuses starts a navigation to an admitted page that is slow to
      // come, and keeps calling while that page is on its way. A call that got through would
      // open a window whose page reports its tag.
      const before = await invoke('plugin:app|name');
      await report({ step: 'before', results: { before } });
      const attempt = (n) => shell.core.invoke('velto_open_window', {
        url: panel.replace('other.example', q.get('panel')) + '/bridge/main.html?case=probe&tag=raced-' + n,
        label: 'private-race-' + n,
      }).catch(() => {});
      location.href = q.get('to');
      attempt(0);
      [50, 300, 1000, 2000].forEach((ms, i) => setTimeout(() => attempt(i + 1), ms));
    },
    async speech() {
      // The desktop bridge in a real window: the page posts to itself, as the panel does.
      const pongs = [];
      window.addEventListener('message', (ev) => {
        if (ev.data && ev.data.type === 'velto.tts.pong') pongs.push(ev.origin);
      });
      const pong = async () => {
        const seen = pongs.length;
        window.postMessage({ type: 'velto.tts.ping' }, '*');
        for (let i = 0; i < 15 && pongs.length === seen; i++) await new Promise(res => setTimeout(res, 100));
        return pongs.length > seen;
      };
      const r = { first_pong: await pong() };
      window.postMessage({ type: 'velto.tts.speak', text: '  ' + 'x'.repeat(398) + 'yyy', rate: 2.5, lang: 'en-US' }, '*');
      r.second_pong = await pong();
      await report({ results: r });
      // The same page in a window whose label the capability does not grant.
      if (q.get('open') === 'game') {
        await invoke('velto_open_window', { url: panel + '/bridge/main.html?case=speech&tag=game' });
      }
    },
    async appwin() {
      await report({ results: { open: await invoke('velto_open_app_window', { url: q.get('url') }) } });
    },
  };

  const run = scenarios[which];
  if (run) run().catch(e => report({ error: String(e && e.message || e) }));
})();
