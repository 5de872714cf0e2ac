#!/usr/bin/env python3
# test-env: --no-keyring
"""The sign-in modes, and the start-time hand-off, when the keyring cannot be reached: a
session bus without a Secret Service here (test_cli_no_bus.py: no bus at all)."""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
import velto_e2e as e2e  # noqa: E402

P = e2e.PANEL_HOST


def test_modes_without_a_keyring():
    e2e.require_bin()
    e2e.set_routes({"POST /api/auth/logout": {"status": 204}})
    n = len(e2e.requests())
    env = {"DISPLAY": None, "VELTO_SHARED_SIGNIN": None}
    t0 = time.monotonic()
    e2e.check_eq(e2e.run_shell(["--velto-signin-state"], env=env), (0, "shared sign-in: signed out\n", ""),
                 "state mode")
    e2e.check_eq(e2e.run_shell(["--velto-signout"], env=env),
                 (2, "", "shared sign-in: sign-out failed (no-vault)\n"), "sign-out mode")
    took = time.monotonic() - t0
    # Without a Secret Service on the bus every keyring call fails at once; a call that waited
    # instead would wait out its 5 s time-out.
    e2e.check(took < 5, f"the two modes took {took:.1f}s without a keyring")
    e2e.check_eq([r for r in e2e.requests()[n:] if r["path"].startswith("/api/")], [], "requests")
    e2e.check_eq(e2e.stamp_text(), None, "a stamp written by a failed sign-out")
    e2e.check(not os.path.exists(os.path.join(e2e.signin_dir(), "device.lock")), "device.lock left")


def test_handoff_without_a_keyring():
    e2e.require_bin()
    n = e2e.report_count()
    start = f"https://{P}/signin/panel.html?tag=nk"
    with e2e.Shell([start], env={"VELTO_SHARED_SIGNIN": None}) as shell:
        shell.wait_stderr(r"^\[velto-signin\] start: own sign-in \(no-vault\)$", 30)
        e2e.check_eq(e2e.wait_report({"kind": "signin-load", "tag": "nk"}, 30, n, shell)["href"], start,
                     "the main window's address")


if __name__ == "__main__":
    e2e.run_tests(globals())
