#!/usr/bin/python3
"""Device web pages for the device discovery tests: Python's http.server on
given address:port pairs, wrapped in ssl where a certificate is given. Run
inside a test namespace only.

  peer_pages.py --site 10.77.0.30:443:axia:cert.pem:key.pem --site 10.77.0.33:80:plain ...

Every path of a site answers with the site's page. Prints "ready" once every
site listens.
"""
import argparse
import os
import sys
from http.server import BaseHTTPRequestHandler

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "support"))
from peer_http import PeerServer, serve, wrap_tls  # noqa: E402

PAGES = {
    # a vendor in the title
    "axia": b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
            b"<html><head><title>Axia xNode</title></head><body>Lawo inside</body></html>",
    # the title wins over the body
    "telos-title": b"HTTP/1.0 200 OK\r\n\r\n<html><head><title> Telos VX </title></head><body>axia</body></html>",
    # a vendorless title over a body that names lawo before axia
    "lawo-axia": b"HTTP/1.0 200 OK\r\n\r\n<html><head><title>Welcome</title></head>"
                 b"<body>Made with Lawo parts for Axia networks</body></html>",
    # a redirect whose body is read as a page
    "moved": b"HTTP/1.1 302 Found\r\nLocation: /login\r\n\r\n<html><title>Lawo Ruby</title></html>",
    # an error page names nothing, whatever its title
    "missing": b"HTTP/1.0 404 Not Found\r\n\r\n<html><title>Axia xNode</title></html>",
    # no vendor at all
    "plain": b"HTTP/1.0 200 OK\r\n\r\n<html><head><title>Device</title></head><body>status</body></html>",
}


def handler_for(page):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def log_message(self, *args):
            pass

        def do_GET(self):
            self.wfile.write(PAGES[page])
            self.wfile.flush()

    return Handler


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--site", action="append", default=[])
    args = ap.parse_args()
    servers = []
    for site in args.site:
        parts = site.split(":")
        addr, port, page = parts[0], int(parts[1]), parts[2]
        srv = PeerServer((addr, port), handler_for(page))
        if len(parts) == 5:
            wrap_tls(srv, parts[3], parts[4])
        servers.append(srv)
    serve(servers)


if __name__ == "__main__":
    sys.exit(main())
