#!/usr/bin/env python3
"""Serves a directory over HTTP/1.0 on 127.0.0.1, slowly, for watching the
progress window while it downloads.

    python3 scripts/slow-http-server.py WWW PORT [--rate BYTES_PER_SECOND] [--broken-packets]

The query part of a request is ignored. Files are sent at the given rate
(default 65536 bytes per second) in tenths of a second. With --broken-packets
every ".gar" file is answered with an HTML page, which the updater refuses
(its error box then shows).
"""

import argparse
import os
import socketserver
import time

parser = argparse.ArgumentParser()
parser.add_argument("www")
parser.add_argument("port", type=int)
parser.add_argument("--rate", type=int, default=65536)
parser.add_argument("--broken-packets", action="store_true")
args = parser.parse_args()


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        request = self.rfile.readline().decode("latin-1").split()
        while self.rfile.readline() not in (b"\r\n", b"\n", b""):
            pass
        path = request[1].split("?", 1)[0] if len(request) > 1 else "/"
        full = os.path.realpath(os.path.join(args.www, path.lstrip("/")))
        if not full.startswith(os.path.realpath(args.www) + os.sep) or not os.path.isfile(full):
            self.wfile.write(b"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n")
            return
        if args.broken_packets and full.endswith(".gar"):
            body = b"<!DOCTYPE html><html><body>maintenance</body></html>"
        else:
            with open(full, "rb") as f:
                body = f.read()
        self.wfile.write(b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body))
        step = max(1, args.rate // 10)
        try:
            for start in range(0, len(body), step):
                self.wfile.write(body[start:start + step])
                self.wfile.flush()
                if start + step < len(body):
                    time.sleep(0.1)
        except (BrokenPipeError, ConnectionResetError):
            pass


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


with Server(("127.0.0.1", args.port), Handler) as server:
    server.serve_forever()
