#!/usr/bin/python3
"""HTTP and HTTPS peer for the HTTP client tests: Python's http.server,
wrapped in ssl for the TLS ports. Run inside a test namespace only.

  peer_server.py --plain 8080 --echo 80 --tls 8443:cert.pem:key.pem ...

Prints "ready" once every port listens. An --echo port answers every
request with 200 and the raw request bytes as the body. Paths of the
--plain and --tls ports:
  /ok          200 with a short body
  /sni         200 with the server name the TLS client sent ("none")
  /nocontent   204
  /notfound    404
  /redirect    302 with a Location and a body
  /chunked     200 with a chunked body (framing sent as is)
  /silent      header and part of the body, then 3 s of silence
  /oneword     a status line of one word
  /noblank     a header without the blank line, then close
  /badutf8     200 with an invalid UTF-8 byte in the body
  /big         more than 128 MiB, sent until the client goes
  /trickle     header, then 40 body bytes, one every 0.5 s
A --slowtls port reads the client's hello, then trickles a TLS record
that never completes, one byte every 0.5 s for 40 s, and prints
"slowtls sent {n}" once the client has gone or the 40 s are over.
"""
import argparse
import os
import socket
import sys
import time
import socketserver
from http.server import BaseHTTPRequestHandler

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "support"))
from peer_http import PeerServer, serve, wrap_tls  # noqa: E402


class Echo(socketserver.BaseRequestHandler):
    def handle(self):
        data = b""
        while b"\r\n\r\n" not in data and len(data) < 65536:
            chunk = self.request.recv(4096)
            if not chunk:
                break
            data += chunk
        self.request.sendall(b"HTTP/1.0 200 OK\r\n\r\n" + data)


class SlowTls(socketserver.BaseRequestHandler):
    def handle(self):
        self.request.recv(4096)
        sent = 0
        try:
            # A handshake record announcing 16 KiB, never finished.
            self.request.sendall(b"\x16\x03\x03\x40\x00")
            for _ in range(80):
                time.sleep(0.5)
                self.request.sendall(b"\x02")
                sent += 1
        except OSError:
            pass
        print(f"slowtls sent {sent}", flush=True)


class EchoServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True
    address_family = socket.AF_INET6

    def server_bind(self):
        self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        super().server_bind()


# The paths whose answer is fixed, sent as it stands.
ANSWERS = {
    "/ok": b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nhello",
    "/notfound": b"HTTP/1.0 404 Not Found\r\n\r\nno such page",
    "/redirect": b"HTTP/1.1 302 Found\r\nLocation: /ok\r\n\r\nmoved",
    "/chunked": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
    "/nocontent": b"HTTP/1.1 204 No Content\r\n\r\n",
    "/oneword": b"HTTP/1.1\r\n\r\nbody",
    "/noblank": b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n",
    "/badutf8": b"HTTP/1.0 200 OK\r\n\r\nA\xffB",
}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def raw(self, data):
        self.wfile.write(data)
        self.wfile.flush()

    def do_GET(self):
        path = self.path
        if path in ANSWERS:
            self.raw(ANSWERS[path])
        elif path == "/sni":
            name = getattr(self.request, "sni", None) or "none"
            self.raw(b"HTTP/1.0 200 OK\r\n\r\n" + name.encode())
        elif path == "/silent":
            self.raw(b"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\npartial")
            time.sleep(3)
        elif path == "/trickle":
            self.raw(b"HTTP/1.0 200 OK\r\n\r\n")
            try:
                for _ in range(40):
                    time.sleep(0.5)
                    self.wfile.write(b"t")
                    self.wfile.flush()
            except OSError:
                pass
        elif path == "/big":
            self.raw(b"HTTP/1.0 200 OK\r\n\r\n")
            block = b"x" * (1 << 20)
            try:
                for _ in range(200):
                    self.wfile.write(block)
            except OSError:
                pass
        else:
            self.raw(b"HTTP/1.0 500 Unknown\r\n\r\n")


class Server(PeerServer):
    address_family = socket.AF_INET6

    def server_bind(self):
        # Dual stack: 127.0.0.1, ::1 and the veth address on one socket.
        self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        super().server_bind()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--plain", type=int, action="append", default=[])
    ap.add_argument("--tls", action="append", default=[])
    ap.add_argument("--echo", type=int, action="append", default=[])
    ap.add_argument("--slowtls", type=int, action="append", default=[])
    args = ap.parse_args()
    servers = [EchoServer(("::", port), Echo) for port in args.echo]
    servers += [EchoServer(("::", port), SlowTls) for port in args.slowtls]
    for port in args.plain:
        servers.append(Server(("::", port), Handler))
    for spec in args.tls:
        port, cert, key = spec.split(":")
        servers.append(wrap_tls(Server(("::", int(port)), Handler), cert, key, sni=True))
    serve(servers)


if __name__ == "__main__":
    sys.exit(main())
