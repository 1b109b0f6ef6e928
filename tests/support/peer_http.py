"""What the HTTP peers of the namespace tests share (tests/http/peer_server.py,
tests/device/peer_pages.py): a quiet threading server, TLS on its socket,
and serving a set of servers until the test ends them."""
import ssl
import threading
import time
from http.server import ThreadingHTTPServer


class PeerServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # failed and refused handshakes are expected in the negative cases


def wrap_tls(server, cert, key, sni=False):
    """Serves `server` over TLS with this certificate and key; with `sni`,
    each connection's socket keeps the server name the client sent (`sni`)."""
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    if sni:
        ctx.sni_callback = lambda sock, name, _ctx: setattr(sock, "sni", name)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    return server


def serve(servers):
    """Serves every server on a thread of its own, prints "ready" once all
    listen, and never returns."""
    for srv in servers:
        threading.Thread(target=srv.serve_forever, daemon=True).start()
    print("ready", flush=True)
    while True:
        time.sleep(3600)
