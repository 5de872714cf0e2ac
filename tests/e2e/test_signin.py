#!/usr/bin/env python3
"""The start-time hand-off of the shared sign-in, and a sign-out made by another process while
the shell runs: real keyring, real HTTPS service, the real binary."""
import contextlib
import json
import os
import signal
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
import velto_e2e as e2e  # noqa: E402

P = e2e.PANEL_HOST
START = f"https://{P}/signin/panel.html?tag=start&x=a%20b#frag"
NEXT = "/signin/panel.html?tag=start&x=a%20b#frag"
OLD_TOKEN = "rt-old-0123456789abcdef"
NEW_TOKEN = "rt-new-0123456789+/=.~_"
ACCESS = "acc-new-1"
TICKET = "tk+/=0123456789abcdef"
HANDOFF_LINE = r"^\[velto-signin\] start: shared session \u2192 ticket hand-off$"
ELSEWHERE_LINE = (r"^\[velto-signin\] signed out elsewhere: clearing this app's cookies and"
                  r" showing the sign-in wall$")

REFRESH_OK = {"status": 200, "json": {"token": ACCESS, "refreshToken": NEW_TOKEN}}
TICKET_OK = {"status": 200, "json": {"ticket": TICKET}}
SESSION_PAGE = {"file": "signin/session.html"}


def strict(text):
    return urllib.parse.quote(text, safe="")


def env(**over):
    e = {"LANG": "en_US.UTF-8", "LC_ALL": None, "LANGUAGE": None, "LC_MESSAGES": None,
         "VELTO_SHARED_SIGNIN": None, "VELTO_SIGNIN_DIR": None}
    e.update(over)
    return e


def api_requests(since):
    return [r for r in e2e.requests()[since:] if r["path"].startswith("/api/")]


def lock_path():
    return os.path.join(e2e.signin_dir(), "device.lock")


def fresh(record=None, routes=None):
    """Empty keyring (or one record), no lock, the given routes; gives the request and report marks."""
    e2e.clear_secrets()
    if record is not None:
        e2e.store_secret(record)
    if os.path.exists(lock_path()):
        os.remove(lock_path())
    e2e.set_routes(routes or {})
    return len(e2e.requests()), e2e.report_count()


def test_handoff_then_signed_out_elsewhere():
    e2e.require_bin()
    t0 = int(time.time() * 1000)
    n_req, n_rep = fresh(e2e.record_json("u-77", OLD_TOKEN),
                         {"POST /api/auth/refresh": REFRESH_OK, "POST /api/sso/ticket": TICKET_OK,
                          "GET /api/sso/session": SESSION_PAGE})
    with e2e.Shell([START], env=env()) as shell:
        shell.wait_stderr(HANDOFF_LINE, 30)
        handoff = e2e.wait_report({"kind": "handoff"}, 30, n_rep, shell)
        e2e.check_eq(handoff["href"], f"https://{P}/api/sso/session?ticket={strict(TICKET)}&next={strict(NEXT)}",
                     "address the main window opened")
        e2e.check_eq((handoff["ticket"], handoff["next"]), (TICKET, NEXT), "ticket and next as the service reads them")
        load = e2e.wait_report({"kind": "signin-load", "tag": "start"}, 30, n_rep, shell)
        e2e.check_eq(load["href"], START, "where the hand-off led")
        e2e.check_eq(load["panel_url"], START, "__VT_PANEL_URL after a hand-off")
        e2e.check("sid=handoff" in load["cookie"], f"the hand-off's session cookie is missing: {load['cookie']!r}")

        reqs = api_requests(n_req)
        e2e.check_eq([(r["method"], r["path"]) for r in reqs],
                     [("POST", "/api/auth/refresh"), ("POST", "/api/sso/ticket"), ("GET", "/api/sso/session")],
                     "requests of the hand-off")
        refresh, ticket = reqs[0], reqs[1]
        e2e.check_eq(refresh["body"], json.dumps({"refreshToken": OLD_TOKEN}, separators=(",", ":")), "refresh body")
        e2e.check("authorization" not in refresh["headers"], "the refresh carried an Authorization header")
        e2e.check_eq(ticket["headers"].get("authorization"), f"Bearer {ACCESS}", "ticket request Authorization")
        e2e.check_eq(ticket["body"], '{"panel":"tarnovel-desktop"}', "ticket request body")
        for r in reqs[:2]:
            e2e.check_eq(r["headers"].get("user-agent"), "VeltoDesktop-Signin/0.1.0", "User-Agent")
            e2e.check_eq(r["headers"].get("content-type"), "application/json", "Content-Type")

        secrets = e2e.keyring_secrets()
        e2e.check_eq(len(secrets), 1, "keyring items after the hand-off")
        e2e.check(e2e.is_valid_record_text(secrets[0]), f"rotated record not in its written form: {secrets[0]!r}")
        rec = json.loads(secrets[0])
        e2e.check_eq((rec["user_id"], rec["refresh_token"]), ("u-77", NEW_TOKEN), "rotated record")
        e2e.check(t0 <= rec["updated_at"] <= int(time.time() * 1000), f"updated_at {rec['updated_at']} not now")
        e2e.check(not os.path.exists(lock_path()), "device.lock left after the hand-off")
        e2e.check(not any(token in line for line in shell.lines for token in (OLD_TOKEN, NEW_TOKEN, TICKET, ACCESS)),
                  "a token or ticket reached the log")

        # Another application signs out everywhere.
        n_req, n_rep, n_err = len(e2e.requests()), e2e.report_count(), len(shell.lines)
        rc, out, err = e2e.run_shell(["--velto-signout"])
        done = time.monotonic()
        e2e.check_eq((rc, out, err), (0, "shared sign-in: signed out (record removed)\n", ""), "--velto-signout")
        # Nothing but the watcher's next check can notice it here (no window manager, no focus
        # change). How soon that comes is the watcher's interval, pinned by its unit test.
        shell.wait_stderr(ELSEWHERE_LINE, e2e.WATCH_WAIT, n_err)
        print(f"  the watcher noticed the sign-out after {time.monotonic() - done:.2f}s", flush=True)
        back = e2e.wait_report({"kind": "signin-load", "tag": "start"}, 20, n_rep, shell)
        e2e.check_eq(back["href"], START, "where the watcher sent the main window")
        e2e.check_eq(back["cookie"], "", "cookies after the sign-out elsewhere")
        e2e.check_eq([(r["method"], r["path"]) for r in api_requests(n_req)], [("POST", "/api/auth/logout")],
                     "requests after the sign-out (the watcher must not hand off again)")
        e2e.check_eq(api_requests(n_req)[0]["body"],
                     json.dumps({"everywhere": True, "refreshToken": NEW_TOKEN}, separators=(",", ":")),
                     "logout body")
        e2e.check_eq(e2e.keyring_secrets(), [], "keyring after the sign-out")


