#!/usr/bin/env python3
# test-env: --openbox
# test-env wayland: --wayland
"""The command bridge end to end: who may call, what comes back, what gets no answer; panel
and app windows, under X11 and as a native Wayland client."""
import contextlib
import os
import shutil
import signal
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
import velto_e2e as e2e  # noqa: E402

P = e2e.PANEL_HOST
D = e2e.SERVICE_DOMAIN


def page(case, host=P, scheme="https", port="", **query):
    q = "&".join([f"case={case}"] + [f"{k}={v}" for k, v in query.items()])
    return f"{scheme}://{host}{port}/bridge/main.html?{q}"


def start(url):
    return e2e.Shell([url], env={"VELTO_SHARED_SIGNIN": "0", "LANG": "en_US.UTF-8", "LC_ALL": None,
                                 "LANGUAGE": None, "LC_MESSAGES": None})


def bridge_report(shell, since, case, timeout=40, **match):
    want = dict(kind="bridge", case=case, **match)
    return e2e.wait_report(want, timeout, since, shell)


def not_allowed(cmd):
    return {"err": f"Command {cmd} not allowed by ACL"}


def test_main_window_calls_and_refusals():
    e2e.require_bin()
    n = e2e.report_count()
    with start(page("calls")) as shell:
        r = bridge_report(shell, n, "calls")["results"]
        e2e.check(isinstance(r["tts_available"].get("ok"), bool), f"tts_available: {r['tts_available']}")
        e2e.check_eq(r["app_ready"], {"ok": None}, "velto_app_ready")
        e2e.check_eq(r["name"], {"ok": "Velto-hearthline"}, "plugin:app|name")
        e2e.check_eq(r["version"], {"ok": "1.0.0"}, "plugin:app|version")
        e2e.check_eq(r["identifier"], {"ok": "io.velto.desktop.hearthline"}, "plugin:app|identifier")
        e2e.check_eq(r["title"], {"ok": "Hearthline"}, "plugin:window|title")
        e2e.check_eq(r["is_visible"], {"ok": True}, "plugin:window|is_visible")
        e2e.check(isinstance(r["scale"].get("ok"), int), f"scale_factor: {r['scale']}")
        e2e.check_eq(r["webviews"], {"ok": [{"label": "main", "window_label": "main"}]}, "get_all_webviews")
        e2e.check_eq(r["tarnovel"], {"err": "Command tarnovel_devtools not found"}, "tarnovel_devtools")
        e2e.check_eq(r["misspelt"], not_allowed("tts_availabl"), "a name in no table")
        e2e.check_eq(r["core_close"], not_allowed("plugin:window|close"), "a core command outside the grants")
        e2e.check_eq(r["wrong_key"], {"pending": True}, "a call with a wrong key")
        e2e.check_eq(r["no_key"], {"pending": True}, "a call without a key")
        shell.wait_stderr(r"invoke key mismatch", e2e.LOAD_MARGIN)


