"""The bench's web origin: https on 443 and 8443 (and plain http on 80) for every bench host.

Runs inside the bench's network namespace as its own process. It is told what to do by
JSON lines on standard input and tells the bench what happened by JSON lines on standard
output:

  in:  {"route": {"path": "/", "host": null, "page": "driver.html", "hold": "paint"}}
       {"route": {"path": "/away", "text": "mailto:..."}}  a plain-text answer
       {"route": {..., "headers": [["Content-Disposition", "attachment"]]}}  extra headers
       {"route": {..., "hold": "gate", "hold_head": true}}  nothing at all until released
       {"route": {..., "stream": {"bytes": N, "first": M}, "hold": "gate"}}  N filler bytes:
                                                 M at once, the rest once released
       {"route": {..., "stream": {"bytes": N, "first": M, "cut": true}}}  M bytes of the N
                                                 promised, then the connection is cut
       {"release": "paint"}                      lets held responses finish
       {"command": {"id": 3, "url": "..."}}      queues an address for the driver page
       {"skip_commands": true}                   a fresh driver starts after every queued one
       {"sync": "token"}                         answered once everything before it is applied
  out: {"kind": "listening"}
       {"kind": "synced", "token"}
       {"kind": "request", "scheme", "host", "port", "method", "path", "cookie"}
                                                 (the Cookie header as sent, or null)
       {"kind": "handshake-failed", "port"}      a client gave up on the TLS handshake
       {"kind": "report", "scheme", "host", "body": {...}}   what a page POSTed to /report

A path names a file of the pages folder when one exists there (/bench.js); otherwise the
route table decides (a route for this host first, then one for any host); otherwise the
reporter page answers, which reports the address it was loaded at.
"""

import argparse
import http.server
import json
import os
import socket
import ssl
import sys
import threading
import urllib.parse

OUTPUT_LOCK = threading.Lock()
STATE_LOCK = threading.Condition()
ROUTES = {}
RELEASED = set()
COMMANDS = []
CONFIRMED = {"id": -1}
LONG_POLL_SECONDS = 120
PAGES = ""


def emit(record):
    with OUTPUT_LOCK:
        sys.stdout.write(json.dumps(record) + "\n")
        sys.stdout.flush()


def read_commands():
    for line in sys.stdin:
        try:
            message = json.loads(line)
        except ValueError:
            continue
        with STATE_LOCK:
            if "route" in message:
                route = message["route"]
                ROUTES[(route.get("host"), route["path"])] = route
            if "release" in message:
                RELEASED.add(message["release"])
            if "command" in message:
                COMMANDS.append(message["command"])
            if message.get("skip_commands"):
                # What an earlier test queued and no driver took is not for the next driver.
                CONFIRMED["id"] = max([CONFIRMED["id"]] + [c["id"] for c in COMMANDS])
            STATE_LOCK.notify_all()
        if "sync" in message:
            emit({"kind": "synced", "token": message["sync"]})


