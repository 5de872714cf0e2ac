#!/usr/bin/env python3
# test-env: --openbox
# test-env wayland: --wayland
"""The sign-in commands from the main panel and from windows that are not it, with the shared
sign-in on and off, and what the signed-out watcher makes of this app's own sign-outs."""
import json
import os
import shutil
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
import velto_e2e as e2e  # noqa: E402

P = e2e.PANEL_HOST
S = e2e.SECOND_HOST
OLD_TOKEN = "rt-old-0123456789abcdef"
RT1, RT2 = "rt-minted-0123456789", "rt-shared-0123456789"
MINT_TICKET = "tk-mint-0123456789"
SHARE_TICKET = "tk-share-0123456789"
ELSEWHERE = "signed out elsewhere: clearing this app's cookies and showing the sign-in wall"
CLEARS_NOW = "forget: this app clears its cookies now"


def session(refresh_token):
    return {"status": 200, "json": {"user": {"id": "u-9"}, "token": "acc-from-session", "refreshToken": refresh_token}}


ROUTES = {
    "POST /api/auth/refresh": {"status": 500},  # a stored record stays, and START opens
    "POST /api/sso/ticket": [{"status": 200, "json": {"ticket": MINT_TICKET}}, {"status": 403}],
    "POST /api/sso/client-session": [session(RT1), session(RT2)],
    "GET /app/hearthline": {"file": "signin/panel.html"},  # PANEL_URL reports its loads too
    "GET /signin/gate/g": [{"body": "run"}, {"body": "skip"}],
}
HEARTHLINE = "Hearthline"


def page(host=P, **query):
    return f"https://{host}/signin/panel.html?" + urllib.parse.urlencode(query, safe=":,/")


def env(**over):
    e = {"LANG": "en_US.UTF-8", "LC_ALL": None, "LANGUAGE": None, "LC_MESSAGES": None,
         "VELTO_SHARED_SIGNIN": None, "VELTO_SIGNIN_DIR": None}
    e.update(over)
    return e


def fresh(record=None):
    e2e.clear_secrets()
    if record is not None:
        e2e.store_secret(record)
    shutil.rmtree(e2e.signin_dir(), ignore_errors=True)
    # A new digest restarts the reply lists (gates, tickets, sessions) for each test.
    e2e.set_routes(dict(ROUTES, **{"GET /__fresh": {"body": str(time.monotonic())}}))
    return len(e2e.requests()), e2e.report_count()


def api_requests(since):
    return [r for r in e2e.requests()[since:] if r["path"].startswith("/api/")]


def answers(shell, since, tag, timeout=40):
    return e2e.wait_report({"kind": "signin", "tag": tag}, timeout, since, shell)["results"]


def signin_lines(shell):
    return [x[len("[velto-signin] "):] for x in shell.lines if x.startswith("[velto-signin] ")]


def no(step):
    return [step, {"err": "no"}]


def missing(command, key):
    return {"err": f"invalid args `{key}` for command `{command}`: command {command} missing required key {key}"}


def test_commands_from_the_main_panel():
    e2e.require_bin()
    n_req, n_rep = fresh()
    steps = ["state", "mint:acc-1", "state", "mint:acc-2", "mint:  ", "mint_missing",
             f"share:{SHARE_TICKET}", "share: ", "share_missing", "state"]
    with e2e.Shell([page(tag="s1", gate="g", do=",".join(steps))], env=env()) as shell:
        got = answers(shell, n_rep, "s1")
        e2e.check_eq(got, [
            ["state", {"ok": {"signed_in": False}}],
            ["mint:acc-1", {"ok": True}],
            ["state", {"ok": {"signed_in": True}}],
            ["mint:acc-2", {"err": "refused"}],
            ["mint:  ", {"err": "bad-token"}],
            ["mint_missing", missing("velto_signin_mint", "access")],
            [f"share:{SHARE_TICKET}", {"ok": True}],
            ["share: ", {"err": "bad-ticket"}],
            ["share_missing", missing("velto_signin_share", "ticket")],
            ["state", {"ok": {"signed_in": True}}],
        ], "answers")
        reqs = api_requests(n_req)
        e2e.check_eq([(r["path"], r["headers"].get("authorization"), r["body"]) for r in reqs], [
            ("/api/sso/ticket", "Bearer acc-1", '{"panel":"tarnovel-desktop"}'),
            ("/api/sso/client-session", None, json.dumps({"ticket": MINT_TICKET}, separators=(",", ":"))),
            ("/api/sso/ticket", "Bearer acc-2", '{"panel":"tarnovel-desktop"}'),
            ("/api/sso/client-session", None, json.dumps({"ticket": SHARE_TICKET}, separators=(",", ":"))),
        ], "requests (the hand-off found no record and sent none)")
        secrets = e2e.keyring_secrets()
        e2e.check(len(secrets) == 1 and e2e.is_valid_record_text(secrets[0]), f"keyring: {secrets}")
        e2e.check_eq((json.loads(secrets[0])["user_id"], json.loads(secrets[0])["refresh_token"]), ("u-9", RT2),
                     "the record share wrote last")
        e2e.check_eq(signin_lines(shell), [
            "start: own sign-in (no-record)", "mint: shared record written", "mint: refused", "mint: bad-token",
            "adopt: shared record written", "adopt: bad-ticket"], "sign-in log")
        e2e.check(not os.path.exists(os.path.join(e2e.signin_dir(), "device.lock")), "device.lock left")