def test_window_and_webview_groups_answer_on_the_calling_window():
    e2e.require_bin()
    n = e2e.report_count()
    with start(page("core")) as shell:
        r = bridge_report(shell, n, "core")["results"]
        errors = {k: v for k, v in r.items() if "ok" not in v}
        e2e.check_eq(errors, {}, "calls that did not answer with a value")
        v = {k: x["ok"] for k, x in r.items()}
        e2e.check_eq(v["window|title"], "Hearthline", "title")
        e2e.check_eq(v["window|get_all_windows"], ["main"], "get_all_windows")
        e2e.check_eq(v["window|activity_name"], None, "activity_name")
        e2e.check_eq(v["window|scene_identifier"], None, "scene_identifier")
        e2e.check(v["window|theme"] in ("light", "dark"), f"theme {v['window|theme']}")
        for k in ("is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
                  "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible"):
            e2e.check(isinstance(v["window|" + k], bool), f"{k}: {v['window|' + k]}")
        e2e.check_eq(v["window|is_visible"], True, "is_visible")
        e2e.check_eq(v["window|is_fullscreen"], False, "is_fullscreen")
        scale = v["window|scale_factor"]
        e2e.check(isinstance(scale, int) and scale >= 1, f"scale_factor {scale}")
        for k in ("window|inner_size", "window|outer_size", "webview|webview_size"):
            e2e.check(set(v[k]) == {"width", "height"} and v[k]["width"] > 0, f"{k}: {v[k]}")
        for k in ("window|inner_position", "window|outer_position", "window|cursor_position",
                  "webview|webview_position"):
            e2e.check_eq(set(v[k]), {"x", "y"}, k)
        e2e.check_eq(v["window|inner_size"], v["webview|webview_size"], "inner size and webview size")
        monitors = ["window|current_monitor", "window|monitor_from_point"]
        if e2e.WAYLAND:
            # GDK knows no primary monitor under Wayland.
            print("  wayland: primary_monitor answers", v["window|primary_monitor"], flush=True)
        else:
            monitors.append("window|primary_monitor")
        for k in monitors:
            e2e.check_eq(set(v[k]), {"name", "size", "position", "work_area", "scale_factor"}, k)
        e2e.check(isinstance(v["window|available_monitors"], list) and v["window|available_monitors"],
                  "available_monitors")
        e2e.check_eq(v["webview|get_all_webviews"], [{"label": "main", "window_label": "main"}], "get_all_webviews")
        was = v["window|is_maximized"]
        e2e.check_eq((v["toggle_on"], v["maximized_after_toggle"]), (None, not was), "the maximise toggle")
        e2e.check_eq((v["toggle_off"], v["maximized_after_second_toggle"]), (None, was), "toggled back")
        e2e.check_eq((v["devtools_on"], v["devtools_off"], v["after_devtools"]), (None, None, "Hearthline"),
                     "the developer-tools toggle")


def test_bad_payloads_are_answered():
    e2e.require_bin()
    n = e2e.report_count()
    with start(page("bad")) as shell:
        r = bridge_report(shell, n, "bad")["results"]
        cmd = "velto_open_window"
        missing = {"err": f"invalid args `url` for command `{cmd}`: command {cmd} missing required key url"}
        e2e.check_eq(r["not_object"], missing, "arguments that are a string")
        e2e.check_eq(r["array"], missing, "arguments that are an array")
        e2e.check_eq(r["missing"], missing, "no url")
        e2e.check_eq(r["wrong_type"], {"err": f"invalid args `url` for command `{cmd}`: invalid type: integer `5`, "
                                               "expected a string"}, "a number for url")
        e2e.check_eq(r["deep"], {"err": f"invalid args for command `{cmd}`: nested too deeply"}, "deep nesting")
        e2e.check_eq(r["many_keys"], {"err": f"invalid args for command `{cmd}`: too many keys in one object"},
                     "too many keys")
        e2e.check_eq(r["huge"], {"err": f"{cmd}: foreign host refused"}, "an 8 MiB address")
        e2e.check("err" in r["bigint"] and r["bigint"]["err"], f"a BigInt: {r['bigint']}")
        e2e.check_eq(r["bytes"], {"err": f"invalid args `url` for command `{cmd}`: the call carried raw bytes, "
                                          "not JSON arguments"}, "raw bytes")
        e2e.check_eq(r["extra_keys"], {"ok": None}, "tts_stop with keys it does not read")
        # A lone surrogate reads as U+FFFD, as the engine writes it in UTF-8.
        e2e.check_eq(r["lone_surrogate"], {"err": f"{cmd}: bad address"}, "a lone surrogate")


def test_panel_windows_by_label():
    """velto-game is refused everything, tts_available included; private-x may call."""
    e2e.require_bin()
    n = e2e.report_count()
    with start(page("panels")) as shell:
        r = bridge_report(shell, n, "panels")["results"]
        e2e.check_eq(r, {"game": {"ok": None}, "priv": {"ok": None}}, "velto_open_window answers")
        game = bridge_report(shell, n, "probe", tag="game")["results"]
        e2e.check_eq(game["tts_available"], not_allowed("tts_available"), "velto-game: tts_available")
        e2e.check_eq(game["name"], not_allowed("plugin:app|name"), "velto-game: a core command")
        priv = bridge_report(shell, n, "probe", tag="priv")["results"]
        e2e.check(isinstance(priv["tts_available"].get("ok"), bool), f"private-x: tts_available {priv}")
        e2e.check_eq(priv["name"], {"ok": "Velto-hearthline"}, "private-x: plugin:app|name")
        e2e.wait_until(lambda: len(shell.windows()) == 3, 15, "three windows")