CONTENT_TYPES = {".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8",
                 ".css": "text/css; charset=utf-8", ".json": "application/json",
                 ".svg": "image/svg+xml"}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    scheme = "https"

    def log_message(self, *arguments):
        pass

    def host(self):
        host = (self.headers.get("Host") or "").lower()
        if host.startswith("["):
            return host
        return host.split(":")[0]

    def port(self):
        return self.server.server_address[1]

    def send_body(self, status, body, content_type, extra_headers=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for name, value in extra_headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        parsed = urllib.parse.urlsplit(self.path)
        length = int(self.headers.get("Content-Length") or 0)
        payload = self.rfile.read(length) if length else b""
        emit({"kind": "request", "scheme": self.scheme, "host": self.host(), "port": self.port(),
              "method": "POST", "path": self.path})
        if parsed.path != "/report":
            self.send_body(404, b"", "text/plain")
            return
        try:
            body = json.loads(payload.decode("utf-8"))
        except ValueError:
            body = {"unparsed": payload.decode("utf-8", "replace")}
        if isinstance(body, dict) and body.get("kind") == "going":
            with STATE_LOCK:
                CONFIRMED["id"] = max(CONFIRMED["id"], int(body.get("id", -1)))
        emit({"kind": "report", "scheme": self.scheme, "host": self.host(), "body": body})
        self.send_body(204, b"", "text/plain", [("Access-Control-Allow-Origin", "*")])

    def do_GET(self):
        parsed = urllib.parse.urlsplit(self.path)
        emit({"kind": "request", "scheme": self.scheme, "host": self.host(), "port": self.port(),
              "method": "GET", "path": self.path, "cookie": self.headers.get("Cookie")})
        if parsed.path == "/command":
            self.answer_command(urllib.parse.parse_qs(parsed.query))
            return
        name = parsed.path.lstrip("/")
        if name and "/" not in name and os.path.isfile(os.path.join(PAGES, name)):
            self.serve_file(name, None)
            return
        with STATE_LOCK:
            route = ROUTES.get((self.host(), parsed.path)) or ROUTES.get((None, parsed.path))
        if not route:
            self.serve_file("report.html", None)
            return
        headers = [tuple(pair) for pair in route.get("headers") or ()]
        if route.get("hold") and route.get("hold_head"):
            # Nothing at all until released: to the browser the server simply has not
            # answered yet.
            self.wait_for_gate(route["hold"])
        if route.get("stream"):
            self.stream_filler(route["stream"], route.get("hold"), headers)
        elif route.get("text") is not None:
            self.send_body(route.get("status", 200), route["text"].encode(),
                           "text/plain; charset=utf-8", headers)
        else:
            self.serve_file(route["page"], None if route.get("hold_head") else route.get("hold"),
                            route.get("status", 200), headers)

    @staticmethod
    def wait_for_gate(gate):
        with STATE_LOCK:
            STATE_LOCK.wait_for(lambda: gate in RELEASED, LONG_POLL_SECONDS)

    def serve_file(self, name, hold, status=200, extra_headers=()):
        with open(os.path.join(PAGES, name), "rb") as page:
            body = page.read()
        content_type = CONTENT_TYPES.get(os.path.splitext(name)[1], "application/octet-stream")
        if hold is None:
            self.send_body(status, body, content_type, extra_headers)
            return
        # A held response sends its head at once and its body only when released, so the
        # browser has committed to the page but has nothing to paint yet.
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for header, value in extra_headers:
            self.send_header(header, value)
        self.end_headers()
        self.wfile.flush()
        self.wait_for_gate(hold)
        self.wfile.write(body)

    def stream_filler(self, stream, hold, extra_headers):
        # A body that streams and then stalls: the first part goes out at once (a download
        # is under way and half written), the rest only once the gate is released.
        total, first = int(stream["bytes"]), int(stream["first"])
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(total))
        self.send_header("Cache-Control", "no-store")
        for header, value in extra_headers:
            self.send_header(header, value)
        self.end_headers()
        self.wfile.write(b"n" * first)
        self.wfile.flush()
        if hold:
            self.wait_for_gate(hold)
        if stream.get("cut"):
            # The server goes away mid-body: the client sees the connection end short.
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        self.wfile.write(b"n" * (total - first))

    def answer_command(self, query):
        # The driver page asks for the next address after the one it last went to; a fresh
        # driver asks for the next after the last one any driver confirmed.
        with STATE_LOCK:
            after = int(query["after"][0]) if "after" in query else CONFIRMED["id"]
            found = STATE_LOCK.wait_for(
                lambda: next((c for c in COMMANDS if c["id"] > after), None), LONG_POLL_SECONDS)
        if found is None:
            self.send_body(204, b"", "application/json")
        else:
            self.send_body(200, json.dumps(found).encode(), "application/json")

    def handle(self):
        try:
            super().handle()
        except (ConnectionError, ssl.SSLError, socket.timeout, OSError):
            pass


class HttpsHandler(Handler):
    scheme = "https"

    def setup(self):
        self.request.settimeout(LONG_POLL_SECONDS + 30)
        try:
            self.request.do_handshake()
        except (ConnectionError, ssl.SSLError, socket.timeout, OSError):
            # The client gave up or distrusts the certificate: nothing to serve.
            emit({"kind": "handshake-failed", "port": self.port()})
            self.request.close()
            raise
        super().setup()


class HttpHandler(Handler):
    scheme = "http"


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass


def main():
    global PAGES
    parser = argparse.ArgumentParser()
    parser.add_argument("--pages", required=True)
    parser.add_argument("--certificate", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--https-port", type=int, default=443)
    parser.add_argument("--http-port", type=int, default=80)
    parser.add_argument("--extra-https-port", type=int, default=8443,
                        help="a second https port, for origins that carry a port")
    parser.add_argument("--untrusted-certificate",
                        help="a certificate no trust store accepts, served on --untrusted-port")
    parser.add_argument("--untrusted-key")
    parser.add_argument("--untrusted-port", type=int, default=9443)
    options = parser.parse_args()
    PAGES = options.pages

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(options.certificate, options.key)
    secure_ports = [(options.https_port, context), (options.extra_https_port, context)]
    if options.untrusted_certificate:
        untrusted = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        untrusted.load_cert_chain(options.untrusted_certificate, options.untrusted_key)
        secure_ports.append((options.untrusted_port, untrusted))
    servers = [Server(("0.0.0.0", options.http_port), HttpHandler)]
    for port, port_context in secure_ports:
        secure = Server(("0.0.0.0", port), HttpsHandler)
        # The handshake happens on the handler's thread (in its setup), never in the
        # accepting loop, so one stalled client cannot hold up the others.
        secure.socket = port_context.wrap_socket(secure.socket, server_side=True,
                                                 do_handshake_on_connect=False)
        servers.append(secure)
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    emit({"kind": "listening"})
    read_commands()


if __name__ == "__main__":
    main()
