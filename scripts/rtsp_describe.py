"""The GStreamer RTSP server's DESCRIBE answers, for the scripts that keep
what real senders say (fuzz/capture_seeds.sh, tests/ip/fixtures/
make_fixtures.sh). Run inside a private network namespace: the server
listens on 127.0.0.1:8554 only.

  from rtsp_describe import GstRtspServer, describe_all
  f = GstRtspServer.RTSPMediaFactory(); f.set_launch("( ... name=pay0 ... )")
  answers = describe_all({"/l24": f})   # path -> (header, body)
"""
import socket
import threading
import time

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
gi.require_version("GstRtsp", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402

__all__ = ["Gst", "GstRtsp", "GstRtspServer", "describe_all"]
PORT = 8554


def describe(path):
    """One DESCRIBE of `path`: the answer's header (without the blank line)
    and its body of Content-Length bytes."""
    s = socket.create_connection(("127.0.0.1", PORT), timeout=10)
    s.sendall(f"DESCRIBE rtsp://127.0.0.1:{PORT}{path} RTSP/1.0\r\nCSeq: 1\r\n"
              "Accept: application/sdp\r\n\r\n".encode())
    data = b""
    while b"\r\n\r\n" not in data:
        data += s.recv(4096)
    head, body = data.split(b"\r\n\r\n", 1)
    length = [int(l.split(b":")[1]) for l in head.split(b"\r\n") if l.lower().startswith(b"content-length")][0]
    while len(body) < length:
        body += s.recv(4096)
    return head, body[:length]


def describe_all(factories):
    """Serves each media factory at its path and returns every path's
    DESCRIBE answer, in the order given."""
    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(str(PORT))
    mounts = server.get_mount_points()
    for path, factory in factories.items():
        mounts.add_factory(path, factory)
    server.attach(None)
    loop = GLib.MainLoop()
    answers = {}

    def client():
        try:
            time.sleep(0.3)
            for path in factories:
                answers[path] = describe(path)
        finally:
            GLib.idle_add(loop.quit)

    threading.Thread(target=client, daemon=True).start()
    loop.run()
    return answers
