#!/usr/bin/env python3
"""A full update through the real bridge: begin, chunks with their progress events, the
install of a signed .appimage installer that really runs, and the shell's exit 0.9 s later;
unsigned and tampered installers are never started."""
import base64
import os
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
import velto_e2e as e2e  # noqa: E402

from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey  # noqa: E402

# The private half of the key compiled into velto-hearthline-testkey (testkey/ of the updater).
TEST_KEY = Ed25519PrivateKey.from_private_bytes(
    base64.b64decode("JywRiz56Zck5yoJ5JBI5Ic0WOlPnYNpOHqDTepxsZC8="))
TESTKEY_BIN = os.path.join(e2e.BUILD_DIR, "velto-hearthline-testkey")


def installer_script(marker):
    # Padded so that the file needs several pieces.
    return (f"#!/bin/sh\n# {'x' * 300}\nprintf 'ran %s\\n' \"$#\" > '{marker}'\n").encode()


def start_update(name, data, signature, chunk=64):
    e2e.add_page("update-files/" + name, data)
    q = {"file": "/update-files/" + name, "name": name, "chunk": str(chunk)}
    if signature is not None:
        q["sig"] = base64.b64encode(signature).decode()
    url = f"https://{e2e.PANEL_HOST}/update/index.html?" + urllib.parse.urlencode(q)
    since = e2e.report_count()
    shell = e2e.Shell([url], binary=TESTKEY_BIN, env={"LANG": "en_US.UTF-8", "VELTO_SHARED_SIGNIN": "0"})
    return shell, since


def wait_step(shell, since, step, timeout=40):
    rep = e2e.wait_report(lambda r: r.get("kind") == "update" and r.get("step") in (step, "crash"),
                          timeout, since, shell)
    e2e.check(rep["step"] == step, f"the update page failed: {rep}")
    return rep


def require_testkey():
    e2e.require_env()
    if not os.access(TESTKEY_BIN, os.X_OK):
        raise e2e.Skip(f"{TESTKEY_BIN} is not built")


def test_signed_installer_runs_and_the_shell_exits_0():
    require_testkey()
    marker = os.path.join(e2e.TEST_DIR, "installer-ran")
    data = installer_script(marker)
    shell, since = start_update("Hearthline-2.0.AppImage", data, TEST_KEY.sign(data))
    with shell:
        sent = wait_step(shell, since, "sent")
        begin = sent["begin"]
        e2e.check(begin["ok"], f"begin failed: {begin}")
        e2e.check_eq(begin["value"], "/tmp/velto-update/Hearthline-2.0.AppImage", "installer path")
        counts = [min(len(data), 64 * (i + 1)) for i in range((len(data) + 63) // 64)]
        e2e.check_eq([c.get("value") for c in sent["chunks"]], counts, "bytes received after each piece")
        want = [{"received": n, "total": len(data), "percent": int(n * 100 / len(data) + 0.5)} for n in counts]
        e2e.check_eq(sent["events"], want, "one progress event per piece, keys in order")
        e2e.check_eq([list(ev) for ev in sent["events"][:1]], [["received", "total", "percent"]], "key order")
        e2e.check_eq(sent["bad"], {"ok": False, "error": "bad base64"}, "a piece with a bad byte")
        err = sent["wrong_type"].get("error", "")
        e2e.check("`data`" in err and "velto_update_chunk" in err, f"argument error text: {err!r}")

        inst = wait_step(shell, since, "install")
        e2e.check_eq(inst["install"], {"ok": True, "value": begin["value"]}, "install answer")
        e2e.wait_until(lambda: os.path.exists(marker), e2e.LOAD_MARGIN, "the installer to run", 0.01)
        # The installer's own clock says when it started (the file's time); the shell is known
        # to have been there at the last poll that found it running. Load can only make the
        # exit later, and this test only late in seeing it: so a lower bound, and an exit.
        ran = os.stat(marker).st_mtime
        alive = time.time()
        while shell.proc.poll() is None and time.time() < ran + 0.9 + e2e.LOAD_MARGIN:
            alive = time.time()
            time.sleep(0.01)
        code = shell.wait_exit(1)
        e2e.check_eq(code, 0, "the shell's exit code")
        with open(marker) as f:
            e2e.check_eq(f.read(), "ran 0\n", "what the installer recorded (no arguments)")
        e2e.check(alive - ran >= 0.5, f"the shell exited {alive - ran:.2f}s or less after the installer started,"
                                     " not ~0.9s")
        print(f"  the shell exited {alive - ran:.2f}s to {time.time() - ran:.2f}s after the installer started",
              flush=True)


def test_unsigned_or_tampered_installer_is_not_started():
    require_testkey()
    marker = os.path.join(e2e.TEST_DIR, "bad-installer-ran")
    data = installer_script(marker)
    tampered = data.replace(b"ran", b"RAN")
    other = Ed25519PrivateKey.generate()
    for what, sent_bytes, sig in (("unsigned", data, None), ("tampered", tampered, TEST_KEY.sign(data)),
                                  ("another key", data, other.sign(data))):
        shell, since = start_update("x.appimage", sent_bytes, sig)
        with shell:
            wait_step(shell, since, "sent")
            inst = wait_step(shell, since, "install")
            e2e.check_eq(inst["install"], {"ok": False, "error": "installer not verified"}, what)
            time.sleep(1.5)
            e2e.check(shell.proc.poll() is None, f"{what}: the shell exited")
        e2e.check(not os.path.exists(marker), f"{what}: the installer ran")


def test_production_build_refuses_every_install():
    e2e.require_bin()
    marker = os.path.join(e2e.TEST_DIR, "prod-installer-ran")
    data = installer_script(marker)
    global TESTKEY_BIN
    saved, TESTKEY_BIN = TESTKEY_BIN, e2e.BIN
    try:
        shell, since = start_update("y.appimage", data, TEST_KEY.sign(data))
    finally:
        TESTKEY_BIN = saved
    with shell:
        inst = wait_step(shell, since, "install")
        e2e.check_eq(inst["install"], {"ok": False, "error": "installer not verified"}, "default build")
    e2e.check(not os.path.exists(marker), "the installer ran")


e2e.run_tests(globals())