def test_not_the_main_panel_and_forget_without_a_guard():
    """A private-x panel window and the main window on another host get "no"; velto_signin_forget
    has no guard, and the stamp it writes sends the main window back through the watcher."""
    e2e.require_bin()
    record = e2e.record_json("u-5", OLD_TOKEN)
    n_req, n_rep = fresh(record)
    guarded = ["state", "mint:acc-3", "mint_missing", f"share:{SHARE_TICKET}", "forget_here"]
    other = page(S, tag="other", do=",".join(guarded + ["forget"]))
    start = page(tag="s4", gate="g", open="private-x", then=",".join(guarded), go=other)
    with e2e.Shell([start], env=env()) as shell:
        e2e.check_eq(answers(shell, n_rep, "private-x"),
                     [no("state"), no("mint:acc-3"), ["mint_missing", missing("velto_signin_mint", "access")],
                      no(f"share:{SHARE_TICKET}"), no("forget_here")], "answers in the private-x window")
        n_err = len(shell.lines)
        e2e.check_eq(answers(shell, n_rep, "other"),
                     [no("state"), no("mint:acc-3"), ["mint_missing", missing("velto_signin_mint", "access")],
                      no(f"share:{SHARE_TICKET}"), no("forget_here"), ["forget", {"ok": True}]],
                     f"answers in the main window on {S}")
        # The main window runs its steps beside the private-x window, so the watcher may have
        # acted before the private-x answers came in: the line is looked for from the start. Only
        # the forget's stamp can make it act here (there was none before, see fresh()).
        line = shell.wait_stderr("^\\[velto-signin\\] " + ELSEWHERE + "$", e2e.WATCH_WAIT)
        print(f"  the watcher acted {'before' if shell.lines.index(line) < n_err else 'after'} the private-x"
              " window's answers were in", flush=True)
        after = next(i for i, r in enumerate(e2e.reports()) if i >= n_rep and r.get("tag") == "other"
                     and r.get("kind") == "signin")
        back = e2e.wait_report({"kind": "signin-load", "tag": "s4"}, 20, after + 1, shell)
        e2e.check_eq(back["href"], start, "where the watcher sent the main window")
        e2e.check_eq([(r["path"], r["body"]) for r in api_requests(n_req)],
                     [("/api/auth/refresh", json.dumps({"refreshToken": OLD_TOKEN}, separators=(",", ":"))),
                      ("/api/auth/logout", json.dumps({"everywhere": True, "refreshToken": OLD_TOKEN},
                                                      separators=(",", ":")))],
                     "requests (only the hand-off's refresh and the sign-out)")
        e2e.check_eq(e2e.keyring_secrets(), [], "keyring after velto_signin_forget")
        lines = signin_lines(shell)
        e2e.check("forget: record removed" in lines, f"sign-in log: {lines}")
        e2e.check(CLEARS_NOW not in lines and not any(x.startswith(("mint:", "adopt:")) for x in lines),
                  f"a refused command reached an operation: {lines}")


