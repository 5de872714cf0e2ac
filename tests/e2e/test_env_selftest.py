#!/usr/bin/env python3
"""The test environment itself: names, TLS trust, the fake service, the keyring, the display."""
import json
import os
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
import velto_e2e as e2e  # noqa: E402

D = e2e.SERVICE_DOMAIN
HOSTS = [e2e.PANEL_HOST, e2e.SECOND_HOST, D, f"a.{D}", f"deep.sub.{D}", "other.example", f"evil{D}"]
RUN = os.path.join(e2e.SOURCE_DIR, "tools", "test-env", "run")


def curl(*args, timeout=20):
    p = subprocess.run(["curl", "-sS", "--max-time", "10"] + list(args), capture_output=True,
                       timeout=timeout)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def test_names_resolve_to_loopback():
    for h in HOSTS:
        # AI_ADDRCONFIG as GLib asks: needs the second loopback address to find anything.
        infos = socket.getaddrinfo(h, 443, socket.AF_UNSPEC, socket.SOCK_STREAM, 0, socket.AI_ADDRCONFIG)
        addrs = {i[4][0] for i in infos}
        e2e.check_eq(addrs, {"127.0.0.1"}, f"addresses of {h}")


def test_https_trusted_through_system_bundle():
    for url in (f"https://{e2e.PANEL_HOST}/", f"https://{e2e.SECOND_HOST}/", f"https://a.{D}:8443/",
                f"https://deep.sub.{D}/", f"https://{D}/", "https://other.example/"):
        rc, out, err = curl("-o", "/dev/null", "-w", "%{http_code}", url)
        e2e.check(rc == 0 and out == "200", f"{url}: curl {rc} {out} {err}")
    rc, out, err = curl("--cacert", os.environ["VELTO_TEST_CA"], "-o", "/dev/null", f"https://{e2e.PANEL_HOST}/")
    e2e.check_eq(rc, 0, "curl with VELTO_TEST_CA")
    rc, out, err = curl("-o", "/dev/null", f"http://{e2e.PANEL_HOST}/")
    e2e.check_eq(rc, 0, "plain http on port 80")


def test_untrusted_server_is_refused():
    rc, _, err = curl("-o", "/dev/null", f"https://{e2e.PANEL_HOST}:9443/")
    e2e.check_eq(rc, 60, "curl exit for the untrusted CA's server")
    rc, _, _ = curl("--cacert", os.environ["VELTO_UNTRUSTED_CA"], "-o", "/dev/null", f"https://{e2e.PANEL_HOST}:9443/")
    e2e.check_eq(rc, 0, "the untrusted server with its own CA")


def test_report_round_trip_and_request_log():
    n = e2e.report_count()
    body = json.dumps({"probe": "selftest", "text": "هرثلاین"})
    rc, out, err = curl("-i", "-X", "POST", "-H", "Origin: https://other.example", "-H",
                        "Content-Type: application/json", "--data-binary", body,
                        f"https://a.{D}:8443/__report?x=1")
    e2e.check(rc == 0 and " 204" in out.splitlines()[0], f"report answer: {out!r} {err}")
    e2e.check("access-control-allow-origin: https://other.example" in out.lower(), f"no CORS header: {out!r}")
    got = e2e.wait_report({"probe": "selftest"}, timeout=e2e.LOAD_MARGIN, since=n)
    e2e.check_eq(got["text"], "هرثلاین", "reported text")
    rc, out, _ = curl("-i", "-X", "OPTIONS", "-H", "Origin: app://localhost", "-H",
                      "Access-Control-Request-Method: POST", f"https://{e2e.PANEL_HOST}/__report")
    e2e.check(" 204" in out.splitlines()[0] and "app://localhost" in out, f"preflight: {out!r}")
    reqs = [r for r in e2e.requests() if r["path"] == "/__report" and r["method"] == "POST"]
    e2e.check(reqs, "the report is not in requests.jsonl")
    r = reqs[-1]
    e2e.check_eq((r["host"], r["port"], r["query"], r["scheme"]), (f"a.{D}", 8443, "x=1", "https"), "request record")
    e2e.check_eq(r["headers"].get("origin"), "https://other.example", "recorded Origin header")
    e2e.check_eq(json.loads(r["body"]), json.loads(body), "recorded body")


