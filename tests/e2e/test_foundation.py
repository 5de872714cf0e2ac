#!/usr/bin/env python3
# test-env: --openbox
"""The real shell: start address, window title and state, page globals, cookies on disk."""
import glob
import importlib.util
import json
import os
import re
import shutil
import signal
import sqlite3
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
import velto_e2e as e2e  # noqa: E402

P = e2e.PANEL_HOST
PANEL_URL = e2e.PANEL_URL
EN, FA = "Hearthline", "هرثلاین"
LOCALE_VARS = ("LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE")
DATA_DIR_NAME = "io.velto.desktop.hearthline"


def shell_env(**over):
    env = {k: None for k in LOCALE_VARS}
    env.update({"LANG": "en_US.UTF-8", "VELTO_SHARED_SIGNIN": "0",
                "WEBKIT_DISABLE_DMABUF_RENDERER": None, "WEBKIT_DISABLE_COMPOSITING_MODE": None})
    env.update(over)
    return env


def start(args=(), **env):
    """Starts the shell; returns (shell, first load report, index the report search began at)."""
    n = e2e.report_count()
    shell = e2e.Shell(list(args), env=shell_env(**env))
    return shell, n


def load_report(shell, since, pred=None, timeout=40):
    want = {"kind": "load"}
    return e2e.wait_report(lambda r: e2e.matches(r, want) and (pred is None or pred(r)), timeout,
                           since, shell)


def wait_maximized(wid, timeout=15):
    e2e.wait_until(lambda: e2e.is_maximized(wid), timeout,
                   f"window {wid} maximised (state {e2e.window_state(wid)})", 0.1)


def web_children_env(shell):
    """Environment of the shell's WebKit helper processes (inherited from the shell after start)."""
    envs = []
    for pid in e2e.descendants(shell.pid):
        name = e2e.process_name(pid) or ""
        if name.startswith("WebKit"):
            env = e2e.process_env(pid)
            if env is not None:
                envs.append(env)
    return envs


def test_default_start_opens_panel_maximised():
    e2e.require_bin()
    with start()[0] as shell:
        rep = load_report(shell, 0)
        e2e.check_eq(rep["href"], PANEL_URL, "address the main window opened")
        e2e.check_eq(rep["panel_url"], PANEL_URL, "__VT_PANEL_URL")
        e2e.check_eq(rep["boot_lang"], "en", "__VT_BOOT_LANG")
        e2e.check_eq(rep["invoke"], "function", "typeof window.__SHELL__.core.invoke")
        wid = shell.wait_window()
        e2e.check_eq(e2e.window_title(wid), EN, "window title")
        wait_maximized(wid)
        x, y, w, h = e2e.geometry(wid)
        e2e.check_eq(w, e2e.root_size()[0], "maximised width")
        e2e.check(e2e.is_decorated(wid), "the main window has no decorations")
        ext = e2e.frame_extents(wid)
        e2e.check(ext is not None and ext[2] > 0, f"no title bar drawn (frame extents {ext})")
        e2e.check_eq(e2e.size_hints(wid).get("min"), (480, 360), "minimum size")
        e2e.check("max" not in e2e.size_hints(wid), "the main window has a maximum size")
        e2e.check(not e2e.is_fullscreen(wid), "the main window is full screen")
        e2e.check_eq(len(shell.windows()), 1, "visible windows of the shell")
        shell.wait_stderr(r"^\[velto-signin\] start: off$", 10)
        # The page has painted once the load report arrived; the compositor may take a moment.
        shot = e2e.screenshot("main-window", wid)
        e2e.wait_until(lambda: e2e.image_stddev(e2e.screenshot("main-window", wid)) > 0.02, e2e.LOAD_MARGIN,
                       f"the window to show the page, not a blank ({shot})", 0.5)
        e2e.screenshot("main-screen")
        envs = web_children_env(shell)
        e2e.check(envs, "no WebKit helper process found")
        for env in envs:
            e2e.check_eq((env.get("WEBKIT_DISABLE_DMABUF_RENDERER"), env.get("WEBKIT_DISABLE_COMPOSITING_MODE")),
                         ("1", "1"), "WebKit defaults set when unset")
        # Only the main frame is the panel's: one load, no extra navigation.
        n_panel = [r for r in e2e.requests() if r["path"] == "/app/hearthline" and r["method"] == "GET"]
        e2e.check_eq(len(n_panel), 1, "GET requests for the panel page")