def test_forget_here_clears_at_once_and_not_again():
    e2e.require_bin()
    n_req, n_rep = fresh(e2e.record_json("u-5", OLD_TOKEN))
    start = page(tag="s3", gate="g", cookie="1", do="state,forget_here")
    with e2e.Shell([start], env=env()) as shell:
        first = e2e.wait_report({"kind": "signin-load", "tag": "s3"}, 40, n_rep, shell)
        e2e.check("sid=signed-in" in first["cookie"], f"the page's cookie was not set: {first}")
        e2e.check_eq(answers(shell, n_rep, "s3"), [["state", {"ok": {"signed_in": True}}],
                                                   ["forget_here", {"ok": True}]], "answers")
        landed = e2e.wait_report(lambda r: r.get("kind") == "signin-load" and r.get("href") == e2e.PANEL_URL,
                                 20, n_rep, shell)
        e2e.check_eq(landed["cookie"], "", "cookies after velto_signin_forget_here")
        stamp = e2e.stamp_text()
        e2e.check(stamp is not None and stamp.rstrip("\n").isdigit() and stamp.endswith("\n"), f"stamp {stamp!r}")
        e2e.check_eq(e2e.keyring_secrets(), [], "keyring after velto_signin_forget_here")
        e2e.check_eq([r["path"] for r in api_requests(n_req)], ["/api/auth/refresh", "/api/auth/logout"], "requests")
        # Two checks of the watcher at least: the stamp it wrote itself is not news to it.
        with e2e.StampReads() as reads:
            reads.wait(2, what="two checks of the watcher")
        lines = signin_lines(shell)
        e2e.check(ELSEWHERE not in lines, f"the watcher acted on this app's own sign-out: {lines}")
        e2e.check_eq(lines[-2:], ["forget: record removed", CLEARS_NOW], "sign-in log")


def test_forget_here_busy_leaves_the_window_alone():
    e2e.require_bin()
    n_req, n_rep = fresh(e2e.record_json("u-5", OLD_TOKEN))
    with e2e.Shell([page(tag="s6", gate="g", cookie="1", do="forget_here")], env=env()) as shell:
        # The hand-off has let the lock go when it logs; the page's call comes after the load.
        shell.wait_stderr(r"^\[velto-signin\] start: own sign-in \(offline\)$", 30)
        held = e2e.hold_device_lock(os.getppid())
        try:
            e2e.check_eq(answers(shell, n_rep, "s6"), [["forget_here", {"err": "busy"}]], "answers")
            time.sleep(0.5)
            loads = [r for r in e2e.reports()[n_rep:] if r.get("kind") == "signin-load"]
            e2e.check_eq([r["tag"] for r in loads], ["s6"], "loads of the main window (no navigation)")
            e2e.check_eq(signin_lines(shell), ["start: own sign-in (offline)", "forget: busy"], "sign-in log")
            e2e.check_eq(e2e.keyring_secrets(), [e2e.record_json("u-5", OLD_TOKEN)], "keyring")
            e2e.check_eq([r["path"] for r in api_requests(n_req)], ["/api/auth/refresh"], "requests")
        finally:
            os.remove(held)


def test_switched_off():
    """VELTO_SHARED_SIGNIN=0: the main panel gets false and touches nothing, forget_here still
    clears and goes to PANEL_URL, other windows still get "no", and no watcher runs."""
    e2e.require_bin()
    record = e2e.record_json("u-5", OLD_TOKEN)
    n_req, n_rep = fresh(record)
    main_steps = ["state", "mint:acc-5", f"share:{SHARE_TICKET}", "forget", "forget_here"]
    private_steps = ["state", "mint:acc-5", "mint_missing", f"share:{SHARE_TICKET}", "forget_here", "forget"]
    start = page(tag="s5", gate="g", cookie="1", open="private-x", then=",".join(private_steps),
                 do=",".join(main_steps))
    with e2e.Shell([start], env=env(VELTO_SHARED_SIGNIN=" 0\n")) as shell:
        e2e.check_eq(answers(shell, n_rep, "s5"),
                     [["open", {"ok": None}], ["state", {"ok": {"signed_in": False}}], ["mint:acc-5", {"ok": False}],
                      [f"share:{SHARE_TICKET}", {"ok": False}], ["forget", {"ok": False}],
                      ["forget_here", {"ok": False}]], "answers in the main panel")
        e2e.check_eq(answers(shell, n_rep, "private-x"),
                     [no("state"), no("mint:acc-5"), ["mint_missing", missing("velto_signin_mint", "access")],
                      no(f"share:{SHARE_TICKET}"), no("forget_here"), ["forget", {"ok": False}]],
                     "answers in the private-x window")
        landed = e2e.wait_report(lambda r: r.get("kind") == "signin-load" and r.get("href") == e2e.PANEL_URL,
                                 20, n_rep, shell)
        e2e.check_eq(landed["cookie"], "", "cookies after velto_signin_forget_here")
        e2e.check_eq(signin_lines(shell), ["start: off", CLEARS_NOW], "sign-in log")
        e2e.check_eq(api_requests(n_req), [], "requests to the service")
        e2e.check_eq(e2e.keyring_secrets(), [record], "keyring")
        e2e.check(not os.path.exists(e2e.signin_dir()), "the sign-in directory was made")
        # Another app signs out: with the switch off nobody watches.
        os.makedirs(e2e.signin_dir())
        with open(os.path.join(e2e.signin_dir(), "signed-out-at"), "w") as f:
            f.write(f"{int(time.time() * 1000)}\n")
        # Time for two ticks: a check, acting or not, would read the stamp. (A loaded machine can
        # only hide a watcher here, never fail a shell that has none.)
        with e2e.StampReads() as reads:
            time.sleep(2 * e2e.WATCH_TICK + 0.5)
            e2e.check_eq(reads.count(), 0, "reads of the stamp with the shared sign-in off")
        e2e.check(ELSEWHERE not in signin_lines(shell), "a watcher runs with the shared sign-in off")


