// Each part declares strict mode inside its own function: the shell prepends its prelude
// to this text, which would turn a file-level directive into a plain expression.
// Desktop bridge: the panel's speech messages ("velto.tts.*") answered through the shell's
// speech commands. Anything that fails falls back to silence: the page keeps its own speech.
(function () {
  'use strict';
  if (window.__VELTO_DESKTOP_BRIDGE_INSTALLED__) return;
  window.__VELTO_DESKTOP_BRIDGE_INSTALLED__ = true;
  window.__VELTO_DESKTOP__ = true;

  const SERVICE_DOMAIN = '@VELTO_SERVICE_DOMAIN@';
  const MAX_TEXT = 400;
  const DEFAULT_LANG = 'fa-IR';
  const DEFAULT_RATE = 1.0;
  const PREFIX = 'velto.tts.';
  const P = Promise;
  const URLCtor = URL;

  let nativeTtsProbed = false;
  let nativeTtsAvailable = false;

  function isTrustedOrigin(origin) {
    if (origin === window.location.origin) return true;
    let host;
    try {
      host = new URLCtor(origin).hostname;
    } catch (_) {
      return false;
    }
    return host === SERVICE_DOMAIN || host.endsWith('.' + SERVICE_DOMAIN) ||
      host === 'localhost' || host === '127.0.0.1';
  }

  function invoke(cmd, args) {
    try {
      const api = window.__SHELL__;
      if (!api || !api.core || typeof api.core.invoke !== 'function') return null;
      return api.core.invoke(cmd, args);
    } catch (_) {
      return null;
    }
  }

  // Fire and forget, without leaving an unhandled rejection in the page's console.
  function invokeIgnored(cmd, args) {
    const r = invoke(cmd, args);
    try {
      if (r && typeof r.then === 'function') r.then(undefined, function () {});
    } catch (_) { /* ignored */ }
  }

  function probeNativeTts() {
    if (nativeTtsProbed) return P.resolve(nativeTtsAvailable);
    nativeTtsProbed = true;
    const r = invoke('tts_available', {});
    try {
      if (r === null || r === undefined || typeof r.then !== 'function') {
        nativeTtsAvailable = false;
        return P.resolve(false);
      }
      return new P(function (resolve) {
        // The first outcome counts: a `then` may answer and throw after, or only throw.
        let settled = false;
        function settle(available) {
          if (settled) return;
          settled = true;
          nativeTtsAvailable = available;
          resolve(available);
        }
        try {
          r.then(function (answer) { settle(!!answer); }, function () { settle(false); });
        } catch (_) {
          settle(false);
        }
      });
    } catch (_) {
      nativeTtsAvailable = false;
      return P.resolve(false);
    }
  }

  // The first MAX_TEXT units, without a high surrogate orphaned by the cut: the native
  // side reads JSON, which cannot carry half a character.
  function speechText(text) {
    let cut = text.slice(0, MAX_TEXT);
    if (cut.length === MAX_TEXT) {
      const last = cut.charCodeAt(MAX_TEXT - 1);
      if (last >= 0xd800 && last <= 0xdbff) cut = cut.slice(0, MAX_TEXT - 1);
    }
    return cut.trim();
  }

  function onSpeak(data) {
    const text = typeof data.text === 'string' ? speechText(data.text) : '';
    if (!text) return;
    const lang = typeof data.lang === 'string' ? data.lang : DEFAULT_LANG;
    const rate = typeof data.rate === 'number' && data.rate > 0 && data.rate <= 2
      ? data.rate : DEFAULT_RATE;
    probeNativeTts().then(function (ok) {
      if (ok) invokeIgnored('tts_speak', { text: text, lang: lang, rate: rate });
    });
  }

  function onPing(ev) {
    const source = ev.source || window;
    const origin = ev.origin;
    probeNativeTts().then(function (ok) {
      if (!ok) return;
      try {
        source.postMessage({ type: 'velto.tts.pong' }, origin === 'null' ? '*' : origin);
      } catch (_) { /* ignored */ }
    });
  }

  window.addEventListener('message', function (ev) {
    try {
      const data = ev.data;
      if (!data || typeof data.type !== 'string' || !data.type.startsWith(PREFIX)) return;
      if (!isTrustedOrigin(ev.origin)) return;
      switch (data.type) {
        case 'velto.tts.speak':
          onSpeak(data);
          break;
        case 'velto.tts.stop':
          if (nativeTtsAvailable) invokeIgnored('tts_stop', {});
          break;
        case 'velto.tts.ping':
          onPing(ev);
          break;
        default:
          break;
      }
    } catch (_) { /* never into the page */ }
  });
})();