def test_main_window_restores_to_its_default_size():
    e2e.require_bin()
    shell, n = start([f"https://{P}/invoke.html?cmd=plugin:window%7Cinternal_toggle_maximize"])
    with shell:
        wid = shell.wait_window()
        rep = e2e.wait_report({"kind": "invoke"}, 40, n, shell)
        e2e.check_eq(rep["results"][0]["ok"], True, f"toggle maximise answered {rep['results']}")
        e2e.wait_until(lambda: not e2e.is_maximized(wid), 10, "the main window restored", 0.1)
        e2e.wait_until(lambda: e2e.geometry(wid)[2:] == (1280, 800), 10,
                       f"restored inner size 1280x800 (now {e2e.geometry(wid)[2:]})", 0.1)


def wm_icon_first_image(wid):
    """(width, height, ARGB pixels) of the first image in the window's _NET_WM_ICON, or None."""
    rc, out = e2e._run(["xprop", "-id", str(wid), "-f", "_NET_WM_ICON", "32c", " = $0+\n", "_NET_WM_ICON"])
    m = re.search(r"= (.*)$", out.strip()) if rc == 0 else None
    if not m:
        return None
    vals = [int(v) for v in m.group(1).split(",")]
    w, h = vals[0], vals[1]
    return w, h, vals[2:2 + w * h]


def png_argb(path):
    found = importlib.util.spec_from_file_location("embed", os.path.join(e2e.SOURCE_DIR, "context", "tools", "embed.py"))
    embed = importlib.util.module_from_spec(found)
    found.loader.exec_module(embed)
    w, h, rgba = embed.decode_png_rgba(open(path, "rb").read())
    return w, h, [(rgba[i + 3] << 24) | (rgba[i] << 16) | (rgba[i + 1] << 8) | rgba[i + 2]
                  for i in range(0, len(rgba), 4)]


def test_main_window_carries_the_default_icon():
    e2e.require_bin()
    want = png_argb(os.path.join(e2e.SOURCE_DIR, "desktop-icons", "32x32.png"))
    with start()[0] as shell:
        wid = shell.wait_window()
        e2e.wait_until(lambda: wm_icon_first_image(wid) is not None, 10, "an icon on the main window", 0.1)
        got = wm_icon_first_image(wid)
        e2e.check_eq(got[:2], (32, 32), "icon size")
        diff = [i for i in range(32 * 32) if got[2][i] != want[2][i]]
        e2e.check(not diff, f"{len(diff)} icon pixels differ from 32x32.png, first at {diff[:1]}: "
                            f"{[hex(got[2][i]) for i in diff[:3]]} vs {[hex(want[2][i]) for i in diff[:3]]}")


def test_permission_policy_follows_the_start_address_not_the_handoff():
    """After a hand-off the main window shows an https address either way; the policy comes
    from the start address as typed, so an upper-case scheme gets none and WebKit refuses."""
    e2e.require_bin()
    testkey = os.path.join(e2e.BUILD_DIR, "velto-hearthline-testkey")
    if not os.access(testkey, os.X_OK):
        raise e2e.Skip(f"{testkey} is not built")
    routes = {"POST /api/auth/refresh": {"status": 200, "json": {"token": "acc-1", "refreshToken": "rt-new-0123456789abcdef"}},
              "POST /api/sso/ticket": {"status": 200, "json": {"ticket": "tk-0123456789abcdef"}},
              "GET /api/sso/session": {"file": "signin/session.html"}}
    problems = []
    try:
        for scheme, want in (("https", "stream"), ("HTTPS", "NotAllowedError")):
            e2e.clear_secrets()
            e2e.store_secret(e2e.record_json("u-9", "rt-old-0123456789abcdef"))
            e2e.set_routes(routes)
            d = f"policy-{scheme}-{os.getpid()}"
            n = e2e.report_count()
            shell = e2e.Shell([f"{scheme}://{P}/window/index.html?steps={d}"], binary=testkey,
                              env=shell_env(VELTO_SHARED_SIGNIN=None, VELTO_SIGNIN_DIR=None))
            with shell:
                shell.wait_stderr(r"^\[velto-signin\] start: shared session \u2192 ticket hand-off$", 30)
                e2e.wait_report({"kind": "handoff"}, 30, n, shell)
                e2e.add_page(f"{d}/0.json", json.dumps({"user_media": True}))
                rep = e2e.wait_report(lambda r: r.get("kind") == "step" and r.get("n") == 0
                                      and f"steps={d}" in r.get("href", ""), 30, n, shell)
                if rep["user_media"] != want:
                    problems.append(f"{scheme}: camera and microphone answered {rep['user_media']!r}, want {want!r}")
    finally:
        e2e.clear_secrets()
        e2e.set_routes({})
    e2e.check(not problems, "\n  ".join(["permission policy after a hand-off:"] + problems))


