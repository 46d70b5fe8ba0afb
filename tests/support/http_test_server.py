#!/usr/bin/env python3
"""A small HTTP and HTTPS server on 127.0.0.1 for the updater's tests.

It serves the files of one folder and a few special paths, on port 0 (the system picks free ports), and
prints "READY <http port> <https port>" (0 when there is no https) on its standard output once it listens.
Every request is appended to the request log as one line: "<method> <path> <Authorization header or ->".

Paths:
  /files/<name>           the file <name> of the root folder, with a Content-Length
  /nolength/<name>        the same without Content-Length (the body ends when the connection closes)
  /private/<name>         the file, only with the basic-authentication credentials given (else 401)
  /status/<code>          an answer with that status and a short page
  /redirect/<name>        302 to /files/<name>
  /slow/<seconds>         a body of <seconds> x 10 parts of 100 bytes, one every 100 ms, with a Content-Length
  /silent                 accepts the request and sends nothing for 120 seconds
"""

import argparse
import base64
import http.server
import os
import ssl
import sys
import threading
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def record(self):
        with self.server.log_lock:
            with open(self.server.request_log, "a") as log:
                log.write("%s %s %s\n" % (self.command, self.path, self.headers.get("Authorization", "-")))

    def send_body(self, status, body, content_type="application/octet-stream", length=True, extra=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        for name, value in extra:
            self.send_header(name, value)
        if length:
            self.send_header("Content-Length", str(len(body)))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.write(body)

    def file_body(self, name):
        path = os.path.realpath(os.path.join(self.server.root, name))
        if not path.startswith(self.server.root + os.sep) or not os.path.isfile(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def do_GET(self):
        self.record()
        parts = self.path.split("?", 1)[0].lstrip("/").split("/", 1)
        kind, rest = parts[0], parts[1] if len(parts) > 1 else ""
        if kind in ("files", "nolength", "private"):
            if kind == "private" and not self.authorised():
                self.send_body(401, b"authorisation required\n", "text/plain",
                               extra=[("WWW-Authenticate", 'Basic realm="updates"')])
                return
            body = self.file_body(rest)
            if body is None:
                self.send_body(404, b"<html><body>404 not found</body></html>\n", "text/html")
            else:
                self.send_body(200, body, length=(kind != "nolength"))
        elif kind == "status":
            code = int(rest)
            self.send_body(code, ("<html><body>status %d page</body></html>\n" % code).encode(), "text/html")
        elif kind == "redirect":
            self.send_body(302, b"moved\n", "text/plain", extra=[("Location", "/files/" + rest)])
        elif kind == "slow":
            parts_count = int(float(rest) * 10)
            self.send_response(200)
            self.send_header("Content-Length", str(parts_count * 100))
            self.end_headers()
            try:
                for _ in range(parts_count):
                    self.wfile.write(b"x" * 100)
                    self.wfile.flush()
                    time.sleep(0.1)
            except OSError:
                pass
        elif kind == "silent":
            time.sleep(120)
        else:
            self.send_body(404, b"unknown path\n", "text/plain")

    def authorised(self):
        expected = "Basic " + base64.b64encode(
            ("%s:%s" % (self.server.user, self.server.password)).encode()).decode()
        return self.server.user is not None and self.headers.get("Authorization") == expected


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # Clients that hang up early (a cancelled transfer, a refused certificate) are part of the tests.
        pass


def make_server(args, context):
    server = Server(("127.0.0.1", 0), Handler)
    server.root = os.path.realpath(args.root)
    server.request_log = args.log
    server.log_lock = threading.Lock()
    server.user = args.user
    server.password = args.password
    if context is not None:
        server.socket = context.wrap_socket(server.socket, server_side=True)
    return server


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--user")
    parser.add_argument("--password", default="")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    servers = [make_server(args, None)]
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        servers.append(make_server(args, context))
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    ports = [s.server_address[1] for s in servers] + [0]
    sys.stdout.write("READY %d %d\n" % (ports[0], ports[1]))
    sys.stdout.flush()
    # Ends when the test closes the standard input (or the test ends it).
    sys.stdin.read()


if __name__ == "__main__":
    main()
