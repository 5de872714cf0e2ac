// Reports what the page sees of the shell to the test (POST /__report on the page's own origin).
(function () {
  function value(name) { return name in window ? window[name] : null; }
  var shell = window.__SHELL__;
  var report = {
    kind: "load",
    page: (document.currentScript && document.currentScript.dataset.page) || location.pathname,
    href: location.href,
    origin: location.origin,
    panel_url: value("__VT_PANEL_URL"),
    has_boot_lang: "__VT_BOOT_LANG" in window,
    boot_lang: value("__VT_BOOT_LANG"),
    invoke: typeof (shell && shell.core && shell.core.invoke),
    desktop: window.__VELTO_DESKTOP__ === true,
    cookie: document.cookie,
    lang: document.documentElement.lang,
  };
  window.__probeReport = function (extra) {
    var body = Object.assign({}, report, extra || {});
    return fetch("/__report", { method: "POST", headers: { "Content-Type": "application/json" },
                                body: JSON.stringify(body) });
  };
  if (!(document.currentScript && document.currentScript.dataset.manual)) window.__probeReport();
})();