KEYS_PAGE = """<!doctype html><meta charset="utf-8"><title>keys</title><body>
<script>
  const report = (x) => fetch("/__report", { method: "POST", body: JSON.stringify(x) });
  document.addEventListener("keydown", (e) => report({ kind: "key", key: e.key }));
  report({ kind: "keys-ready" });
</script>"""


def test_main_webview_has_the_keyboard_focus():
    e2e.require_bin()
    e2e.add_page("app/keys", KEYS_PAGE)
    shell, n = start([f"https://{P}/app/keys"])
    with shell:
        e2e.wait_report({"kind": "keys-ready"}, 40, n, shell)
        wid = shell.wait_window()
        wait_maximized(wid)
        e2e.wait_until(lambda: e2e.xdotool("getactivewindow").strip() == str(wid), 10, "the main window active", 0.1)
        # Typed at the display, not sent to a window: it reaches the page only through the focus.
        e2e.xdotool("key", "--clearmodifiers", "q")
        e2e.check_eq(e2e.wait_report({"kind": "key"}, 10, n, shell)["key"], "q", "key the page saw")


def test_no_display_is_a_fatal_start_up_error():
    e2e.require_bin()
    rc, out, err = e2e.run_shell([], env=shell_env(DISPLAY=None, WAYLAND_DISPLAY=None))
    e2e.check_eq(rc, -signal.SIGABRT, f"exit status without a display (stderr {err!r})")
    e2e.check_eq(out, "", "standard output")
    e2e.check(re.search(r"^error while running velto desktop shell: \S", err, re.M),
              f"no start-up diagnostic on standard error: {err!r}")


def test_locale_decides_title_and_boot_language():
    e2e.require_bin()
    cases = [  # env, title, boot language
        ({"LANG": "fa_IR.UTF-8"}, FA, "fa"),
        ({"LANG": "en_US.UTF-8", "LANGUAGE": "fa"}, FA, "en"),
        ({"LANG": "fa_IR.UTF-8", "LANGUAGE": "en:fa"}, EN, "fa"),
        ({"LANG": "C.UTF-8", "LANGUAGE": "fa"}, EN, ""),
        ({"LC_ALL": "  ", "LANG": "fa_IR"}, FA, "  "),
        ({"LANG": "pes_IR"}, FA, ""),
        ({"LANG": None, "LANGUAGE": "fa"}, EN, ""),
        ({"LANG": "Ñ_ES"}, EN, "ñ"),
    ]
    problems = []
    for env, title, boot in cases:
        # Present variables keep their values, also the empty text and 0.
        extra = {"WEBKIT_DISABLE_DMABUF_RENDERER": "", "WEBKIT_DISABLE_COMPOSITING_MODE": "0"}
        shell, n = start(**env, **extra)
        with shell:
            rep = load_report(shell, n)
            wid = shell.wait_window()
            got = (e2e.window_title(wid), rep["boot_lang"], rep["panel_url"])
            if got != (title, boot, PANEL_URL):
                problems.append(f"{env}: got title/boot/panel {got!r}, want {(title, boot, PANEL_URL)!r}")
            for wenv in web_children_env(shell):
                kept = (wenv.get("WEBKIT_DISABLE_DMABUF_RENDERER"), wenv.get("WEBKIT_DISABLE_COMPOSITING_MODE"))
                if kept != ("", "0"):
                    problems.append(f"{env}: WebKit variables changed to {kept!r}")
                    break
            if env == {"LANG": "fa_IR.UTF-8"}:
                time.sleep(0.5)
                e2e.screenshot("main-screen-fa")
    e2e.check(not problems, "\n  ".join(["locale cases:"] + problems))