def test_handoff_from_an_upper_case_start_address():
    """Typed as HTTPS://, the start address alone would show the local page; the hand-off
    address is https, so the panel opens, and the page still sees the address as typed."""
    e2e.require_bin()
    start = f"HTTPS://{P.upper()}/signin/panel.html?tag=upper"
    n_req, n_rep = fresh(e2e.record_json("u-77", OLD_TOKEN),
                         {"POST /api/auth/refresh": REFRESH_OK, "POST /api/sso/ticket": TICKET_OK,
                          "GET /api/sso/session": SESSION_PAGE})
    with e2e.Shell([start], env=env()) as shell:
        shell.wait_stderr(HANDOFF_LINE, 30)
        handoff = e2e.wait_report({"kind": "handoff"}, 30, n_rep, shell)
        e2e.check_eq(handoff["next"], "/signin/panel.html?tag=upper", "next")
        load = e2e.wait_report({"kind": "signin-load", "tag": "upper"}, 30, n_rep, shell)
        e2e.check_eq(load["panel_url"], start, "__VT_PANEL_URL")


def wait_keyring(pred, timeout, what):
    return e2e.wait_until(lambda: (lambda s: s if pred(s) else None)(e2e.keyring_secrets()), timeout, what, 0.1)


def test_handoff_failures_open_the_start_address():
    """Each failure logs its reason, leaves the keyring as the failure says and opens START."""
    e2e.require_bin()
    record = e2e.record_json("u-5", OLD_TOKEN)
    rows = [
        # name, reason, stored record, routes, what the API saw, keyring afterwards
        ("no record", "no-record", None, {"POST /api/auth/refresh": REFRESH_OK}, [], []),
        ("refresh 401", "refused", record, {"POST /api/auth/refresh": {"status": 401, "body": "no"}},
         ["/api/auth/refresh"], []),
        ("refresh unreachable", "offline", record, {"POST /api/auth/refresh": {"close": True}},
         ["/api/auth/refresh"], [record]),
        ("refresh 500", "offline", record, {"POST /api/auth/refresh": {"status": 500}},
         ["/api/auth/refresh"], [record]),
        ("ticket 403 after a rotation", "refused", record,
         {"POST /api/auth/refresh": REFRESH_OK, "POST /api/sso/ticket": {"status": 403, "delay": 1.5}},
         ["/api/auth/refresh", "/api/sso/ticket"], []),
        ("lock held by another process", "busy", record, {"POST /api/auth/refresh": REFRESH_OK}, [], [record]),
        ("keyring stopped", "no-vault", record, {"POST /api/auth/refresh": REFRESH_OK}, [], [record]),
    ]
    problems = []
    for name, reason, stored, routes, paths, after in rows:
        n_req, n_rep = fresh(stored, dict(routes, **{"GET /api/sso/session": SESSION_PAGE}))
        held = e2e.hold_device_lock(os.getppid()) if reason == "busy" else None
        if held:
            # A stamp from before the start: the watcher must take it as seen, lock or no lock.
            with open(os.path.join(e2e.signin_dir(), "signed-out-at"), "w") as f:
                f.write(f"{int(time.time() * 1000) - 60000}\n")
        stopped = reason == "no-vault"
        if stopped:
            os.kill(int(os.environ["VELTO_KEYRING_PID"]), signal.SIGSTOP)
        t0 = time.monotonic()
        try:
            with e2e.Shell([START], env=env()) as shell, contextlib.ExitStack() as later:
                if name.startswith("ticket 403"):
                    # The rotated record is in the keyring while the ticket request waits.
                    wait_keyring(lambda s: len(s) == 1 and NEW_TOKEN in s[0], 10, "the rotated record")
                line = shell.wait_stderr(r"^\[velto-signin\] start: ", 3 + e2e.LOAD_MARGIN if held else 30)
                took = time.monotonic() - t0
                # The hand-off has read the stamp by now: the watcher's checks come after.
                reads = later.enter_context(e2e.StampReads()) if held else None
                if stopped:
                    os.kill(int(os.environ["VELTO_KEYRING_PID"]), signal.SIGCONT)
                    stopped = False
                if line != f"[velto-signin] start: own sign-in ({reason})":
                    problems.append(f"{name}: logged {line!r}")
                load = e2e.wait_report({"kind": "signin-load", "tag": "start"}, 30, n_rep, shell)
                if load["href"] != START:
                    problems.append(f"{name}: the main window opened {load['href']!r}")
                got = [r["path"] for r in api_requests(n_req)]
                if got != paths:
                    problems.append(f"{name}: requests {got}, want {paths}")
                secrets = e2e.keyring_secrets()
                if secrets != after:
                    problems.append(f"{name}: keyring holds {secrets}, want {after}")
                if held is None and os.path.exists(lock_path()):
                    problems.append(f"{name}: device.lock left behind")
                if held:
                    # That it waits once and not twice is for the unit tests; this start counts
                    # its own start-up too, which a loaded machine stretches.
                    if not 2.9 <= took < 3 + e2e.LOAD_MARGIN:
                        problems.append(f"{name}: gave up after {took:.1f}s (lock time-out 3 s)")
                    reads.wait(2, what="two checks of the watcher")
                    if any("signed out elsewhere" in x for x in shell.lines):
                        problems.append(f"{name}: the watcher acted on the stamp present at start")
        finally:
            if stopped:
                os.kill(int(os.environ["VELTO_KEYRING_PID"]), signal.SIGCONT)
            if held and os.path.exists(held):
                os.remove(held)
    e2e.check(not problems, "\n  ".join(["hand-off failures:"] + problems))