def test_main_window_after_navigation():
    """The origin is decided at each call: leaving the admitted origins closes the bridge."""
    e2e.require_bin()
    cases = [
        ("plain http", page("probe", scheme="http", tag="http"), "http", False),
        ("another host", page("probe", host="other.example", tag="other"), "other", False),
        ("port 8443", page("probe", port=":8443", tag="port"), "port", False),
        ("the bare domain", page("probe", host=D, tag="bare"), "bare", False),
        ("a sub-domain", page("probe", host=f"deep.sub.{D}", tag="sub"), "sub", True),
    ]
    for what, target, tag, admitted in cases:
        n = e2e.report_count()
        with start(page("nav", to=target.replace("&", "%26").replace("?", "%3F"))) as shell:
            before = bridge_report(shell, n, "nav", step="before")["results"]
            e2e.check("ok" in before["tts_available"], f"{what}: before the navigation {before}")
            r = bridge_report(shell, n, "probe", tag=tag)["results"]
            if admitted:
                e2e.check("ok" in r["tts_available"], f"{what}: {r}")
            else:
                e2e.check_eq(r["tts_available"], not_allowed("tts_available"), f"{what}: tts_available")
                e2e.check_eq(r["name"], not_allowed("plugin:app|name"), f"{what}: plugin:app|name")


def test_a_call_during_a_navigation_is_judged_by_the_page_that_made_it():
    """A refused page that starts a navigation to an admitted one stays refused until that
    page has replaced it."""
    e2e.require_bin()
    e2e.set_routes({f"GET {P}/bridge/slow.html": {"delay": 3, "file": "bridge/main.html"}})
    try:
        n = e2e.report_count()
        slow = f"https://{P}/bridge/slow.html?case=probe&tag=arrived"
        race = page("race", host="other.example", panel=P, to=urllib.parse.quote(slow, safe=""))
        # The start address must be on the panel's host: start there, then go to the race page.
        with start(page("nav", to=urllib.parse.quote(race, safe=""))) as shell:
            r = bridge_report(shell, n, "race", step="before")["results"]
            e2e.check_eq(r["before"], not_allowed("plugin:app|name"), "before the navigation")
            arrived = bridge_report(shell, n, "probe", tag="arrived")["results"]
            e2e.check_eq(arrived["name"], {"ok": "Velto-hearthline"}, "the admitted page once it is there")
            raced = [x.get("tag") for x in e2e.reports()[n:] if str(x.get("tag")).startswith("raced")]
            e2e.check_eq(raced, [], "windows opened by calls made while the navigation was on its way")
            e2e.check_eq(len(shell.windows()), 1, "windows")
    finally:
        e2e.set_routes({})


