#!/usr/bin/env python3
"""The command-line sign-in modes of the real binary: which arguments choose which mode, the one
line each writes, the exit status, and what they do to the keyring, the stamp and the service."""
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
import velto_e2e as e2e  # noqa: E402

P = e2e.PANEL_HOST
STATE, SIGNOUT = "--velto-signin-state", "--velto-signout"
TOKEN = "rt-cli-0123456789abcdef"
RECORD = e2e.record_json("u-3", TOKEN)
SIGNED_IN = "shared sign-in: signed in\n"
SIGNED_OUT = "shared sign-in: signed out\n"
REMOVED = "shared sign-in: signed out (record removed)\n"
NO_RECORD = "shared sign-in: signed out (no record)\n"
# A run that waited for a held lock takes at least this long; one that did not, however slow
# the machine, is what the checks below tell apart from it.
LOCK_TIMEOUT = 3


def run(args, argv0=None, env=None, timeout=30):
    """(status, stdout, stderr, seconds) of one run without a display."""
    e = dict(os.environ, VELTO_SHARED_SIGNIN="1")
    e.pop("DISPLAY", None)  # the modes need no window system
    e.update(env or {})
    t0 = time.monotonic()
    p = subprocess.run([argv0 or e2e.BIN] + list(args), executable=e2e.BIN, env=e, stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=timeout)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace"), \
        time.monotonic() - t0


def fresh(record=RECORD, routes=None):
    e2e.clear_secrets()
    if record is not None:
        e2e.store_secret(record)
    lock = os.path.join(e2e.signin_dir(), "device.lock")
    if os.path.exists(lock):
        os.remove(lock)
    e2e.set_routes(routes or {"POST /api/auth/logout": {"status": 204}})
    return len(e2e.requests())


def logouts(since):
    return [r["body"] for r in e2e.requests()[since:] if r["path"] == "/api/auth/logout"]


def test_flag_matching():
    """A flag counts only as a whole argument, anywhere, the program path included; the state flag
    wins. Each run starts with a record: state leaves it, sign-out removes it."""
    e2e.require_bin()
    cases = [  # arguments, program path (None: the binary's), mode
        ([STATE], None, "state"),
        ([SIGNOUT, STATE], None, "state"),
        ([STATE, SIGNOUT], None, "state"),
        (["x", STATE, "--velto-signout=1", STATE], None, "state"),
        ([], STATE, "state"),
        ([STATE], SIGNOUT, "state"),
        ([SIGNOUT], None, "signout"),
        ([f"https://{P}/app/x", SIGNOUT], None, "signout"),
        ([SIGNOUT, SIGNOUT], None, "signout"),
        ([], SIGNOUT, "signout"),
        (["--velto-signin-stat", SIGNOUT, "--VELTO-SIGNIN-STATE"], None, "signout"),
        ([SIGNOUT], None, "signout", {"VELTO_SHARED_SIGNIN": "0"}),
        ([STATE], None, "state", {"VELTO_SHARED_SIGNIN": "0"}),
    ]
    problems = []
    for case in cases:
        args, argv0, mode = case[:3]
        env = case[3] if len(case) > 3 else None
        n = fresh()
        rc, out, err, _ = run(args, argv0, env)
        want = (0, SIGNED_IN if mode == "state" else REMOVED, "")
        left = e2e.keyring_secrets()
        if (rc, out, err) != want:
            problems.append(f"{args} (path {argv0}, env {env}): got {(rc, out, err)!r}, want {want!r}")
        if left != ([RECORD] if mode == "state" else []):
            problems.append(f"{args} (path {argv0}): keyring afterwards {left}")
        if len(logouts(n)) != (0 if mode == "state" else 1):
            problems.append(f"{args} (path {argv0}): logout requests {logouts(n)}")
    e2e.check(not problems, "\n  ".join(["flag matching:"] + problems))


def test_near_misses_start_the_window():
    """Capitals, =value, a shortened flag or blanks around it: no mode, the window starts."""
    e2e.require_bin()
    fresh()
    near = [["--VELTO-SIGNOUT"], ["--velto-signout=1"], ["--velto-sign"], [" --velto-signout"],
            ["--velto-signout "], ["--Velto-Signin-State"], ["--velto-signin-state=yes"], ["x", "--velto-signin"]]
    env = {"VELTO_SHARED_SIGNIN": "0", "LANG": "en_US.UTF-8", "LC_ALL": None, "LANGUAGE": None}
    shells = [e2e.Shell(args, env=env) for args in near]
    try:
        for args, shell in zip(near, shells):
            shell.wait_stderr(r"^\[velto-signin\] start: off$", 30)
            e2e.check(shell.proc.poll() is None, f"{args}: the shell exited ({shell.proc.returncode})")
            e2e.check_eq(shell.out_lines, [], f"{args}: standard output")
    finally:
        for shell in shells:
            shell.stop()
    e2e.check_eq(e2e.keyring_secrets(), [RECORD], "keyring after the window starts")


