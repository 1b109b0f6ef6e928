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
"""
import argparse
import socket
import ssl
import sys
import threading
import time
import socketserver
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Echo(socketserver.BaseRequestHandler):
    def handle(self):
        data = b""
        while b"\r\n\r\n" not in data and len(data) < 65536:
            chunk = self.request.recv(4096)
            if not chunk:
                break
            data += chunk
        self.request.sendall(b"HTTP/1.0 200 OK\r\n\r\n" + data)


class EchoServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True
    address_family = socket.AF_INET6

    def server_bind(self):
        self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        super().server_bind()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def raw(self, data):
        self.wfile.write(data)
        self.wfile.flush()

    def do_GET(self):
        path = self.path
        if path == "/ok":
            self.raw(b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nhello")
        elif path == "/notfound":
            self.raw(b"HTTP/1.0 404 Not Found\r\n\r\nno such page")
        elif path == "/redirect":
            self.raw(b"HTTP/1.1 302 Found\r\nLocation: /ok\r\n\r\nmoved")
        elif path == "/chunked":
            self.raw(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n")
        elif path == "/sni":
            name = getattr(self.request, "sni", None) or "none"
            self.raw(b"HTTP/1.0 200 OK\r\n\r\n" + name.encode())
        elif path == "/nocontent":
            self.raw(b"HTTP/1.1 204 No Content\r\n\r\n")
        elif path == "/silent":
            self.raw(b"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\npartial")
            time.sleep(3)
        elif path == "/oneword":
            self.raw(b"HTTP/1.1\r\n\r\nbody")
        elif path == "/noblank":
            self.raw(b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n")
        elif path == "/badutf8":
            self.raw(b"HTTP/1.0 200 OK\r\n\r\nA\xffB")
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


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    address_family = socket.AF_INET6

    def server_bind(self):
        # Dual stack: 127.0.0.1, ::1 and the veth address on one socket.
        self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        super().server_bind()

    def handle_error(self, request, client_address):
        pass  # failed handshakes are expected in the negative cases


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--plain", type=int, action="append", default=[])
    ap.add_argument("--tls", action="append", default=[])
    ap.add_argument("--echo", type=int, action="append", default=[])
    args = ap.parse_args()
    servers = [EchoServer(("::", port), Echo) for port in args.echo]
    for port in args.plain:
        servers.append(Server(("::", port), Handler))
    for spec in args.tls:
        port, cert, key = spec.split(":")
        srv = Server(("::", int(port)), Handler)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        ctx.sni_callback = lambda sock, name, _ctx: setattr(sock, "sni", name)
        srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
        servers.append(srv)
    for srv in servers:
        threading.Thread(target=srv.serve_forever, daemon=True).start()
    print("ready", flush=True)
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    sys.exit(main())
