#!/usr/bin/env python3
# test-env: --openbox
# test-env wayland: --wayland
# test-env wayland-2: --wayland-scale 2
"""velto_window_ctl from a page on the panel's host: sizes read back from the window, frames,
maximise and full screen under openbox and under weston (a native Wayland client with
client-side decorations, at scale 1 and 2), unknown ops and argument errors, close.
Every size is the page's inner size in logical pixels."""
import itertools
import json
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
import velto_e2e as e2e  # noqa: E402

_dirs = itertools.count()


class Page:
    """The steps page in the shell's main window; step() publishes one step and waits for it."""

    def __init__(self):
        self.dir = f"window-steps-{os.getpid()}-{next(_dirs)}"
        self.n = 0
        self.since = e2e.report_count()
        url = f"https://{e2e.PANEL_HOST}/window/index.html?steps={self.dir}"
        self.shell = e2e.Shell([url], env={"LANG": "en_US.UTF-8", "VELTO_SHARED_SIGNIN": "0"})
        e2e.wait_report({"kind": "step", "n": -1}, 40, self.since, self.shell)
        self.wid = self.shell.wait_window()

    def step(self, **step):
        n, self.n = self.n, self.n + 1
        e2e.add_page(f"{self.dir}/{n}.json", json.dumps(step))
        return e2e.wait_report(lambda r: r.get("kind") == "step" and r.get("n") == n, 30, self.since, self.shell)

    def ctl(self, op, **args):
        return self.step(cmd="velto_window_ctl", args=dict(op=op, **args))["result"]

    def inner(self):
        return tuple(self.step(measure=True)["inner"])

    def wait_size(self, w, h, slack=0):
        """The page sees an inner size of w x h that holds for half a second (and, under X11,
        the window system sees it too)."""
        near = lambda got: abs(got[0] - w) <= slack and got[1] == h  # noqa: E731
        seen = []

        def reached(measure):
            seen.append(measure())
            return near(seen[-1])

        def holds():
            if not reached(self.inner):
                return False
            time.sleep(0.5)
            return reached(self.inner)
        try:
            if not e2e.WAYLAND:
                e2e.wait_until(lambda: reached(lambda: e2e.geometry(self.wid)[2:]), 10, f"inner size {w}x{h}", 0.1)
            seen.clear()
            e2e.wait_until(holds, 15, f"the page's inner size {w}x{h}, holding", 0.1)
        except e2e.Failure as e:
            raise e2e.Failure(f"{e} (sizes seen: {sorted(set(seen), key=seen.index)})") from None


OK = {"ok": True, "value": None}


