"""Helpers for the shell's end-to-end tests (run inside tools/test-env/run).

    import velto_e2e as e2e

    with e2e.Shell(["https://panel.velto.example/x"]) as shell:
        wid = shell.wait_window()
        report = e2e.wait_report({"page": "x"})
        e2e.check(e2e.is_maximized(wid), "window not maximised")

    e2e.run_tests(globals())   # runs every test_* function, prints a summary, exits 1 on failure

Test pages report what they see with
    fetch("/__report", {method: "POST", body: JSON.stringify({...})})
which the fake service appends to $VELTO_SERVICE_DIR/reports.jsonl.
"""
import ctypes
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import threading
import time
import traceback

SERVICE_DOMAIN = os.environ.get("VELTO_SERVICE_DOMAIN", "velto.example")
PANEL_HOST = os.environ.get("VELTO_PANEL_HOST", "panel.velto.example")
SECOND_HOST = os.environ.get("VELTO_SECOND_HOST", "play.velto.example")
TEST_DIR = os.environ.get("VELTO_TEST_DIR", "")
SERVICE_DIR = os.environ.get("VELTO_SERVICE_DIR", "")
SOURCE_DIR = os.environ.get("VELTO_SOURCE_DIR") or os.path.abspath(
    os.path.join(os.path.dirname(__file__), "..", "..", ".."))
BUILD_DIR = os.environ.get("VELTO_BUILD_DIR") or os.path.join(SOURCE_DIR, "build")
BIN = os.environ.get("VELTO_BIN") or os.path.join(BUILD_DIR, "velto-hearthline")
ARTIFACTS = os.environ.get("VELTO_E2E_ARTIFACTS") or os.path.join(BUILD_DIR, "e2e-artifacts")
PANEL_URL = f"https://{PANEL_HOST}/app/hearthline?standalone=1&sv=1.0.0.14"
TEST_NAME = os.path.splitext(os.path.basename(sys.argv[0]))[0] or "e2e"
# Under tools/test-env/run --wayland the shell is a Wayland client of weston, and the X server
# (VELTO_X_DISPLAY) is only weston's own output window.
WAYLAND_SCALE = int(os.environ.get("VELTO_WAYLAND_SCALE") or 0)
WAYLAND = WAYLAND_SCALE > 0
X_DISPLAY = os.environ.get("VELTO_X_DISPLAY") or os.environ.get("DISPLAY", "")
if WAYLAND:
    TEST_NAME += f"-wayland{WAYLAND_SCALE}"


class Failure(AssertionError):
    pass


def fail(msg):
    raise Failure(msg)


def check(cond, msg):
    if not cond:
        raise Failure(msg)


def check_eq(got, want, what):
    if got != want:
        raise Failure(f"{what}: got {got!r}, want {want!r}")


def in_test_env():
    return bool(SERVICE_DIR) and os.path.isdir(SERVICE_DIR)


def require_env():
    check(in_test_env(), "not inside tools/test-env/run (VELTO_SERVICE_DIR unset)")


def require_bin():
    """Skips the calling test when the shell has not been built."""
    if not os.access(BIN, os.X_OK):
        raise Skip(f"{BIN} not built")


class Skip(Exception):
    pass


# How long a wait may take beyond what the behaviour itself allows. The suite runs at -j equal to
# the core count, and sometimes beside another full run: then a window, a page load or a tick of
# the signed-out watcher can come many seconds late. A wait that holds only on an idle machine
# fails good builds; one this long costs nothing when the awaited thing comes, and only a real
# fault makes a test sit through it.
LOAD_MARGIN = 30

# The shell's signed-out watcher checks once every WATCH_TICK seconds. A wait for what a check
# does allows one tick plus LOAD_MARGIN; "no check acted" is shown by counting checks (StampReads),
# not by sleeping for some ticks' worth of time, which a loaded machine may not fit a check into.
WATCH_TICK = 1.5
WATCH_WAIT = WATCH_TICK + LOAD_MARGIN


def wait_until(pred, timeout, what, interval=0.05, seen=None):
    """Polls pred() until it returns something truthy; fails after timeout seconds, saying what
    seen() gives (the state last seen) when seen is given."""
    end = time.monotonic() + timeout
    while True:
        got = pred()
        if got:
            return got
        if time.monotonic() >= end:
            msg = f"timed out after {timeout}s waiting for {what}"
            if seen is not None:
                try:
                    msg += f"; last seen: {seen()}"
                except Exception as e:  # the failure is the time-out, not this
                    msg += f"; last seen: (unreadable: {e})"
            fail(msg)
        time.sleep(interval)