// Launcher scope guard: when the top-level page lands on the service's launcher entry page
// on the panel's origin, go back to this window's own panel.
(function () {
  'use strict';
  if (window.__VT_SCOPE_GUARD__) return;
  window.__VT_SCOPE_GUARD__ = true;

  const KEEP_PARAMS = ['auth', 'next', 'redirect', 'share', 'velto_sso', 'signin', 'login', 'ticket'];
  const LAUNCHER_PATHS = ['', '/', '/index.html', '/index.htm', '/home'];
  const EXCLUDED_PANEL = '/app/browser';
  const BOUNCE_KEY = 'velto.scope.bounce';
  const BOUNCE_WINDOW_MS = 15000;
  const BOUNCE_LIMIT = 3;
  const FALLBACK_KEY = 'vtb';
  const FALLBACK_LIMIT = 2;
  const URLCtor = URL;

  function isLauncherEntry(path) {
    return LAUNCHER_PATHS.indexOf(path) !== -1;
  }

  // URL.origin is "null" for every non-special scheme, so compare the parts themselves.
  function sameOrigin(a, b) {
    return a.protocol === b.protocol && a.hostname === b.hostname && a.port === b.port;
  }

  function parse(text) {
    try {
      return new URLCtor(text);
    } catch (_) {
      return null;
    }
  }

  function scopeTarget(start, here, referrer) {
    try {
      const s = parse(start);
      const h = parse(here);
      if (!s || !h) return '';
      if (!sameOrigin(s, h)) return '';
      const m = /^\/app\/([^/]+)/.exec(s.pathname);
      if (!m) return '';
      const panel = '/app/' + m[1];
      if (panel === EXCLUDED_PANEL) return '';
      if (h.pathname === panel || h.pathname.startsWith(panel + '/')) return '';
      for (let i = 0; i < KEEP_PARAMS.length; i++) {
        if (h.searchParams.has(KEEP_PARAMS[i])) return '';
      }
      if (isLauncherEntry(h.pathname)) return s.href;
      if (referrer) {
        const r = parse(referrer);
        if (r && sameOrigin(r, s) && isLauncherEntry(r.pathname)) return s.href;
      }
      return '';
    } catch (_) {
      return '';
    }
  }

  window.__vtScopeTarget = scopeTarget;

  function fallback(here, target) {
    const m = /[?&]vtb=(\d+)/.exec(here);
    const seen = m ? Number(m[1]) | 0 : 0;
    if (seen >= FALLBACK_LIMIT) return;
    const u = new URLCtor(target);
    u.searchParams.set(FALLBACK_KEY, String(seen + 1));
    window.location.replace(u.href);
  }

  try {
    if (window !== window.top) return;
    const start = window.__VT_PANEL_URL;
    if (typeof start !== 'string' || !start) return;
    const here = String(window.location.href);
    let referrer = '';
    try {
      referrer = document.referrer ? String(document.referrer) : '';
    } catch (_) {
      referrer = '';
    }
    const target = scopeTarget(start, here, referrer);
    if (!target) return;

    try {
      const storage = window.sessionStorage;
      const now = Date.now();
      let count = 0;
      const raw = storage.getItem(BOUNCE_KEY);
      if (raw) {
        const rec = JSON.parse(raw);
        if (rec && typeof rec === 'object' && typeof rec.t === 'number' &&
            now - rec.t < BOUNCE_WINDOW_MS && typeof rec.n === 'number') {
          count = rec.n | 0;
        }
      }
      if (count >= BOUNCE_LIMIT) return;
      storage.setItem(BOUNCE_KEY, JSON.stringify({ n: count + 1, t: now }));
    } catch (_) {
      fallback(here, target);
      return;
    }
    window.location.replace(target);
  } catch (_) { /* the guard never breaks the page */ }
})();