def test_calls_that_race_a_navigation_are_judged_by_the_document_that_sent_them():
    """A page keeps calling while it navigates to the panel's host: the calls it sent before
    the navigation started, during it and after the next page committed are all its own. A
    page the table refuses opens no window; a page the table admits but that is not the panel
    is never the main panel. The page that arrives may call from its first script on."""
    e2e.require_bin()
    S = e2e.SECOND_HOST
    cases = [
        ("a refused page opening windows", "other.example", "velto_open_window", not_allowed("velto_open_window")),
        ("an admitted page asking for the main panel's ready", S, "velto_app_ready",
         {"err": "ready: not the application's own page"}),
    ]
    # The arriving page is a little slow, so that many calls are read while it is on its way.
    e2e.set_routes({f"GET {P}/bridge/slow.html": {"delay": 1, "file": "bridge/main.html"}})
    try:
        for what, host, cmd, refusal in cases:
            for round_ in range(3):
                n = e2e.report_count()
                marker = f"marker-{cmd}-{round_}"
                arrive = f"https://{P}/bridge/slow.html?case=landed&marker={marker}"
                flood = page("flood", host=host, panel=P, cmd=cmd, to=urllib.parse.quote(arrive, safe=""))
                with start(page("nav", to=urllib.parse.quote(flood, safe=""))) as shell:
                    before = bridge_report(shell, n, "flood", step="before")["results"]
                    e2e.check_eq(before["refusal"], refusal["err"], f"{what}: a call before the navigation")
                    landed = bridge_report(shell, n, "landed", timeout=90)["results"]
                    if landed["marker"] == {"ok": None}:
                        bridge_report(shell, n, "probe", tag=marker)
                    seen = e2e.reports()[n:]
                    granted = [r["n"] for r in seen if r.get("case") == "flood" and r.get("step") == "granted"]
                    raced = [r["tag"] for r in seen if str(r.get("tag")).startswith("raced-")]
                    e2e.check_eq((len(granted), len(raced)), (0, 0),
                                 f"{what}, round {round_}: calls granted {granted[:10]}, windows opened {raced[:10]}")
                    e2e.check_eq(landed, {"name": {"ok": "Velto-hearthline"}, "app_ready": {"ok": None},
                                          "marker": {"ok": None}}, f"{what}: the calls of the page that arrived")
                    e2e.check_eq(len(shell.windows()), 2, f"{what}: windows (main and marker)")
    finally:
        e2e.set_routes({})


def test_open_window_twice_brings_it_forward():
    e2e.require_bin()
    n = e2e.report_count()
    with start(page("twice")) as shell:
        main_wid = shell.wait_window()
        bridge_report(shell, n, "twice", step=1)
        bridge_report(shell, n, "probe", tag="twin")
        wins = e2e.wait_until(lambda: len(shell.windows()) == 2 and shell.windows(), 15, "two windows")
        twin = [w for w in wins if w != main_wid]
        e2e.check_eq(len(twin), 1, "the panel window")
        e2e.activate(main_wid)
        e2e.add_page("bridge-go/twice.txt", "go")
        r = bridge_report(shell, n, "twice", step=2)["results"]
        e2e.check_eq(r["second"], {"ok": None}, "second velto_open_window")
        if e2e.WAYLAND:
            # weston 10 offers no activation protocol: a Wayland client cannot raise or focus
            # its own window, so only that the call opened and navigated nothing is checked.
            print("  wayland: a client cannot bring its window forward; that is not checked", flush=True)
            time.sleep(1)
        else:
            e2e.wait_until(lambda: e2e.xdotool("getactivewindow").strip() == str(twin[0]), 10,
                           "the panel window brought forward")
        e2e.check_eq(len(shell.windows()), 2, "windows after the second call")
        e2e.check(not any(r.get("tag") == "twin2" for r in e2e.reports()[n:]),
                  "the existing window was navigated")
        e2e.check_eq(sum(1 for r in e2e.reports()[n:] if r.get("tag") == "twin"), 1, "loads of the panel window")


def test_open_app_window_starts_a_second_process():
    e2e.require_bin()
    n = e2e.report_count()
    with start(page("appwin", url=f"HTTPS://{P.upper()}")) as shell:
        r = bridge_report(shell, n, "appwin")["results"]
        e2e.check_eq(r["open"], {"ok": None}, "velto_open_app_window")

        def second():
            for pid in e2e.descendants(shell.pid):
                try:
                    with open(f"/proc/{pid}/cmdline", "rb") as f:
                        argv = f.read().split(b"\0")[:-1]
                except OSError:
                    continue
                if argv and os.path.basename(argv[0].decode()) == os.path.basename(e2e.BIN):
                    return pid, [a.decode() for a in argv[1:]]
            return None
        pid, argv = e2e.wait_until(second, 10, "a second shell process")
        e2e.check_eq(argv, [f"https://{P}/"], "arguments of the second process")
        e2e.wait_until(lambda: e2e.windows_of_pid(pid), 30, "a window of the second process")
        e2e.check_eq(len(shell.windows()), 1, "windows of the first process")

        # When the second instance ends, the first reaps it: no zombie stays behind.
        os.kill(pid, signal.SIGTERM)

        # A zombie keeps its /proc entry until its parent waits for it.
        e2e.wait_until(lambda: not os.path.exists(f"/proc/{pid}"), 10, "the ended second process reaped")



