#!/usr/bin/env python3
"""The main window's permission policy: a page on the panel's host gets location and
camera/microphone access; after the window navigated to another host it is refused. The
tests' build of the shell gives the main webview WebKit's fake capture devices, so that a
user-media request really reaches the policy."""
import itertools
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
import velto_e2e as e2e  # noqa: E402

_dirs = itertools.count()


def steps_dir():
    return f"media-steps-{os.getpid()}-{next(_dirs)}"


def run_steps(shell, since, d, steps):
    out = []
    for n, step in enumerate(steps):
        e2e.add_page(f"{d}/{n}.json", json.dumps(step))
        out.append(e2e.wait_report(lambda r: r.get("kind") == "step" and r.get("n") == n
                                   and f"steps={d}" in r.get("href", ""), 30, since, shell))
    return out


TEST_BIN = os.path.join(e2e.BUILD_DIR, "velto-hearthline-testkey")


def test_panel_host_allowed_other_host_denied():
    e2e.require_env()
    if not os.access(TEST_BIN, os.X_OK):
        raise e2e.Skip(f"{TEST_BIN} is not built")
    first, second = steps_dir(), steps_dir()
    since = e2e.report_count()
    url = f"https://{e2e.PANEL_HOST}/window/index.html?steps={first}"
    other = f"https://{e2e.SECOND_HOST}/window/index.html?steps={second}"
    with e2e.Shell([url], binary=TEST_BIN, env={"LANG": "en_US.UTF-8", "VELTO_SHARED_SIGNIN": "0"}) as shell:
        geo, media, _ = run_steps(shell, since, first, [{"geolocation": True}, {"user_media": True},
                                                        {"navigate": other}])
        # Allowed: the engine goes on to look for a position, which this machine may not have;
        # only a refusal of the permission itself shows as this answer.
        e2e.check(geo["geolocation"] != "PERMISSION_DENIED", f"location refused on the panel's host: {geo}")
        geo2, media2 = run_steps(shell, since, second, [{"geolocation": True}, {"user_media": True}])
        e2e.check_eq(geo2["geolocation"], "PERMISSION_DENIED", "location on another host")
        print(f"panel host: {geo['geolocation']}, {media['user_media']}; other host: "
              f"{geo2['geolocation']}, {media2['user_media']}", flush=True)
        e2e.check_eq(media["user_media"], "stream", "camera and microphone on the panel's host")
        e2e.check_eq(media2["user_media"], "NotAllowedError", "camera and microphone on another host")


e2e.run_tests(globals())