# ----------------------------------------------------------------------------------------------
# The fake service

def service_path(name):
    return os.path.join(SERVICE_DIR, name)


def _read_jsonl(name):
    out = []
    try:
        with open(service_path(name), encoding="utf-8") as f:
            for line in f:
                line = line.strip()
                if line:
                    try:
                        out.append(json.loads(line))
                    except ValueError:
                        pass  # a line still being written
    except FileNotFoundError:
        pass
    return out


def requests():
    return _read_jsonl("requests.jsonl")


def reports():
    return _read_jsonl("reports.jsonl")


def set_routes(routes):
    """Replaces routes.json atomically (the service re-reads it on every request)."""
    tmp = service_path("routes.json.tmp")
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(routes, f)
    os.replace(tmp, service_path("routes.json"))


def add_page(rel_path, content):
    """Serves content at /rel_path for every host (before the static test site). Written
    aside and renamed: pages poll for their next step and must never read half a file."""
    full = os.path.join(SERVICE_DIR, "site", rel_path.lstrip("/"))
    os.makedirs(os.path.dirname(full), exist_ok=True)
    tmp = f"{full}.{os.getpid()}.part"
    with open(tmp, "w" if isinstance(content, str) else "wb") as f:
        f.write(content)
    os.replace(tmp, full)


def matches(obj, pred):
    if callable(pred):
        try:
            return bool(pred(obj))
        except Exception:
            return False
    return isinstance(obj, dict) and all(obj.get(k) == v for k, v in pred.items())


def wait_report(pred, timeout=30, since=0, shell=None):
    """The first report (index >= since) matching pred (a dict of key -> value, or a callable).
    With shell given, fails at once when the shell exits first."""
    def find():
        for r in reports()[since:]:
            if matches(r, pred):
                return r
        if shell is not None and shell.proc.poll() is not None:
            fail(f"shell exited ({shell.proc.returncode}) before a report matching {pred!r};"
                 f" stderr:\n{shell.stderr_text()}")
        return None
    try:
        return wait_until(find, timeout, f"a report matching {pred!r}")
    except Failure as e:
        seen = reports()[since:][-5:]
        raise Failure(f"{e}; the last reports: {json.dumps(seen)}") from None


def report_count():
    return len(reports())


# ----------------------------------------------------------------------------------------------
# The shell

