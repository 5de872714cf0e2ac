#!/usr/bin/env python3
"""The service as the shell's tests see it: static pages, recorded requests, programmable replies.

Listens (inside the test's network namespace) on 127.0.0.1 and 127.0.0.2: https on 443 and 8443
with the test CA's certificate, http on 80, and https on 9443 with the untrusted CA's certificate.

Files in DIR:
  requests.jsonl  one JSON object per request: time, scheme, port, method, host, path, query,
                  headers (lower-case names), body (text; body_b64 when it is not UTF-8)
  routes.json     {"METHOD /path": REPLY, ...}, re-read on every request. The key may also be
                  "METHOD host/path" (wins over the bare path) and METHOD may be "*".
                  REPLY: {"status": 200, "json": VALUE} | {"status": 401, "body": "text"} |
                  {"body_b64": ...} | {"headers": {...}} | {"content_type": ...} |
                  {"file": "page.html"} (a file of the site) | {"delay": SECONDS, ...} |
                  {"hang": true} | {"close": true} (drop the connection) |
                  {"body_delay": SECONDS} (status and headers at once, the body later) |
                  {"body_hang": true} (status and headers, then nothing) |
                  {"body_cut": BYTES} (only so many bytes of the body, then drop the connection)
                  or a list of REPLYs, one per request, the last one repeating.
  reports.jsonl   the JSON bodies POSTed to /__report (any host, any port)
  site/           pages served before the --site folders
"""
import argparse
import base64
import hashlib
import json
import mimetypes
import os
import posixpath
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ARGS = None
LOG_LOCK = threading.Lock()
ROUTE_LOCK = threading.Lock()
ROUTE_STATE = {"digest": None, "counters": {}}
STOP = threading.Event()


def append_line(name, obj):
    line = json.dumps(obj, ensure_ascii=False, separators=(",", ":")) + "\n"
    with LOG_LOCK:
        with open(os.path.join(ARGS.dir, name), "a", encoding="utf-8") as f:
            f.write(line)
            f.flush()


def load_routes():
    path = os.path.join(ARGS.dir, "routes.json")
    try:
        with open(path, "rb") as f:
            raw = f.read()
    except FileNotFoundError:
        return {}, None
    digest = hashlib.sha256(raw).hexdigest()
    try:
        routes = json.loads(raw.decode("utf-8")) if raw.strip() else {}
    except ValueError as e:
        # Most likely a test is rewriting the file right now: treat as "no route", say so.
        print(f"routes.json unreadable: {e}", file=sys.stderr, flush=True)
        return {}, digest
    return (routes if isinstance(routes, dict) else {}), digest