def test_routes_are_programmable():
    e2e.set_routes({
        "POST /api/auth/refresh": [{"status": 200, "json": {"n": 1}}, {"status": 401, "body": "no"}],
        f"GET {e2e.SECOND_HOST}/only-here": {"status": 203, "body": "second"},
        "* /slow": {"delay": 1.0, "body": "late"},
        "GET /hang": {"hang": True},
    })
    url = f"https://{e2e.PANEL_HOST}/api/auth/refresh"
    answers = [curl("-X", "POST", "-w", " %{http_code}", url)[1] for _ in range(3)]
    e2e.check_eq(answers, ['{"n": 1} 200', "no 401", "no 401"], "sequence of replies")
    e2e.check_eq(curl("-w", " %{http_code}", f"https://{e2e.SECOND_HOST}/only-here")[1], "second 203", "host route")
    e2e.check_eq(curl("-w", "%{http_code}", "-o", "/dev/null", f"https://{e2e.PANEL_HOST}/only-here")[1], "404",
                 "host route on another host")
    t0 = time.monotonic()
    e2e.check_eq(curl("-X", "PUT", f"https://{e2e.PANEL_HOST}/slow")[1], "late", "delayed reply")
    e2e.check(time.monotonic() - t0 >= 0.9, "the delay was not applied")
    rc, _, _ = curl("--max-time", "1", f"https://{e2e.PANEL_HOST}/hang")
    e2e.check_eq(rc, 28, "curl exit for a hanging route")
    e2e.set_routes({"POST /api/auth/refresh": {"status": 500, "json": {"error": "x"}}})
    e2e.check_eq(curl("-X", "POST", "-w", " %{http_code}", url)[1], '{"error": "x"} 500', "routes re-read")
    e2e.set_routes({})


def test_pages_from_site_and_service_dir():
    rc, out, _ = curl(f"https://{e2e.SECOND_HOST}/")
    e2e.check("velto test site" in out, f"static site index: {out!r}")
    e2e.add_page("dyn/page", "<p>dynamic</p>")
    rc, out, _ = curl("-D", "-", f"https://{e2e.PANEL_HOST}/dyn/page")
    e2e.check("<p>dynamic</p>" in out and "text/html" in out.lower(), f"added page: {out!r}")
    rc, out, _ = curl("-w", "%{http_code}", "-o", "/dev/null", "--path-as-is", f"https://{e2e.PANEL_HOST}/../../etc/passwd")
    e2e.check_eq(out, "404", "path outside the site")


def test_keyring_store_and_lookup():
    e2e.check(os.kill(int(os.environ["VELTO_KEYRING_PID"]), 0) is None, "keyring pid")
    p = subprocess.run(["secret-tool", "store", "--label=selftest", "velto-selftest", "1"], input=b"s3cret",
                       capture_output=True, timeout=20)
    e2e.check_eq(p.returncode, 0, f"secret-tool store ({p.stderr!r})")
    p = subprocess.run(["secret-tool", "lookup", "velto-selftest", "1"], capture_output=True, timeout=20)
    e2e.check_eq(p.stdout, b"s3cret", "secret-tool lookup")


def test_display():
    rc, out = e2e._run(["xdpyinfo"])
    e2e.check(rc == 0 and "1920x1080 pixels" in out and "depth of root window:    24 planes" in out,
              f"xdpyinfo: {out[:300]!r}")
    e2e.check_eq(os.environ.get("NO_AT_BRIDGE"), "1", "NO_AT_BRIDGE")
    path = e2e.screenshot("selftest-root")
    e2e.check(os.path.getsize(path) > 0, "empty screenshot")