def _children(pid):
    kids = []
    for d in os.listdir("/proc"):
        if d.isdigit():
            try:
                with open(f"/proc/{d}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                if int(fields[1]) == pid:
                    kids.append(int(d))
            except (OSError, IndexError, ValueError):
                pass
    return kids


def descendants(pid):
    out, todo = [], [pid]
    while todo:
        for k in _children(todo.pop()):
            out.append(k)
            todo.append(k)
    return out


class Shell:
    """The real binary, started with args and env changes; stderr and stdout are captured."""

    def __init__(self, args=(), env=None, unset=(), binary=None, cwd=None):
        self.binary = binary or BIN
        e = dict(os.environ)
        for k in unset:
            e.pop(k, None)
        for k, v in (env or {}).items():
            if v is None:
                e.pop(k, None)
            else:
                e[k] = v
        self.env = e
        self.args = list(args)
        self.lines = []
        self.out_lines = []
        self._lock = threading.Lock()
        os.makedirs(ARTIFACTS, exist_ok=True)
        self.log_path = os.path.join(ARTIFACTS, f"{TEST_NAME}-shell-{os.getpid()}-{id(self):x}.log")
        self.proc = subprocess.Popen([self.binary] + self.args, env=e, cwd=cwd or TEST_DIR or None,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.pid = self.proc.pid
        self._threads = [threading.Thread(target=self._read, args=(self.proc.stderr, self.lines), daemon=True),
                         threading.Thread(target=self._read, args=(self.proc.stdout, self.out_lines), daemon=True)]
        for t in self._threads:
            t.start()

    def _read(self, stream, into):
        for raw in iter(stream.readline, b""):
            line = raw.decode("utf-8", "replace").rstrip("\n")
            with self._lock:
                into.append(line)

    def stderr_text(self):
        with self._lock:
            return "\n".join(self.lines)

    def wait_stderr(self, pattern, timeout=30, since=0):
        """The first stderr line (index >= since) matching a regex or a callable."""
        rx = re.compile(pattern) if isinstance(pattern, str) else None

        def find():
            with self._lock:
                for line in self.lines[since:]:
                    if (rx.search(line) if rx else pattern(line)):
                        return line
            if self.proc.poll() is not None:
                for t in self._threads:
                    t.join(2)
                with self._lock:
                    for line in self.lines[since:]:
                        if (rx.search(line) if rx else pattern(line)):
                            return line
                fail(f"shell exited ({self.proc.returncode}) before a stderr line matching"
                     f" {pattern!r}; stderr:\n{self.stderr_text()}")
            return None
        def last_lines():
            with self._lock:
                before, tail = self.lines[max(0, since - 5):since], self.lines[since:][-15:]
            return "".join(f"\n  (before the wait) {x}" for x in before) + (
                "".join(f"\n  {x}" for x in tail) if tail else "\n  (no line since the wait began)")
        return wait_until(find, timeout, f"a stderr line matching {pattern!r}", seen=last_lines)

    def windows(self, visible=True):
        return windows_of_pid(self.pid, visible)

    def wait_window(self, title=None, timeout=30):
        """The first visible top-level window of the shell (with that title, if given)."""
        def find():
            if self.proc.poll() is not None:
                fail(f"shell exited ({self.proc.returncode}) before showing a window;"
                     f" stderr:\n{self.stderr_text()}")
            for w in self.windows():
                if title is None or window_title(w) == title:
                    return w
            return None
        return wait_until(find, timeout, f"a window of the shell (title {title!r})", 0.1,
                          seen=lambda: [(w, window_title(w)) for w in self.windows()])

    def wait_exit(self, timeout=30):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            with self._lock:
                tail = self.lines[-15:]
            fail(f"shell did not exit within {timeout}s; the last stderr lines:\n  " + "\n  ".join(tail))

    def stop(self, timeout=10):
        """Asks the shell to end (SIGTERM), then kills it and what it started."""
        if self.proc.poll() is None:
            kids = descendants(self.pid)
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)
            for k in kids:
                try:
                    os.kill(k, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        for t in self._threads:
            t.join(2)
        with open(self.log_path, "w", encoding="utf-8", errors="backslashreplace") as f:
            f.write("$ " + " ".join(os.fsdecode(a) for a in [self.binary] + self.args) + "\n")
            f.write(self.stderr_text() + "\n")
        return self.proc.returncode

    def close_window(self, wid):
        """Closes a window as a user would: Alt+F4 through openbox (needs --openbox)."""
        # Real key events (XTEST) to the focused window: openbox ignores synthetic ones.
        check(not WAYLAND, "close_window: no Alt+F4 under weston")
        xdotool("windowactivate", "--sync", wid)
        xdotool("key", "alt+F4")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        return False


def run_shell(args=(), env=None, unset=(), timeout=30):
    """Runs the binary to its end (command-line modes): (exit status, stdout, stderr)."""
    e = dict(os.environ)
    for k in unset:
        e.pop(k, None)
    e.update({k: v for k, v in (env or {}).items() if v is not None})
    for k, v in (env or {}).items():
        if v is None:
            e.pop(k, None)
    p = subprocess.run([BIN] + list(args), env=e, stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=timeout)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


# ----------------------------------------------------------------------------------------------
# Windows under Wayland: what weston shows, from its scene graph (weston-debug). A window is
# (pid, surface id); its rectangle is in logical pixels of the output, the client-side shadow
# included. Where weston puts a window is its own choice: a client cannot place it.

_VIEW_RX = re.compile(r"View \d+ \(role xdg_toplevel, PID (\d+), surface ID (\d+), [\w-]+ window"
                      r"(?: '(.*?)')?(?: of (.*?))?, 0x[0-9a-f]+\):$")
_POS_RX = re.compile(r"position: \((-?\d+), (-?\d+)\) -> \((-?\d+), (-?\d+)\)")


def wayland_views():
    """Top-level windows weston shows, topmost first: dicts of id, pid, title, app_id, rect
    (x1, y1, x2, y2); also the panel as {"panel": rect}."""
    p = subprocess.run(["weston-debug", "scene-graph"], capture_output=True, timeout=10)
    views, cur = [], None
    for line in p.stdout.decode("utf-8", "replace").splitlines():
        line = line.strip()
        m = _VIEW_RX.search(line)
        if m:
            cur = {"id": (int(m.group(1)), int(m.group(2))), "pid": int(m.group(1)), "title": m.group(3),
                   "app_id": m.group(4)}
            views.append(cur)
            continue
        if line.startswith("View "):
            cur = {"panel": None} if "panel for output" in line else None
            if cur is not None:
                views.append(cur)
            continue
        m = _POS_RX.match(line)
        if m and cur is not None:
            rect = tuple(int(x) for x in m.groups())
            if "panel" in cur:
                cur["panel"] = rect
            else:
                cur["rect"] = rect
            cur = None
    return views


def wayland_view(wid):
    for v in wayland_views():
        if v.get("id") == wid:
            return v
    return None


def wayland_rect(wid):
    v = wayland_view(wid)
    check(v is not None and "rect" in v, f"weston shows no window {wid}")
    return v["rect"]


OUTPUT_RECT = (0, 0, 1920, 1080)  # logical pixels, whatever the scale


def wayland_work_area():
    """The output less weston's panel: where a maximised window goes."""
    for v in wayland_views():
        if v.get("panel"):
            return (0, v["panel"][3], OUTPUT_RECT[2], OUTPUT_RECT[3])
    return OUTPUT_RECT


def click_at(x, y):
    """A real click (XTEST) at logical output coordinates: weston's output is its X window at 0,0."""
    s = WAYLAND_SCALE or 1
    # weston's X11 backend moves its pointer by the X pointer's motions, not to where it is:
    # a sweep to the far corner and back to 0,0 pins it in its top left corner first.
    xdotool("mousemove", "--sync", (OUTPUT_RECT[2] - 1) * s, (OUTPUT_RECT[3] - 1) * s)
    xdotool("mousemove", "--sync", 0, 0)
    xdotool("mousemove", "--sync", int(x * s), int(y * s))
    xdotool("click", "1")


def activate(wid):
    """Gives a window the focus as a user would. X11: through the window manager. Wayland: a
    click on a spot of it that no window above covers (a client cannot take the focus itself),
    away from the title bar's buttons; a window hidden whole cannot be reached so."""
    if not WAYLAND:
        xdotool("windowactivate", "--sync", wid)
        return
    views = [v for v in wayland_views() if "rect" in v]
    above = []
    for v in views:
        if v["id"] == wid:
            break
        above.append(v["rect"])
    else:
        fail(f"weston shows no window {wid}")
    x1, y1, x2, y2 = v["rect"]
    # Inside the shadow (up to 30 px) and below a title bar (up to 40 px more).
    for fy in (0.5, 0.25, 0.75, 0.1, 0.9):
        for fx in [0.5] + [i / 20 for i in range(21)]:
            x, y = int(x1 + 30 + fx * (x2 - x1 - 60)), int(y1 + 70 + fy * (y2 - y1 - 100))
            if not any(a[0] <= x < a[2] and a[1] <= y < a[3] for a in above):
                click_at(x, y)
                return
    # A window hidden whole needs weston's switcher, which keys sent through its X11 backend
    # do not drive reliably.
    fail(f"no spot of window {wid} is free to click (above it: {above}); see focus_elsewhere")


def focus_elsewhere():
    """Wayland: takes the focus from every window of the shell as a person would, with a new
    window of another program (weston focuses each new window); gives its process."""
    p = subprocess.Popen(["weston-simple-shm"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_until(lambda: [v.get("pid") for v in wayland_views() if "rect" in v][:1] == [p.pid], 10,
               "a window of weston-simple-shm on top", 0.05)
    return p


# ----------------------------------------------------------------------------------------------
# Windows (X11 through xdotool, xprop, xwininfo; under Wayland, the few that weston can tell)

def _run(cmd):
    p = subprocess.run(cmd, capture_output=True, env=dict(os.environ, LC_ALL="C.UTF-8", DISPLAY=X_DISPLAY))
    return p.returncode, p.stdout.decode("utf-8", "replace")


def windows_of_pid(pid, visible=True):
    if WAYLAND:
        return [v["id"] for v in wayland_views() if v.get("pid") == pid]
    cmd = ["xdotool", "search"] + (["--onlyvisible"] if visible else []) + ["--pid", str(pid)]
    rc, out = _run(cmd)
    return [int(x) for x in out.split()] if rc == 0 else []


def _xprop(wid, prop):
    rc, out = _run(["xprop", "-id", str(wid), "-len", "65536", prop])
    return out if rc == 0 else ""


def _decode_xprop_string(s):
    # xprop quotes strings C-style; a UTF-8 locale leaves multibyte text as it is.
    out, i = bytearray(), 0
    raw = s.encode("utf-8")
    while i < len(raw):
        c = raw[i]
        if c == 0x5C and i + 1 < len(raw):
            n = raw[i + 1]
            if 0x30 <= n <= 0x37:
                j = i + 1
                while j < len(raw) and j < i + 4 and 0x30 <= raw[j] <= 0x37:
                    j += 1
                out.append(int(raw[i + 1:j], 8))
                i = j
                continue
            out.append({0x6E: 10, 0x74: 9}.get(n, n))
            i += 2
            continue
        out.append(c)
        i += 1
    return out.decode("utf-8", "replace")


def window_title(wid):
    """_NET_WM_NAME (UTF-8), else WM_NAME; under Wayland, the title weston shows."""
    if WAYLAND:
        v = wayland_view(wid)
        return v["title"] if v else None
    for prop in ("_NET_WM_NAME", "WM_NAME"):
        out = _xprop(wid, prop)
        m = re.search(r'= "(.*)"\s*$', out, re.S)
        if m:
            return _decode_xprop_string(m.group(1))
    return None


def _atoms(wid, prop):
    out = _xprop(wid, prop)
    if "=" not in out:
        return []
    return [a.strip() for a in out.split("=", 1)[1].split(",") if a.strip()]


def window_state(wid):
    """The atoms of _NET_WM_STATE, e.g. ['_NET_WM_STATE_MAXIMIZED_VERT', ...]."""
    return _atoms(wid, "_NET_WM_STATE")


def is_maximized(wid):
    if WAYLAND:
        return wayland_rect(wid) == wayland_work_area()
    st = window_state(wid)
    return "_NET_WM_STATE_MAXIMIZED_VERT" in st and "_NET_WM_STATE_MAXIMIZED_HORZ" in st


def is_fullscreen(wid):
    if WAYLAND:
        return wayland_rect(wid) == OUTPUT_RECT
    return "_NET_WM_STATE_FULLSCREEN" in window_state(wid)


def geometry(wid):
    """(x, y, width, height) of the client area in root coordinates (X11 only: under Wayland
    the page's own innerWidth and innerHeight tell the inner size)."""
    check(not WAYLAND, "geometry: no client area to ask for under Wayland")
    rc, out = _run(["xwininfo", "-id", str(wid)])
    if rc != 0:
        fail(f"xwininfo failed for window {wid}")
    v = {}
    for key, name in (("Absolute upper-left X", "x"), ("Absolute upper-left Y", "y"),
                      ("Width", "w"), ("Height", "h")):
        m = re.search(re.escape(key) + r":\s*(-?\d+)", out)
        v[name] = int(m.group(1)) if m else None
    return v["x"], v["y"], v["w"], v["h"]


def frame_extents(wid):
    """(left, right, top, bottom) that the window manager draws around the window, or None."""
    out = _xprop(wid, "_NET_FRAME_EXTENTS")
    m = re.search(r"=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)", out)
    return tuple(int(x) for x in m.groups()) if m else None


def is_decorated(wid):
    """False when _MOTIF_WM_HINTS asks for no decorations; True otherwise."""
    out = _xprop(wid, "_MOTIF_WM_HINTS")
    m = re.search(r"=\s*(.*)$", out.strip())
    if not m:
        return True
    vals = [int(x, 0) for x in m.group(1).split(",")]
    if len(vals) >= 3 and vals[0] & 2:
        return vals[2] != 0
    return True


def size_hints(wid):
    """WM_NORMAL_HINTS as a dict: 'min' and 'max' (width, height) when the program set them."""
    out = _xprop(wid, "WM_NORMAL_HINTS")
    hints = {}
    for key, name in (("minimum size", "min"), ("maximum size", "max")):
        m = re.search(r"program specified " + key + r":\s*(\d+) by (\d+)", out)
        if m:
            hints[name] = (int(m.group(1)), int(m.group(2)))
    return hints


def process_env(pid):
    """The environment a process started with (what its children of the shell inherited)."""
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            items = f.read().split(b"\0")
    except OSError:
        return None
    env = {}
    for it in items:
        if b"=" in it:
            k, v = it.split(b"=", 1)
            env[k.decode(errors="replace")] = v.decode(errors="replace")
    return env


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return None


def image_stddev(path):
    """Standard deviation of the image's pixels (0 for a single colour), through ImageMagick."""
    p = subprocess.run(["convert", path, "-colorspace", "Gray", "-format", "%[fx:standard_deviation]", "info:"],
                       capture_output=True)
    check(p.returncode == 0, f"convert failed: {p.stderr.decode(errors='replace')}")
    v = float(p.stdout.decode().strip())
    return 0.0 if v != v else v  # ImageMagick answers nan for a single colour


def root_size():
    rc, out = _run(["xwininfo", "-root"])
    w = re.search(r"Width:\s*(\d+)", out)
    h = re.search(r"Height:\s*(\d+)", out)
    return int(w.group(1)), int(h.group(1))


def screenshot(name, wid=None):
    """Saves a PNG of the screen (or of one window) under the artifacts folder; returns its path."""
    os.makedirs(ARTIFACTS, exist_ok=True)
    path = os.path.join(ARTIFACTS, f"{TEST_NAME}-{name}.png")
    # Under Wayland the X screen is weston's output: the whole of it is taken.
    cmd = ["import", "-window", "root" if wid is None or WAYLAND else str(wid), path]
    p = subprocess.run(cmd, capture_output=True, env=dict(os.environ, DISPLAY=X_DISPLAY))
    check(p.returncode == 0, f"import failed: {p.stderr.decode(errors='replace')}")
    return path


def xdotool(*args):
    rc, out = _run(["xdotool"] + [str(a) for a in args])
    check(rc == 0, f"xdotool {' '.join(map(str, args))} failed")
    return out


# ----------------------------------------------------------------------------------------------
# A tiny runner: plain functions named test_*, run in file order.

def run_tests(namespace, only=None):
    names = [n for n, f in namespace.items() if n.startswith("test_") and callable(f)]
    if only is None and len(sys.argv) > 1:
        only = sys.argv[1:]
    if only:
        names = [n for n in names if any(o in n for o in only)]
    passed = failed = skipped = 0
    for n in names:
        t0 = time.monotonic()
        try:
            namespace[n]()
        except Skip as e:
            skipped += 1
            print(f"SKIP {n}: {e}", flush=True)
            continue
        except Exception as e:
            failed += 1
            print(f"FAIL {n} ({time.monotonic() - t0:.1f}s): {e}", flush=True)
            if not isinstance(e, Failure):
                traceback.print_exc()
            continue
        passed += 1
        print(f"ok   {n} ({time.monotonic() - t0:.1f}s)", flush=True)
    print(f"{TEST_NAME}: {passed} passed, {failed} failed, {skipped} skipped", flush=True)
    sys.exit(1 if failed else 0)


# ----------------------------------------------------------------------------------------------
# The shared sign-in: its keyring item (through secret-tool, playing another client) and the
# sign-in directory's files.

SIGNIN_ATTRS = ["service", "ir.velto.desktop.signin", "username", "shared", "target", "default"]


def home_hash(data):
    h = 0x84222325
    for b in data:
        h = ((h ^ b) * 0x1B3) & 0xFFFFFFFF
    return h


def signin_dir(env=None):
    """The sign-in directory the shell computes from env (default: this process's)."""
    env = os.environ if env is None else env
    if env.get("VELTO_SIGNIN_DIR"):
        return env["VELTO_SIGNIN_DIR"]
    base = env.get("XDG_RUNTIME_DIR") or env.get("TMPDIR", "/tmp")
    home = env.get("HOME")
    name = "velto-signin-%08x" % home_hash(home.encode() if home is not None else b"")
    return os.path.join(base, name) if base else name


def record_json(user_id="u-1", refresh_token="rt-0123456789abcdef", updated_at=1767225600000):
    return json.dumps({"v": 1, "user_id": user_id, "refresh_token": refresh_token,
                       "updated_at": updated_at}, separators=(",", ":"))


def store_secret(secret, label="another app"):
    p = subprocess.run(["secret-tool", "store", f"--label={label}"] + SIGNIN_ATTRS,
                       input=secret.encode("utf-8"), capture_output=True, timeout=30)
    check(p.returncode == 0, f"secret-tool store failed: {p.stderr.decode(errors='replace')}")


def keyring_secrets():
    """The secrets of every item with the record's three attributes (stdout of secret-tool)."""
    p = subprocess.run(["secret-tool", "search", "--all", "--unlock"] + SIGNIN_ATTRS,
                       capture_output=True, timeout=60)
    out = p.stdout.decode("utf-8", "replace").splitlines()
    items = sum(1 for line in out if line.startswith("["))
    secrets = [line[len("secret = "):] for line in out if line.startswith("secret = ")]
    check(items == len(secrets), f"secret-tool search: {items} items but {len(secrets)} secrets")
    return secrets


def clear_secrets():
    subprocess.run(["secret-tool", "clear"] + SIGNIN_ATTRS, capture_output=True, timeout=30)
    check(keyring_secrets() == [], "keyring items left after secret-tool clear")


RECORD_RX = re.compile(r'\{"v":1,"user_id":"[A-Za-z0-9_-]{1,64}",'
                       r'"refresh_token":"[A-Za-z0-9+\-./=_~]{16,4096}","updated_at":-?\d+\}')


def is_valid_record_text(text):
    """The form the shell writes: compact, members in order, both strings in their alphabets."""
    return RECORD_RX.fullmatch(text) is not None


def stamp_text():
    """The raw content of signed-out-at, or None when there is none."""
    try:
        with open(os.path.join(signin_dir(), "signed-out-at"), encoding="utf-8") as f:
            return f.read()
    except (FileNotFoundError, NotADirectoryError):
        return None


def hold_device_lock(pid=None):
    """Creates a fresh device.lock as another holder would; gives its path."""
    d = signin_dir()
    os.makedirs(d, mode=0o700, exist_ok=True)
    path = os.path.join(d, "device.lock")
    with open(path, "x") as f:
        f.write(f"{pid or os.getpid()}\n")
    return path


_IN_OPEN = 0x20
_IN_NONBLOCK = 0o4000
_IN_CLOEXEC = 0o2000000
_EVENT = struct.Struct("iIII")


class StampReads:
    """Counts the opens of signed-out-at in the sign-in directory (which must exist), through
    inotify. Each check of the signed-out watcher or of the focus hook reads the stamp once, so
    this counts the shell's checks; opens of the test itself count too, so take marks around them.

        with e2e.StampReads() as reads:
            mark = reads.count()
            reads.wait(mark + 2)      # two checks ran since the mark
    """

    def __init__(self, directory=None):
        self.directory = directory or signin_dir()
        self._libc = ctypes.CDLL(None, use_errno=True)
        self._fd = self._libc.inotify_init1(_IN_NONBLOCK | _IN_CLOEXEC)
        if self._fd < 0:
            fail(f"inotify_init1: {os.strerror(ctypes.get_errno())}")
        if self._libc.inotify_add_watch(self._fd, os.fsencode(self.directory), _IN_OPEN) < 0:
            err = os.strerror(ctypes.get_errno())
            os.close(self._fd)
            fail(f"inotify_add_watch {self.directory}: {err}")
        self._opens = 0

    def count(self):
        """The opens of the stamp since the watch began."""
        while True:
            try:
                data = os.read(self._fd, 65536)
            except BlockingIOError:
                return self._opens
            i = 0
            while i + _EVENT.size <= len(data):
                _wd, mask, _cookie, length = _EVENT.unpack_from(data, i)
                name = data[i + _EVENT.size:i + _EVENT.size + length].rstrip(b"\0")
                if mask & _IN_OPEN and name == b"signed-out-at":
                    self._opens += 1
                i += _EVENT.size + length

    def wait(self, n, timeout=None, what=None):
        """Waits until the stamp has been opened n times since the watch began. A count of
        checks takes one tick each, plus the load margin."""
        if timeout is None:
            timeout = max(1, n - self._opens) * WATCH_TICK + LOAD_MARGIN
        return wait_until(lambda: self.count() >= n, timeout, what or f"{n} reads of signed-out-at in all",
                          seen=lambda: f"{self.count()} reads")

    def close(self):
        if self._fd >= 0:
            os.close(self._fd)
            self._fd = -1

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False