def test_no_display_leaves_a_valid_record_and_no_lock():
    """The hand-off runs while the application is being made; a start that dies for want of a
    display (here while the refresh is still on its way) must not strand a record whose token
    the service has rotated, nor leave the lock taken, nor send the ticket request."""
    e2e.require_bin()
    problems = []
    for delay in (0, 0.6):
        n_req, _ = fresh(e2e.record_json("u-77", OLD_TOKEN),
                         {"POST /api/auth/refresh": dict(REFRESH_OK, delay=delay), "POST /api/sso/ticket": TICKET_OK})
        rc, out, err = e2e.run_shell([START], env=env(DISPLAY=None, WAYLAND_DISPLAY=None))
        time.sleep(delay + 0.3)  # a request the dead process left on its way would arrive by now
        if rc != -signal.SIGABRT:
            problems.append(f"delay {delay}: exit status {rc} (stderr {err!r})")
        if "[velto-signin]" in err:
            problems.append(f"delay {delay}: a sign-in line before any window: {err!r}")
        paths = [r["path"] for r in api_requests(n_req)]
        secrets = e2e.keyring_secrets()
        want = ([e2e.record_json("u-77", OLD_TOKEN)] if not paths else None)
        if paths not in ([], ["/api/auth/refresh"]):
            problems.append(f"delay {delay}: requests {paths}")
        elif want is not None and secrets != want:
            problems.append(f"delay {delay}: keyring {secrets}, want the untouched record")
        elif want is None and [json.loads(x)["refresh_token"] for x in secrets] != [NEW_TOKEN]:
            problems.append(f"delay {delay}: keyring {secrets} after the refresh, want the rotated record")
        if os.path.exists(lock_path()):
            problems.append(f"delay {delay}: device.lock left behind")
    e2e.check(not problems, "\n  ".join(["a start without a display:"] + problems))


e2e.run_tests(globals())