def check_centred(p, w, h):
    """The window stands in the middle of the 1920x1080 screen (title bar aside)."""
    if e2e.WAYLAND:
        # A Wayland client cannot place its window, so "size" cannot centre it: weston decides.
        print("  wayland: a client cannot place or centre its window; its position is not checked", flush=True)
        return
    def centred():
        x, y = e2e.geometry(p.wid)[:2]
        return abs(x - (1920 - w) // 2) <= 2 and abs(y - (1080 - h) // 2) <= 40
    e2e.wait_until(centred, 5, f"the window centred (at {e2e.geometry(p.wid)[:2]})", 0.1)


def test_size_clamps_and_undoes_maximise_and_full_screen():
    e2e.require_bin()
    p = Page()
    with p.shell:
        e2e.wait_until(lambda: e2e.is_maximized(p.wid), 15, "the main window maximised", 0.1)
        e2e.check_eq(p.ctl("size"), OK, "size")
        p.wait_size(1280, 800)
        e2e.check(not e2e.is_maximized(p.wid), "still maximised after size")
        # Centred on the 1920x1080 screen.
        check_centred(p, 1280, 800)
        # The command's floor is 320x240, but the main window's own minimum size is 480x360.
        for args, want in (({"width": 100, "height": 100}, (480, 360)),
                           ({"width": None, "height": 600}, (1280, 600)),
                           ({"width": 0, "height": -5}, (480, 360)),
                           ({"width": 10000, "height": 9000}, None),
                           ({"width": 1000.5, "height": 700}, (1000, 700))):
            e2e.check_eq(p.ctl("size", **args), OK, f"size {args}")
            if want is None:
                continue  # 7680x4320 is asked for; what a 1920x1080 screen allows is the WM's call
            p.wait_size(*want, slack=1)

        e2e.check_eq(p.ctl("maximize"), OK, "maximize")
        e2e.wait_until(lambda: e2e.is_maximized(p.wid), 10, "maximised", 0.1)
        e2e.check_eq(p.ctl("size", width=900, height=600), OK, "size after maximize")
        p.wait_size(900, 600)
        e2e.check(not e2e.is_maximized(p.wid), "size left the window maximised")

        e2e.check_eq(p.ctl("fullscreen"), OK, "fullscreen")
        e2e.wait_until(lambda: e2e.is_fullscreen(p.wid), 10, "full screen", 0.1)
        p.wait_size(1920, 1080)
        e2e.check_eq(p.ctl("size"), OK, "size after fullscreen")
        p.wait_size(1280, 800)
        e2e.check(not e2e.is_fullscreen(p.wid), "size left the window full screen")
        check_centred(p, 1280, 800)


def test_main_window_restores_to_its_default_size():
    e2e.require_bin()
    if not e2e.WAYLAND:
        raise e2e.Skip("under X11 test_foundation checks the restored size")
    p = Page()
    with p.shell:
        e2e.wait_until(lambda: e2e.is_maximized(p.wid), 15, "the main window maximised", 0.1)
        e2e.check_eq(p.step(cmd="plugin:window|internal_toggle_maximize")["result"], OK, "toggle maximise")
        e2e.wait_until(lambda: not e2e.is_maximized(p.wid), 10, "the main window restored", 0.1)
        p.wait_size(1280, 800)


def is_decorated(p):
    if not e2e.WAYLAND:
        return e2e.is_decorated(p.wid)
    # GTK draws the title bar (and a shadow) inside the Wayland surface: a framed window's
    # surface is taller than its page.
    x1, y1, x2, y2 = e2e.wayland_rect(p.wid)
    return (y2 - y1) - p.inner()[1] >= 20


def test_frames_unknown_ops_argument_errors_and_close():
    e2e.require_bin()
    p = Page()
    with p.shell:
        e2e.check(is_decorated(p), "the main window starts without a frame")
        e2e.check_eq(p.ctl("frameless"), OK, "frameless")
        e2e.wait_until(lambda: not is_decorated(p), 10, "decorations off", 0.1)
        e2e.check_eq(p.ctl("framed"), OK, "framed")
        e2e.wait_until(lambda: is_decorated(p), 10, "decorations on", 0.1)
        # The minimum is the page's, with or without a frame: a title bar that comes back
        # does not eat into it. (Under Wayland the page may keep the room of a title bar that
        # went away: GTK keeps the window's size, and the page is still above the minimum.)
        e2e.check_eq(p.ctl("size", width=100, height=100), OK, "size 100x100")
        p.wait_size(480, 360)
        for op, framed in (("frameless", False), ("framed", True), ("frameless", False)):
            e2e.check_eq(p.ctl(op), OK, f"{op} at the minimum")
            e2e.wait_until(lambda: is_decorated(p) == framed, 10, f"{op}: decorations", 0.1)
            time.sleep(0.3)
            w, h = p.inner()
            e2e.check(w >= 480 and h >= 360, f"{op}: the page's inner size {w}x{h} is below the minimum")
        e2e.check_eq(p.ctl("size", width=100, height=100), OK, "size 100x100 without a frame")
        p.wait_size(480, 360)
        e2e.check_eq(p.ctl("framed"), OK, "framed")
        e2e.check_eq(p.ctl("size", width=0, height=0), OK, "size 0x0 with a frame")
        p.wait_size(480, 360)

        for op in ("Size", "fullScreen", "size ", "", "close\u0000"):
            e2e.check_eq(p.ctl(op), {"ok": False, "error": "velto_window_ctl: unknown op"}, f"op {op!r}")
        r = p.ctl("close", width="wide")
        e2e.check(not r["ok"] and "`width`" in r["error"] and "velto_window_ctl" in r["error"], f"argument error {r}")
        r = p.step(cmd="velto_window_ctl", args={"op": 5})["result"]
        e2e.check(not r["ok"] and "`op`" in r["error"], f"argument error {r}")
        time.sleep(0.3)
        e2e.check(p.wid in p.shell.windows(), "the window closed after an argument error")

        e2e.check_eq(p.ctl("front"), OK, "front")
        n = p.n
        e2e.add_page(f"{p.dir}/{n}.json", json.dumps({"cmd": "velto_window_ctl", "args": {"op": "close"}}))
        # The last window closes: the shell ends.
        e2e.check_eq(p.shell.wait_exit(20), 0, "exit code after the last window closed")


e2e.run_tests(globals())