def nested(opts, script):
    return subprocess.Popen([RUN, "--cert-dir", os.path.join(e2e.TEST_DIR, "certs")] + opts +
                            ["--", "bash", "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def test_parallel_runs_do_not_collide():
    # Each run keeps its own secret, its own service, its own display and its own /tmp.
    script = r'''
      set -e
      printf %s "$1" | secret-tool store --label=p velto-par 1
      curl -sS -X POST --data-binary "{\"run\":\"$1\"}" https://$VELTO_PANEL_HOST/__report
      touch /tmp/only-$1
      sleep 1
      [ "$(secret-tool lookup velto-par 1)" = "$1" ]
      [ "$(cat $VELTO_SERVICE_DIR/reports.jsonl)" = "{\"run\":\"$1\"}" ]
      [ "$(ls /tmp | grep -c only-)" = 0 ] || [ "$(ls /tmp | grep only-)" = "only-$1" ]
      xdpyinfo >/dev/null
      echo "$VELTO_TEST_DIR"
      exit 7
    '''
    procs = [subprocess.Popen([RUN, "--cert-dir", os.path.join(e2e.TEST_DIR, "certs"), "--",
                               "bash", "-c", script, "x", name], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE) for name in ("one", "two")]
    for p in procs:
        out, err = p.communicate(timeout=120)
        e2e.check_eq(p.returncode, 7, f"nested run status (stderr {err.decode(errors='replace')!r})")
        work = out.decode().strip().splitlines()[-1]
        e2e.check(not os.path.exists(work), f"work folder {work} left behind")
    e2e.check(not os.path.exists("/tmp/only-one"), "a nested run wrote into this run's /tmp")


def test_no_bus_and_no_keyring_options():
    p = nested(["--no-bus"], 'test -n "$DBUS_SESSION_BUS_ADDRESS" && ! test -e "${DBUS_SESSION_BUS_ADDRESS#unix:path=}"'
                             ' && ! timeout 5 secret-tool lookup a b')
    p.communicate(timeout=60)
    e2e.check_eq(p.returncode, 0, "--no-bus: address set, socket missing, secret-tool fails")
    p = nested(["--no-keyring"], 'dbus-send --session --dest=org.freedesktop.DBus --print-reply /org/freedesktop/DBus '
                                 'org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets | grep -q "boolean false"'
                                 ' && test -z "${VELTO_KEYRING_PID:-}"')
    p.communicate(timeout=60)
    e2e.check_eq(p.returncode, 0, "--no-keyring: bus without the secrets service")



def test_wayland_options():
    # COMMAND gets a Wayland session only (no DISPLAY to fall back on); weston's output is
    # 1920x1080 logical pixels, its X window that times the scale.
    script = r'''
      set -e
      test -z "${DISPLAY:-}" && test -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" && test "$GDK_BACKEND" = wayland
      kill -0 "$VELTO_WESTON_PID"
      weston-debug scene-graph | grep -q "panel for output"
      weston-debug scene-graph | grep -A3 "^Output 0" | grep -q "position: (0, 0) -> (1920, 1080)"
      weston-debug scene-graph | grep -q "scale: $1"
      DISPLAY=$VELTO_X_DISPLAY xwininfo -root -tree | grep "Weston Compositor" | grep -q "$2"
    '''
    for scale, opts, x_size in ((1, ["--wayland"], "1920x1080+0+0"), (2, ["--wayland-scale", "2"], "3840x2160+0+0")):
        p = subprocess.Popen([RUN, "--cert-dir", os.path.join(e2e.TEST_DIR, "certs")] + opts +
                             ["--", "bash", "-c", script, "x", str(scale), x_size],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        _, err = p.communicate(timeout=60)
        e2e.check_eq(p.returncode, 0, f"{opts}: a Wayland session (stderr {err.decode(errors='replace')!r})")
    p = nested(["--openbox", "--wayland"], "true")
    _, err = p.communicate(timeout=60)
    e2e.check(p.returncode == 125 and b"exclude each other" in err, f"--openbox with --wayland: {err!r}")


if __name__ == "__main__":
    e2e.require_env()
    e2e.run_tests(globals())