def test_start_address_on_panel_host_is_taken():
    e2e.require_bin()
    probe = open(os.path.join(e2e.SOURCE_DIR, "tests", "e2e", "site", "probe.html"), encoding="utf-8").read()
    for page in ("app/other/deep", "app/q", "app/port", "app/case"):
        e2e.add_page(page, probe)
    cases = [  # typed argument, path the window opened, query it carried
        (f"https://{P}/app/other/deep?x=1&y=two#frag", "/app/other/deep", "?x=1&y=two"),
        (f"https://{P}:8443/app/port?p=8443", "/app/port", "?p=8443"),
        (f"https://{P.upper()}/app/case?Up=1", "/app/case", "?Up=1"),
        (f'https://{P}/app/q?a="b"\\c&t=ü&ls=\u2028&nb=\u00a0&zw=\u200d', "/app/q", None),
    ]
    problems = []
    for arg, path, query in cases:
        shell, n = start([arg, f"https://{P}/app/hearthline?second=1"])
        with shell:
            rep = load_report(shell, n)
            if rep["panel_url"] != arg:
                problems.append(f"{arg!r}: __VT_PANEL_URL {rep['panel_url']!r}")
            got_path = rep["href"].split("://", 1)[1].split("/", 1)[1]
            if not ("/" + got_path).startswith(path) or (query and query not in rep["href"]):
                problems.append(f"{arg!r}: opened {rep['href']!r}")
            if rep["page"] != "probe":
                problems.append(f"{arg!r}: page {rep['page']!r} reported")
    e2e.check(not problems, "\n  ".join(["accepted start addresses:"] + problems))


def test_other_start_addresses_fall_back_to_panel_url():
    e2e.require_bin()
    cases = [
        [f"http://{P}/app/refused-http"],
        ["https://other.example/app/refused-other"],
        [f"https://a.{P}/app/refused-sub"],
        [f"https://evil{e2e.SERVICE_DOMAIN}/app/refused-evil"],
        ["not an address"],
        ["", f"https://{P}/app/refused-second"],
        # Not UTF-8: neither a start address nor a flag.
        [f"https://{P}/app/refused-bytes".encode() + b"\xff"],
        [b"--velto-signout\xff"],
    ]
    problems = []
    for args in cases:
        shell, n = start(args)
        with shell:
            rep = load_report(shell, n)
            if (rep["href"], rep["panel_url"]) != (PANEL_URL, PANEL_URL):
                problems.append(f"{args!r}: opened {rep['href']!r}, __VT_PANEL_URL {rep['panel_url']!r}")
    asked = sorted({r["path"] for r in e2e.requests() if r["path"].startswith("/app/refused")})
    e2e.check(not asked, f"refused addresses were requested: {asked}")
    e2e.check(not problems, "\n  ".join(["refused start addresses:"] + problems))


def test_non_http_start_address_shows_local_page():
    e2e.require_bin()
    for arg, name in ((f"HTTPS://{P}/app/hearthline?upper=1", "upper"),
                      (f" https://{P}/app/hearthline?blank=1", "blank")):
        shell, n = start([arg])
        with shell:
            wid = shell.wait_window()
            e2e.check_eq(e2e.window_title(wid), EN, f"{name}: window title")
            wait_maximized(wid)
            # The local page is empty: give a remote load every chance to show up, then look.
            time.sleep(3)
            asked = [r for r in e2e.requests() if name + "=1" in r.get("query", "")]
            e2e.check(not asked, f"{arg!r}: the service was asked for it: {asked}")
            e2e.check_eq(e2e.reports()[n:], [], f"{arg!r}: a page reported")
            shot = e2e.screenshot(f"local-page-{name}", wid)
            e2e.check(e2e.image_stddev(shot) < 0.01, f"{arg!r}: the window is not an empty page ({shot})")
            e2e.check(shell.proc.poll() is None, f"{arg!r}: the shell exited: {shell.stderr_text()}")


def cookie_rows(data_root):
    rows = []
    for db in glob.glob(os.path.join(data_root, DATA_DIR_NAME, "**", "cookies.sqlite"), recursive=True):
        con = sqlite3.connect(f"file:{db}?mode=ro", uri=True)
        try:
            for table in [t for (t,) in con.execute("SELECT name FROM sqlite_master WHERE type='table'")]:
                cols = [c[1] for c in con.execute(f"PRAGMA table_info({table})")]
                if "name" in cols and "value" in cols:
                    rows += con.execute(f"SELECT name, value FROM {table}").fetchall()
        finally:
            con.close()
    return rows


def close_and_wait(shell):
    wid = shell.wait_window()
    shell.close_window(wid)
    rc = shell.wait_exit(20)
    e2e.check_eq(rc, 0, "exit status after closing the last window")