def test_speech_messages_reach_the_speech_commands():
    """Ping, pong and speak through the desktop bridge in a real window, with a stand-in
    spd-say that records what it was asked to say."""
    e2e.require_bin()
    tools = tempfile.mkdtemp(prefix="velto-spd-")
    log = os.path.join(tools, "said")
    with open(os.path.join(tools, "spd-say"), "w") as f:
        f.write(f'#!/bin/sh\nfor a in "$@"; do printf "%s\\n" "$a"; done >> {log}\necho --- >> {log}\n')
    os.chmod(os.path.join(tools, "spd-say"), 0o755)
    n = e2e.report_count()
    shell = e2e.Shell([page("speech", open="game")], env={"VELTO_SHARED_SIGNIN": "0",
                                             "PATH": tools + os.pathsep + os.environ.get("PATH", "")})
    with shell, contextlib.ExitStack() as cleanup:
        cleanup.callback(shutil.rmtree, tools, True)
        r = bridge_report(shell, n, "speech")["results"]
        e2e.check_eq(r, {"first_pong": True, "second_pong": True}, "pongs")

        def spoken():
            try:
                with open(log) as f:
                    calls = [c.strip("\n").split("\n") for c in f.read().split("---\n") if c.strip()]
            except OSError:
                return None
            return [c for c in calls if "--" in c] or None
        said = e2e.wait_until(spoken, 10, "spd-say asked to speak")
        e2e.check_eq(len(said), 1, "speak calls")
        # Cut to 400 units first (the three y are beyond), then trimmed.
        text = "".join(said[0][said[0].index("--") + 1:])
        e2e.check_eq((len(text), set(text)), (398, {"x"}), "length and letters of the spoken text")
        e2e.check("-l" in said[0] and said[0][said[0].index("-l") + 1] == "en", f"language: {said[0]}")

        # velto-game may call nothing: tts_available is refused, so no pong and no speech.
        game = bridge_report(shell, n, "speech", tag="game")["results"]
        e2e.check_eq(game, {"first_pong": False, "second_pong": False}, "pongs in velto-game")
        e2e.check_eq(len(spoken()), 1, "speak calls after velto-game's speak")


def test_scope_guard_brings_the_launcher_back_to_the_panel():
    """The top page landing on "/" of the panel's origin goes back to the start address; the
    fourth bounce within 15 s is refused (the record lives in the window's session storage)."""
    e2e.require_bin()
    start_url = f"https://{P}/app/hearthline?standalone=1&guard=1"
    gets = lambda path: [x for x in e2e.requests()[m:] if x["method"] == "GET" and x["path"] == path]  # noqa: E731
    e2e.set_routes({"GET /app/hearthline": [{"status": 302, "headers": {"Location": "/"}}, {"file": "app/hearthline"}]})
    try:
        m = len(e2e.requests())
        n = e2e.report_count()
        with start(start_url) as shell:
            rep = e2e.wait_report(lambda x: x.get("kind") == "load" and x.get("page") == "panel", 40, n, shell)
            e2e.check_eq(rep["href"], start_url, "the panel after the bounce")
            e2e.check_eq(len(gets("/")), 1, "launcher loads")

        e2e.set_routes({"GET /app/hearthline": {"status": 302, "headers": {"Location": "/"}}})
        m = len(e2e.requests())
        with start(start_url) as shell:
            e2e.wait_until(lambda: len(gets("/")) >= 4, 30, "four landings on the launcher")
            time.sleep(2)
            e2e.check_eq(len(gets("/app/hearthline")), 4, "the start address and three bounces")
            e2e.check_eq(len(gets("/")), 4, "landings on the launcher")
    finally:
        e2e.set_routes({})

e2e.run_tests(globals())
