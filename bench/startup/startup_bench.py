#!/usr/bin/env python3
"""Start-up benchmark: the shell against a bare WebKitGTK window, inside tools/test-env/run.

Both programs open the same page on the panel's host; the page posts a report at its load event
and the fake service stamps its arrival. Per run: time from spawn to that report, and the summed
RSS of the program and its WebKit processes once the page has loaded. Programs alternate, ten
runs each by default; medians and ratios (shell / bare) are printed. Never fails on the figures.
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
GOAL = 1.05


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


def one_run(cmd, run_id, env, settle, timeout):
    offset = log_size()
    t0 = time.time()
    proc = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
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
    if stamp is None:
        return None, None
    return stamp - t0, sum(rss.values()) / 1024.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--shell", required=True)
    ap.add_argument("--bare", required=True)
    ap.add_argument("--runs", type=int, default=10)
    ap.add_argument("--settle", type=float, default=1.0, help="seconds after load before reading RSS")
    ap.add_argument("--timeout", type=float, default=60)
    ap.add_argument("--signin-off", action="store_true", help="run the shell with VELTO_SHARED_SIGNIN=0")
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
    shell_env = dict(base)
    if a.signin_off:
        shell_env["VELTO_SHARED_SIGNIN"] = "0"
    url = f"https://{PANEL_HOST}/bench/startup.html?run="
    figures = {"shell": [], "bare": []}
    # One warm-up each (caches, fontconfig, the shader cache), not counted.
    one_run([a.bare, url + "warm-b"], "warm-b", base, 0, a.timeout)
    one_run([a.shell, url + "warm-s"], "warm-s", shell_env, 0, a.timeout)
    for i in range(a.runs):
        for name in ("shell", "bare") if i % 2 == 0 else ("bare", "shell"):
            run_id = f"{name}-{i}"
            cmd = [a.shell if name == "shell" else a.bare, url + run_id]
            t, rss = one_run(cmd, run_id, shell_env if name == "shell" else base, a.settle, a.timeout)
            figures[name].append((t, rss))
            shown = "no load report" if t is None else f"{t * 1000:7.1f} ms  {rss:7.1f} MiB"
            print(f"run {i + 1:2d} {name:5s}  {shown}", flush=True)

    def med(name, k):
        vals = [f[k] for f in figures[name] if f[k] is not None]
        return statistics.median(vals) if vals else None

    print()
    print(f"{'':8s}{'median start-up':>18s}{'median RSS':>14s}")
    for name in ("shell", "bare"):
        t, r = med(name, 0), med(name, 1)
        print(f"{name:8s}{(t * 1000 if t else float('nan')):15.1f} ms{(r or float('nan')):10.1f} MiB")
    ts, tb, rs, rb = med("shell", 0), med("bare", 0), med("shell", 1), med("bare", 1)
    if None in (ts, tb, rs, rb):
        print("ratios: not available (a program never reported its load)")
        return 0
    for what, ratio in (("start-up", ts / tb), ("RSS", rs / rb)):
        verdict = "within" if ratio <= GOAL else "over"
        print(f"ratio {what:9s} shell/bare = {ratio:.3f}  ({verdict} the goal of {GOAL:.2f})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
