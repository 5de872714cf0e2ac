#!/usr/bin/env python3
"""Eight processes race for the shared sign-in against the test service: the real binary's
--velto-signout and the sign-in package's driver running mint and forget. Throughout, the
keyring holds no item or one valid record, the signed-out stamp only grows, and every operation
ends within its bounds; afterwards no lock file is left."""
import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
import velto_e2e as e2e  # noqa: E402

DRIVER = os.path.join(e2e.BUILD_DIR, "plenwick-driver")
WORKERS, ROUNDS = 8, 50
SIGNOUT_WORKERS = 3  # the others run the driver
LOCK_TIMEOUT, LOCK_POLL = 3.0, 0.04
# Beyond the lock wait: process start, two requests to the local service and the keyring calls,
# which a loaded machine stretches without bound. Waiting once for the lock and not twice is
# the lock's unit test to show, where the wait is timed alone.
WORK_ALLOWANCE = e2e.LOAD_MARGIN

ROUTES = {
    "POST /api/sso/ticket": {"status": 200, "json": {"ticket": "tk-load-0123456789"}},
    "POST /api/sso/client-session": {"status": 200, "json": {"user": {"id": "u-load"}, "token": "acc",
                                                             "refreshToken": "rt-load-0123456789abcdef"}},
    "POST /api/auth/logout": {"status": 204},
}

# (argv, outcome) -> expected (status, stdout, stderr); busy is the only failure allowed.
OUTCOMES = {
    "signout": {(0, "shared sign-in: signed out (record removed)\n", ""): "done",
                (0, "shared sign-in: signed out (no record)\n", ""): "done",
                (2, "", "shared sign-in: sign-out failed (busy)\n"): "busy"},
    "mint": {(0, "true\n", ""): "done", (2, "", "busy\n"): "busy"},
    "forget": {(0, "true\n", ""): "done", (0, "false\n", ""): "done", (2, "", "busy\n"): "busy"},
}


class Race:
    def __init__(self):
        self.problems = []
        self.lock = threading.Lock()
        self.stop = threading.Event()
        self.counts = {}
        self.longest = {}
        self.samples = 0
        self.stamps = []

    def problem(self, text):
        with self.lock:
            if len(self.problems) < 20:
                self.problems.append(text)

    def worker(self, index):
        for rnd in range(ROUNDS):
            if index < SIGNOUT_WORKERS:
                kind, argv = "signout", [e2e.BIN, "--velto-signout"]
            elif rnd % 2 == 0:
                kind, argv = "mint", [DRIVER, "mint", f"acc-{index}-{rnd}"]
            else:
                kind, argv = "forget", [DRIVER, "forget"]
            t0 = time.monotonic()
            try:
                p = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
            except subprocess.TimeoutExpired:
                self.problem(f"{kind} (worker {index}, round {rnd}) still running after 30 s")
                continue
            took = time.monotonic() - t0
            got = (p.returncode, p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace"))
            outcome = OUTCOMES[kind].get(got)
            if outcome is None:
                self.problem(f"{kind} (worker {index}, round {rnd}): {got!r}")
                continue
            bound = LOCK_TIMEOUT + LOCK_POLL + WORK_ALLOWANCE
            if took > bound or (outcome == "busy" and took < LOCK_TIMEOUT):
                self.problem(f"{kind} {outcome} after {took:.2f}s (lock time-out {LOCK_TIMEOUT}s)")
            with self.lock:
                key = (kind, outcome)
                self.counts[key] = self.counts.get(key, 0) + 1
                self.longest[key] = max(self.longest.get(key, 0.0), took)

    def check_keyring(self):
        p = subprocess.run(["secret-tool", "search", "--all", "--unlock"] + e2e.SIGNIN_ATTRS,
                           capture_output=True, timeout=60)
        out = p.stdout.decode("utf-8", "replace").splitlines()
        items = [line for line in out if line.startswith("[")]
        secrets = [line[len("secret = "):] for line in out if line.startswith("secret = ")]
        # An item deleted between the search and the read of its secret shows without one.
        if len(items) > 1:
            self.problem(f"{len(items)} keyring items at once")
        for s in secrets:
            if not e2e.is_valid_record_text(s):
                self.problem(f"keyring holds something that is not a valid record: {s[:80]!r}")

    def check_stamp(self):
        text = e2e.stamp_text()
        # A read that meets a write half done sees an empty file or a prefix without its line feed.
        if text and text.endswith("\n") and text[:-1].isdigit():
            value = int(text)
            if self.stamps and value < self.stamps[-1]:
                self.problem(f"signed-out-at went back from {self.stamps[-1]} to {value}")
            if not self.stamps or value != self.stamps[-1]:
                self.stamps.append(value)

    def monitor(self):
        while not self.stop.is_set():
            self.check_keyring()
            self.check_stamp()
            self.samples += 1
            time.sleep(0.05)


def test_eight_processes_race():
    e2e.require_bin()
    if not os.access(DRIVER, os.X_OK):
        raise e2e.Skip(f"{DRIVER} not built")
    e2e.clear_secrets()
    e2e.set_routes(ROUTES)
    race = Race()
    mon = threading.Thread(target=race.monitor, daemon=True)
    mon.start()
    t0 = time.monotonic()
    workers = [threading.Thread(target=race.worker, args=(i,)) for i in range(WORKERS)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    race.stop.set()
    mon.join(60)
    wall = time.monotonic() - t0
    race.check_keyring()
    race.check_stamp()
    print(f"  {WORKERS} x {ROUNDS} operations in {wall:.1f}s; {race.samples} keyring and stamp samples;"
          f" {len(race.stamps)} stamps seen", flush=True)
    for key in sorted(race.counts):
        print(f"  {key[0]:8} {key[1]:5} {race.counts[key]:4}  longest {race.longest[key]:.2f}s", flush=True)
    e2e.check(not race.problems, "\n  ".join(["the race:"] + race.problems))
    e2e.check_eq(sum(race.counts.values()), WORKERS * ROUNDS, "operations that ended")
    e2e.check(not os.path.exists(os.path.join(e2e.signin_dir(), "device.lock")), "device.lock left behind")
    e2e.check(any(k[1] == "done" for k in race.counts if k[0] == "signout"), "no sign-out got through")
    e2e.check(race.counts.get(("mint", "done"), 0) > 0, "no mint got through")
    e2e.check(len(race.stamps) > 1, f"the stamp changed {len(race.stamps)} times")


e2e.run_tests(globals())