def pick_route(method, host, path):
    routes, digest = load_routes()
    for key in (f"{method} {host}{path}", f"{method} {path}", f"* {host}{path}", f"* {path}"):
        if key in routes:
            reply = routes[key]
            if isinstance(reply, list):
                with ROUTE_LOCK:
                    if ROUTE_STATE["digest"] != digest:
                        ROUTE_STATE["digest"] = digest
                        ROUTE_STATE["counters"] = {}
                    n = ROUTE_STATE["counters"].get(key, 0)
                    ROUTE_STATE["counters"][key] = n + 1
                if not reply:
                    return None
                reply = reply[min(n, len(reply) - 1)]
            return reply if isinstance(reply, dict) else None
    return None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body go out in separate writes; with Nagle on, the body then waits for the
    # client's delayed ACK (40 ms on Linux) on every reply.
    disable_nagle_algorithm = True
    server_version = "velto-test-service"
    sys_version = ""

    def log_message(self, fmt, *args):
        pass

    def handle_one_request(self):
        try:
            super().handle_one_request()
        except (ConnectionError, ssl.SSLError, socket.timeout, OSError):
            self.close_connection = True

    def __getattr__(self, name):
        if name.startswith("do_"):
            return self.serve
        raise AttributeError(name)

    def cors_headers(self):
        origin = self.headers.get("Origin")
        self.send_header("Access-Control-Allow-Origin", origin if origin else "*")
        self.send_header("Access-Control-Allow-Credentials", "true")
        self.send_header("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS")
        req = self.headers.get("Access-Control-Request-Headers")
        self.send_header("Access-Control-Allow-Headers", req if req else "*")
        self.send_header("Access-Control-Allow-Private-Network", "true")
        self.send_header("Vary", "Origin")

    def reply(self, status, body=b"", content_type=None, headers=None, cors=False, pace=None):
        pace = pace or {}
        self.send_response(status)
        if content_type:
            self.send_header("Content-Type", content_type)
        for k, v in (headers or {}).items():
            self.send_header(k, str(v))
        if cors:
            self.cors_headers()
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command == "HEAD":
            return self.wfile.flush()
        if pace.get("body_delay") or pace.get("body_hang") or "body_cut" in pace:
            self.wfile.flush()
            if pace.get("body_delay"):
                time.sleep(float(pace["body_delay"]))
            if pace.get("body_hang"):
                self.close_connection = True
                while not STOP.wait(1):
                    pass
                return
            if "body_cut" in pace:
                self.close_connection = True
                self.wfile.write(body[:int(pace["body_cut"])])
                self.wfile.flush()
                try:
                    self.connection.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                return
        self.wfile.write(body)
        self.wfile.flush()

    def serve(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        split = urllib.parse.urlsplit(self.path)
        path, query = split.path or "/", split.query
        host_header = self.headers.get("Host", "")
        host = host_header.rsplit(":", 1)[0] if not host_header.endswith("]") else host_header
        host = host.lower()
        if path == "/__ready":
            return self.reply(204)
        record = {
            "time": time.time(),
            "scheme": self.server.scheme,
            "port": self.server.server_address[1],
            "method": self.command,
            "host": host,
            "path": path,
            "query": query,
            "target": self.path,
            "headers": {},
        }
        for k, v in self.headers.items():
            k = k.lower()
            record["headers"][k] = record["headers"][k] + ", " + v if k in record["headers"] else v
        try:
            record["body"] = body.decode("utf-8")
        except UnicodeDecodeError:
            record["body_b64"] = base64.b64encode(body).decode()
        append_line("requests.jsonl", record)

        if path == "/__report":
            if self.command == "OPTIONS":
                return self.reply(204, cors=True)
            if self.command == "POST":
                try:
                    obj = json.loads(body.decode("utf-8"))
                except (ValueError, UnicodeDecodeError):
                    obj = {"_raw": body.decode("utf-8", "replace")}
                append_line("reports.jsonl", obj)
                return self.reply(204, cors=True)

        route = pick_route(self.command, host, path)
        if route is not None:
            return self.answer_route(route)
        if self.command in ("GET", "HEAD"):
            return self.serve_file(path)
        return self.reply(404, b"no route\n", "text/plain")

    def answer_route(self, r):
        if r.get("hang"):
            self.close_connection = True
            while not STOP.wait(1):
                pass
            return
        if r.get("delay"):
            time.sleep(float(r["delay"]))
        if r.get("close"):
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        if "file" in r:
            return self.serve_file("/" + str(r["file"]).lstrip("/"), int(r.get("status", 200)))
        headers = dict(r.get("headers") or {})
        ctype = r.get("content_type")
        if "json" in r:
            data = json.dumps(r["json"], ensure_ascii=False).encode("utf-8")
            ctype = ctype or "application/json"
        elif "body_b64" in r:
            data = base64.b64decode(r["body_b64"])
        else:
            data = str(r.get("body", "")).encode("utf-8")
            ctype = ctype or "text/plain; charset=utf-8"
        self.reply(int(r.get("status", 200)), data, ctype, headers, cors=bool(r.get("cors", True)),
                   pace=r)

    def serve_file(self, path, status=200):
        rel = posixpath.normpath(urllib.parse.unquote(path)).lstrip("/")
        if rel.startswith("..") or "\0" in rel:
            return self.reply(404, b"not found\n", "text/plain")
        roots = [os.path.join(ARGS.dir, "site")] + ARGS.site
        for root in roots:
            full = os.path.join(root, rel) if rel not in ("", ".") else root
            if os.path.isdir(full):
                full = os.path.join(full, "index.html")
            if os.path.isfile(full):
                with open(full, "rb") as f:
                    data = f.read()
                ctype = mimetypes.guess_type(full)[0]
                if ctype is None or not os.path.splitext(full)[1]:
                    ctype = "text/html"
                if ctype.startswith("text/") or ctype in ("application/javascript", "application/json"):
                    ctype += "; charset=utf-8"
                return self.reply(status, data, ctype, {"Cache-Control": "no-store"})
        return self.reply(404, b"not found\n", "text/plain")


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, addr, scheme, context):
        self.scheme = scheme
        self.context = context
        super().__init__(addr, Handler)

    def finish_request(self, request, client_address):
        # The TLS handshake runs on the request's own thread so a silent client blocks nobody.
        if self.context is not None:
            request.settimeout(15)
            request = self.context.wrap_socket(request, server_side=True)
            request.settimeout(None)
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        kind, value = sys.exc_info()[:2]
        if kind is not None and issubclass(kind, (ssl.SSLError, ConnectionError, socket.timeout, OSError)):
            return
        super().handle_error(request, client_address)


def tls_context(certs, prefix):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(certs, prefix + "server.crt"), os.path.join(certs, prefix + "server.key"))
    ctx.set_alpn_protocols(["http/1.1"])
    return ctx


def main():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("--dir", required=True)
    p.add_argument("--certs", required=True)
    p.add_argument("--site", action="append", default=[])
    p.add_argument("--ready")
    p.add_argument("--addr", action="append", default=None)
    ARGS = p.parse_args()
    ARGS.site = [os.path.abspath(s) for s in ARGS.site]
    os.makedirs(os.path.join(ARGS.dir, "site"), exist_ok=True)
    for name in ("requests.jsonl", "reports.jsonl"):
        open(os.path.join(ARGS.dir, name), "a").close()
    trusted = tls_context(ARGS.certs, "")
    untrusted = tls_context(ARGS.certs, "untrusted-")
    servers = []
    for addr in ARGS.addr or ["127.0.0.1", "127.0.0.2"]:
        servers += [Server((addr, 443), "https", trusted), Server((addr, 8443), "https", trusted),
                    Server((addr, 80), "http", None), Server((addr, 9443), "https", untrusted)]
    for s in servers:
        threading.Thread(target=s.serve_forever, daemon=True).start()
    if ARGS.ready:
        with open(ARGS.ready, "w") as f:
            f.write(str(os.getpid()))
    print("fake service listening", flush=True)
    import signal
    signal.signal(signal.SIGTERM, lambda *_: STOP.set())
    while not STOP.wait(3600):
        pass
    sys.exit(0)


if __name__ == "__main__":
    main()
