#!/usr/bin/env python3
"""Start-up benchmark, inside tools/test-env/run: two programs alternated, ten runs each.

Default mode: the shell against a bare WebKitGTK window. --handoff: the shell with a valid
shared record in the private keyring (start-time refresh, ticket and the /api/sso/session
hand-off, played by the fake service) against the shell with VELTO_SHARED_SIGNIN=0.

Both programs open the same page on the panel's host; the page posts a report at its load event
and the fake service stamps its arrival. Per run: time from spawn to that report, and the summed
RSS of the program and its WebKit processes once the page has loaded. Medians and ratios (first
program / second) are printed, with the shell's sign-in start line. Never fails on the figures.
"""
import argparse
import json
import os
import signal
import statistics
import subprocess
import sys
import time

SERVICE_DIR = os.environ.get("VELTO_SERVICE_DIR", "")
PANEL_HOST = os.environ.get("VELTO_PANEL_HOST", "panel.velto.example")
# Goals of the ratios: start-up and RSS of the shell against the bare window, start-up of the
# hand-off against the shell with the shared sign-in off.
GOALS = {"start-up": 1.03, "RSS": 1.02}
HANDOFF_GOAL = 1.15
SIGNIN_PREFIX = "[velto-signin] "
HANDOFF_LINE = "start: shared session \u2192 ticket hand-off"
# The shared record's keyring item, as every app of the family finds it.
RECORD_ATTRS = ["service", "ir.velto.desktop.signin", "username", "shared", "target", "default"]
ACCESS_TOKEN = "at-bench-0123456789abcdef"
REFRESH_TOKEN = "rt-bench-0123456789abcdef"
TICKET = "tk-bench-0123456789abcdef"


def requests_since(offset):
    path = os.path.join(SERVICE_DIR, "requests.jsonl")
    with open(path, "rb") as f:
        f.seek(offset)
        data = f.read()
    out = []
    for line in data.decode("utf-8", "replace").splitlines():
        try:
            out.append(json.loads(line))
        except ValueError:
            pass
    return out


def log_size():
    return os.path.getsize(os.path.join(SERVICE_DIR, "requests.jsonl"))


def children(pid):
    kids = []
    for d in os.listdir("/proc"):
        if d.isdigit():
            try:
                with open(f"/proc/{d}/stat") as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                        kids.append(int(d))
            except (OSError, ValueError, IndexError):
                pass
    return kids


def tree(pid):
    out, todo = [pid], [pid]
    while todo:
        for k in children(todo.pop()):
            out.append(k)
            todo.append(k)
    return out


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def start_line(err_path):
    """The shell's "[velto-signin] start: ..." line, without its prefix; None for the bare window."""
    try:
        with open(err_path, encoding="utf-8", errors="replace") as f:
            for line in f:
                if line.startswith(SIGNIN_PREFIX + "start: "):
                    return line[len(SIGNIN_PREFIX):].rstrip("\n")
    except OSError:
        pass
    return None


def one_run(cmd, run_id, env, settle, timeout):
    """(seconds to the load report, total RSS in MiB, sign-in start line) of one start."""
    offset = log_size()
    err_path = os.path.join(SERVICE_DIR, f"bench-{run_id}.stderr")
    err = open(err_path, "wb")
    t0 = time.time()
    proc = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
    err.close()
    stamp = None
    deadline = time.monotonic() + timeout
    while stamp is None and time.monotonic() < deadline and proc.poll() is None:
        for r in requests_since(offset):
            if r.get("path") == "/__report" and r.get("method") == "POST":
                try:
                    body = json.loads(r.get("body") or "{}")
                except ValueError:
                    continue
                if body.get("bench") == "startup" and body.get("run") == run_id:
                    stamp = r["time"]
                    break
        else:
            time.sleep(0.005)
    rss = None
    if stamp is not None:
        time.sleep(settle)
        pids = tree(proc.pid)
        rss = {p: rss_kib(p) for p in pids}
    for p in reversed(tree(proc.pid)):
        try:
            os.kill(p, signal.SIGTERM)
        except ProcessLookupError:
            pass
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    for p in tree(proc.pid)[1:]:
        try:
            os.kill(p, signal.SIGKILL)
        except ProcessLookupError:
            pass
    line = start_line(err_path)
    if stamp is None:
        return None, None, line
    return stamp - t0, sum(rss.values()) / 1024.0, line


def write_routes(routes):
    path = os.path.join(SERVICE_DIR, "routes.json")
    with open(path + ".new", "w", encoding="utf-8") as f:
        json.dump(routes, f)
    os.replace(path + ".new", path)


def handoff_routes(next_path):
    """The service's side of the start-time hand-off; the session page sends the browser on to
    next, as the real one does once it has taken the ticket as a web session."""
    return {
        "POST /api/auth/refresh": {"status": 200, "json": {"token": ACCESS_TOKEN, "refreshToken": REFRESH_TOKEN}},
        "POST /api/sso/ticket": {"status": 200, "json": {"ticket": TICKET}},
        "GET /api/sso/session": {"status": 302, "body": "",
                                 "headers": {"Location": next_path,
                                             "Set-Cookie": "sid=bench; Path=/; Secure; HttpOnly"}},
    }