def test_cookies_persist_in_data_directory():
    e2e.require_bin()
    data = os.environ["XDG_DATA_HOME"]
    url = f"https://{P}/cookie.html?v=1"
    shell, n = start([url])
    with shell:
        rep = load_report(shell, n)
        e2e.check("vt_e2e=kept-1" in rep["cookie_after"], f"the page could not set its cookie: {rep}")
        close_and_wait(shell)
    rows = cookie_rows(data)
    e2e.check(("vt_e2e", "kept-1") in rows,
              f"cookie not in {data}/{DATA_DIR_NAME} (found {rows}; files "
              f"{glob.glob(os.path.join(data, '**'), recursive=True)[:30]})")
    # The next start sees it: the sign-in of the panel survives a restart.
    shell, n = start([f"https://{P}/cookie.html?v=2"])
    with shell:
        rep = load_report(shell, n)
        e2e.check("vt_e2e=kept-1" in rep["cookie_before"], f"the cookie did not survive a restart: {rep}")
        close_and_wait(shell)

    # A relative, empty or unset XDG_DATA_HOME is not used: the data goes under HOME/.local/share.
    for i, xdg in enumerate(("relative/data", "", None), start=3):
        home = os.path.join(e2e.TEST_DIR, f"home-{i}")
        os.makedirs(home, exist_ok=True)
        shell, n = start([f"https://{P}/cookie.html?v={i}"], HOME=home, XDG_DATA_HOME=xdg)
        with shell:
            load_report(shell, n)
            close_and_wait(shell)
        e2e.check(("vt_e2e", f"kept-{i}") in cookie_rows(os.path.join(home, ".local", "share")),
                  f"cookie not under HOME/.local/share with XDG_DATA_HOME {xdg!r}")
    e2e.check(not os.path.exists(os.path.join(e2e.TEST_DIR, "relative")), "relative XDG_DATA_HOME was used")


def test_page_scripts_in_top_frame_only():
    e2e.require_bin()
    shell, n = start([f"https://{P}/frames.html"])
    with shell:
        top = load_report(shell, n, lambda r: r["page"] == "frames-top")
        e2e.check_eq((top["panel_url"], top["invoke"]), (f"https://{P}/frames.html", "function"), "top frame")
        for which in ("same", "cross"):
            rep = load_report(shell, n, lambda r, w=which: r["href"].endswith("frame=" + w))
            e2e.check_eq((rep["panel_url"], rep["has_boot_lang"], rep["invoke"]), (None, False, "undefined"),
                         f"{which}-origin frame sees the shell's page globals")


def test_framework_reports_application_info():
    e2e.require_bin()
    cmds = ["plugin:app|name", "plugin:app|version", "plugin:app|identifier"]
    query = "&".join("cmd=" + c.replace("|", "%7C") for c in cmds)
    shell, n = start([f"https://{P}/invoke.html?{query}"])
    with shell:
        rep = e2e.wait_report({"kind": "invoke"}, 40, n, shell)
        got = [(r["cmd"], r.get("value") if r["ok"] else "error: " + r["error"]) for r in rep["results"]]
        e2e.check_eq(got, [(cmds[0], "Velto-hearthline"), (cmds[1], "1.0.0"), (cmds[2], DATA_DIR_NAME)],
                     "application name, version and identifier")


def test_second_process_has_own_window_and_shares_data():
    e2e.require_bin()
    data = os.environ["XDG_DATA_HOME"]
    first, n1 = start([f"https://{P}/cookie.html?v=first"])
    with first:
        load_report(first, n1)
        wid1 = first.wait_window()
        # The cookie is on disk before the second process starts.
        e2e.wait_until(lambda: ("vt_e2e", "kept-first") in cookie_rows(data), 20, "the first process's cookie on disk")
        second, n2 = start([f"https://{P}/cookie.html?v=second"])
        with second:
            rep = load_report(second, n2)
            wid2 = second.wait_window()
            e2e.check(wid1 != wid2 and first.proc.poll() is None, "the second start did not get a window of its own")
            e2e.check("vt_e2e=kept-first" in rep["cookie_before"],
                      f"the second process does not see the first one's data: {rep}")


def test_shared_signin_on_without_record_still_opens_panel():
    e2e.require_bin()
    shell, n = start(VELTO_SHARED_SIGNIN=None)
    with shell:
        rep = load_report(shell, n)
        e2e.check_eq((rep["href"], rep["panel_url"]), (PANEL_URL, PANEL_URL), "opened address, __VT_PANEL_URL")


if __name__ == "__main__":
    e2e.require_env()
    e2e.run_tests(globals())
