#!/usr/bin/python3
"""HTTPS peer for the update tests: serves the files of one folder with
Python's http.server wrapped in ssl. Run inside a test namespace only.

  update_server.py PORT FOLDER CERT KEY [PLAIN_PORT]

Prints "ready" once it listens and "GET {path}" for every request, so a
test can tell whether a request was made. A missing file gives 404. With PLAIN_PORT the same folder is also served
over plain HTTP there.
"""
import functools
import ssl
import sys
import threading
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer


class Handler(SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def do_GET(self):
        print("GET " + self.path, flush=True)
        super().do_GET()


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass


def main():
    port, folder, cert, key = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
    srv = Server(("0.0.0.0", int(port)), functools.partial(Handler, directory=folder))
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
    if len(sys.argv) > 5:
        plain = Server(("0.0.0.0", int(sys.argv[5])), functools.partial(Handler, directory=folder))
        threading.Thread(target=plain.serve_forever, daemon=True).start()
    print("ready", flush=True)
    srv.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