def store_record():
    record = {"v": 1, "user_id": "u-bench", "refresh_token": REFRESH_TOKEN, "updated_at": int(time.time() * 1000)}
    subprocess.run(["secret-tool", "clear"] + RECORD_ATTRS, capture_output=True, timeout=30)
    p = subprocess.run(["secret-tool", "store", "--label=bench shared record"] + RECORD_ATTRS,
                       input=json.dumps(record, separators=(",", ":")).encode(), capture_output=True, timeout=30)
    if p.returncode != 0:
        sys.exit(f"startup_bench: cannot store the shared record: {p.stderr.decode(errors='replace')}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--shell", required=True)
    ap.add_argument("--bare", required=True)
    ap.add_argument("--runs", type=int, default=10)
    ap.add_argument("--settle", type=float, default=1.0, help="seconds after load before reading RSS")
    ap.add_argument("--timeout", type=float, default=60)
    ap.add_argument("--signin-off", action="store_true", help="run the shell with VELTO_SHARED_SIGNIN=0")
    ap.add_argument("--handoff", action="store_true",
                    help="the shell with a shared record against the shell with VELTO_SHARED_SIGNIN=0")
    a = ap.parse_args()
    if not SERVICE_DIR:
        sys.exit("startup_bench: run me inside tools/test-env/run")
    for prog in (a.shell, a.bare):
        if not os.access(prog, os.X_OK):
            print(f"startup_bench: {prog} is not built; nothing measured")
            return 0
    base = dict(os.environ)
    # The shell sets these two when they are unset; the bare window gets the same.
    base.setdefault("WEBKIT_DISABLE_DMABUF_RENDERER", "1")
    base.setdefault("WEBKIT_DISABLE_COMPOSITING_MODE", "1")
    off_env = dict(base, VELTO_SHARED_SIGNIN="0")
    if a.handoff:
        base.pop("VELTO_SHARED_SIGNIN", None)
        store_record()
        programs = {"handoff": (a.shell, base), "off": (a.shell, off_env)}
    else:
        programs = {"shell": (a.shell, off_env if a.signin_off else base), "bare": (a.bare, base)}
    first, second = programs
    page = "/bench/startup.html?run="
    url = f"https://{PANEL_HOST}{page}"

    def run(name, run_id, settle):
        prog, env = programs[name]
        if a.handoff:
            # The hand-off's next is the start address's path and query; each run has its own.
            write_routes(handoff_routes(page + run_id))
        return one_run([prog, url + run_id], run_id, env, settle, a.timeout)

    figures = {first: [], second: []}
    lines = {first: {}, second: {}}
    # One warm-up each (caches, fontconfig, the shader cache), not counted.
    for name in (second, first):
        run(name, "warm-" + name, 0)
    for i in range(a.runs):
        for name in (first, second) if i % 2 == 0 else (second, first):
            t, rss, line = run(name, f"{name}-{i}", a.settle)
            figures[name].append((t, rss))
            if line is not None:
                lines[name][line] = lines[name].get(line, 0) + 1
            shown = "no load report" if t is None else f"{t * 1000:7.1f} ms  {rss:7.1f} MiB"
            print(f"run {i + 1:2d} {name:7s}  {shown}" + (f"  [{line}]" if line else ""), flush=True)

    def med(name, k):
        vals = [f[k] for f in figures[name] if f[k] is not None]
        return statistics.median(vals) if vals else None

    print()
    for name in (first, second):
        for line, n in lines[name].items():
            print(f"{name}: {n} of {a.runs} runs logged \"{SIGNIN_PREFIX}{line}\"")
    if a.handoff and lines[first].get(HANDOFF_LINE, 0) != a.runs:
        print("note: not every run took the hand-off; the first figure is not the hand-off's cost")
    print(f"{'':9s}{'median start-up':>18s}{'median RSS':>14s}")
    for name in (first, second):
        t, r = med(name, 0), med(name, 1)
        print(f"{name:9s}{(t * 1000 if t else float('nan')):15.1f} ms{(r or float('nan')):10.1f} MiB")
    t1, t2, r1, r2 = med(first, 0), med(second, 0), med(first, 1), med(second, 1)
    if None in (t1, t2, r1, r2):
        print("ratios: not available (a program never reported its load)")
        return 0
    if a.handoff:
        verdict = "within" if t1 / t2 <= HANDOFF_GOAL else "over"
        print(f"ratio start-up {first}/{second} = {t1 / t2:.3f}  (hand-off {1000 * (t1 - t2):+.1f} ms;"
              f" {verdict} the goal of {HANDOFF_GOAL:.2f})")
        print(f"ratio RSS      {first}/{second} = {r1 / r2:.3f}")
        return 0
    for what, ratio in (("start-up", t1 / t2), ("RSS", r1 / r2)):
        verdict = "within" if ratio <= GOALS[what] else "over"
        print(f"ratio {what:9s} {first}/{second} = {ratio:.3f}  ({verdict} the goal of {GOALS[what]:.2f})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
