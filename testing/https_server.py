#!/usr/bin/env python3
"""A loopback HTTPS server for the client tests.

Each request is answered from the routes file, read afresh per request, a
JSON object mapping a path to {"status", "body" or "body_b64", "delay",
"headers"}; an unknown path gets 404. Every request is spooled raw (request
line, header lines as received, body) as NNNNNN.req in the spool folder.
Prints "READY <port>" once it listens.
"""

import argparse
import base64
import http.server
import json
import os
import ssl
import sys
import threading
import time


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--routes", required=True)
    ap.add_argument("--spool", required=True)
    opts = ap.parse_args()

    counter = [0]
    lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def read_body(self):
            if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
                out = b""
                while True:
                    size = int(self.rfile.readline().strip().split(b";")[0], 16)
                    if size == 0:
                        self.rfile.readline()
                        return out
                    out += self.rfile.read(size)
                    self.rfile.readline()
            n = int(self.headers.get("Content-Length", "0"))
            return self.rfile.read(n) if n else b""

        def spool(self, body):
            raw = self.raw_requestline
            for k, v in self.headers.raw_items():
                raw += ("%s: %s\r\n" % (k, v)).encode("latin-1", "replace")
            raw += b"\r\n" + body
            with lock:
                counter[0] += 1
                n = counter[0]
            tmp = os.path.join(opts.spool, "%06d.tmp" % n)
            with open(tmp, "wb") as f:
                f.write(raw)
            os.rename(tmp, os.path.join(opts.spool, "%06d.req" % n))

        def answer(self):
            body_in = self.read_body()
            self.spool(body_in)
            try:
                with open(opts.routes, "rb") as f:
                    routes = json.load(f)
            except (OSError, ValueError):
                routes = {}
            route = routes.get(self.path.split("?")[0])
            if route is None:
                route = {"status": 404, "body": "not found"}
            delay = float(route.get("delay", 0))
            if delay:
                time.sleep(delay)
            if "body_b64" in route:
                body = base64.b64decode(route["body_b64"])
            else:
                body = route.get("body", "").encode("utf-8")
            self.send_response_only(int(route.get("status", 200)))
            for k, v in route.get("headers", {}).items():
                self.send_header(k, v)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            try:
                self.wfile.write(body)
            except OSError:
                pass

        do_GET = answer
        do_POST = answer
        do_PUT = answer

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(opts.cert, opts.key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    sys.stdout.write("READY %d\n" % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