def test_state_mode():
    e2e.require_bin()
    cases = [  # stored secret, line
        (RECORD, SIGNED_IN),
        (None, SIGNED_OUT),
        (e2e.record_json("u-3", "rt-fifteen-byte"), SIGNED_OUT),  # refresh token of 15 bytes
        ('{"v":2,"user_id":"u-3","refresh_token":"%s"}' % TOKEN, SIGNED_OUT),
        ("not json", SIGNED_OUT),
        ('[1,"u-3","%s"]' % TOKEN, SIGNED_IN),
    ]
    problems = []
    for secret, line in cases:
        n = fresh(secret)
        rc, out, err, _ = run([STATE])
        if (rc, out, err) != (0, line, ""):
            problems.append(f"{secret!r}: got {(rc, out, err)!r}")
        if e2e.keyring_secrets() != ([secret] if secret else []):
            problems.append(f"{secret!r}: the state mode changed the keyring")
        if [r for r in e2e.requests()[n:] if r["path"].startswith("/api/")]:
            problems.append(f"{secret!r}: the state mode sent a request")
    e2e.check(not problems, "\n  ".join(["state mode:"] + problems))
    e2e.check(not os.path.exists(os.path.join(e2e.signin_dir(), "device.lock")), "device.lock left")


def stamp_value():
    text = e2e.stamp_text()
    return int(text) if text is not None else None


def test_signout_mode():
    e2e.require_bin()
    # With a record: logged out everywhere at the service, removed, stamped.
    n = fresh()
    before = int(time.time() * 1000)
    rc, out, err, _ = run([SIGNOUT])
    e2e.check_eq((rc, out, err), (0, REMOVED, ""), "sign-out with a record")
    e2e.check_eq(logouts(n), [json.dumps({"everywhere": True, "refreshToken": TOKEN}, separators=(",", ":"))],
                 "logout request")
    e2e.check_eq(e2e.keyring_secrets(), [], "keyring after the sign-out")
    first = stamp_value()
    e2e.check(first is not None and before <= first <= int(time.time() * 1000) and e2e.stamp_text().endswith("\n"),
              f"stamp {e2e.stamp_text()!r}")
    e2e.check(not os.path.exists(os.path.join(e2e.signin_dir(), "device.lock")), "device.lock left")

    # Without a record: no request, yet a newer stamp tells the other apps.
    n = fresh(None)
    rc, out, err, _ = run([SIGNOUT])
    e2e.check_eq((rc, out, err), (0, NO_RECORD, ""), "sign-out without a record")
    e2e.check_eq(logouts(n), [], "logout requests without a record")
    e2e.check(stamp_value() > first, f"stamp {stamp_value()} not after {first}")

    # A record that is not valid: removed, but nothing to log out, and "no record".
    fresh("not json")
    rc, out, err, _ = run([SIGNOUT])
    e2e.check_eq((rc, out, err, e2e.keyring_secrets()), (0, NO_RECORD, "", []), "sign-out with an invalid record")

    # The service unreachable, or refusing: the sign-out still succeeds.
    for reply in ({"close": True}, {"status": 401}, {"status": 500}):
        n = fresh(routes={"POST /api/auth/logout": reply})
        rc, out, err, _ = run([SIGNOUT])
        e2e.check_eq((rc, out, err, e2e.keyring_secrets()), (0, REMOVED, "", []), f"sign-out, logout answered {reply}")
        e2e.check_eq(len(logouts(n)), 1, f"logout requests ({reply})")


def test_signout_while_another_app_holds_the_lock():
    e2e.require_bin()
    fresh()
    held = e2e.hold_device_lock(os.getppid())
    stamp = e2e.stamp_text()
    try:
        rc, out, err, took = run([SIGNOUT])
        e2e.check_eq((rc, out, err), (2, "", "shared sign-in: sign-out failed (busy)\n"), "sign-out, lock held")
        # Waiting once and not twice is the unit tests' to show; here start-up and load add to it.
        e2e.check(LOCK_TIMEOUT - 0.1 <= took < LOCK_TIMEOUT + e2e.LOAD_MARGIN,
                  f"gave up after {took:.2f}s (lock time-out 3 s)")
        e2e.check_eq(e2e.keyring_secrets(), [RECORD], "keyring after a busy sign-out")
        e2e.check_eq(e2e.stamp_text(), stamp, "stamp after a busy sign-out")
        # The state mode takes no lock.
        rc, out, err, took = run([STATE])
        e2e.check_eq((rc, out, err), (0, SIGNED_IN, ""), "state while the lock is held")
        e2e.check(took < LOCK_TIMEOUT - 0.1, f"state mode waited {took:.2f}s (for the lock?)")
        e2e.check(os.path.exists(held), "the other holder's lock was removed")
        # A holder that died more than 20 s ago: its lock is stale and taken over at once.
        old = time.time() - 30
        os.utime(held, (old, old))
        rc, out, err, took = run([SIGNOUT])
        e2e.check_eq((rc, out, err), (0, REMOVED, ""), "sign-out over a stale lock")
        e2e.check(took < LOCK_TIMEOUT - 0.1, f"sign-out over a stale lock took {took:.2f}s (waited for it?)")
        e2e.check(not os.path.exists(held), "device.lock left after taking over a stale one")
    finally:
        if os.path.exists(held):
            os.remove(held)


e2e.run_tests(globals())