def test_focus_gained_checks_at_once():
    """Gaining the focus runs a check at once. Each trial waits for a check of the watcher (the
    main window has no focus, so nothing else reads the stamp), then writes a new stamp and
    activates the main window: a sleep never ends early, so the watcher cannot check again for
    1.5 s, and a line seen before then came from the focus hook. A trial the machine was too
    slow for proves nothing either way and is tried again."""
    e2e.require_bin()
    n_req, n_rep = fresh()
    stamp = os.path.join(e2e.signin_dir(), "signed-out-at")
    with e2e.Shell([page(tag="fx", gate="g", open="private-x")], env=env()) as shell:
        e2e.wait_report({"kind": "signin-load", "tag": "private-x"}, 40, n_rep, shell)
        wins = e2e.wait_until(lambda: len(shell.windows()) == 2 and shell.windows(), 15, "two windows")
        main = [w for w in wins if e2e.window_title(w) == HEARTHLINE]
        e2e.check_eq(len(main), 1, f"main windows among {[e2e.window_title(w) for w in wins]}")
        other = [w for w in wins if w != main[0]][0]
        # Equal to the watermark: read at every check, acted on by none.
        os.makedirs(e2e.signin_dir(), exist_ok=True)
        with open(stamp, "w") as f:
            f.write("0\n")
        trials = []  # (seconds from the activation to the line, whether the hook is shown)
        with e2e.StampReads() as reads:
            for focus in range(4):
                for attempt in range(3):
                    helper = None
                    if e2e.WAYLAND:
                        # The other window lies under the maximised main one, and a Wayland
                        # client cannot raise it: another program's new window takes the focus.
                        helper = e2e.focus_elsewhere()
                    else:
                        e2e.activate(other)
                    # Waits for the watcher's next check, keeping a time from before it.
                    before, n, end = time.monotonic(), reads.count(), time.monotonic() + e2e.WATCH_WAIT
                    while True:
                        t = time.monotonic()
                        got = reads.count()
                        if got > n:
                            break
                        e2e.check(t < end, "no check of the watcher while the main window is in the back")
                        before, n = t, got
                        time.sleep(0.01)
                    n_err, n_rep = len(shell.lines), e2e.report_count()
                    # Renamed into place: a check that opened the old file reads the old stamp.
                    with open(stamp + ".new", "w") as f:
                        f.write(f"{int(time.time() * 1000) + len(trials)}\n")
                    os.replace(stamp + ".new", stamp)
                    t0 = time.monotonic()
                    e2e.activate(main[0])
                    shell.wait_stderr("^\\[velto-signin\\] " + ELSEWHERE + "$", e2e.WATCH_WAIT, n_err)
                    seen_at = time.monotonic()
                    if helper:
                        helper.kill()
                        helper.wait()
                    trials.append((round(seen_at - t0, 3), seen_at < before + e2e.WATCH_TICK))
                    e2e.wait_report({"kind": "signin-load", "tag": "fx"}, 40, n_rep, shell)
                    if trials[-1][1]:
                        break
                e2e.check(trials[-1][1], f"focus gain {focus + 1}: no answer before the watcher's next check;"
                                         f" trials (seconds, shown): {trials}")
        print(f"  answers on focus (seconds, before the watcher's next check): {trials}", flush=True)


e2e.run_tests(globals())
