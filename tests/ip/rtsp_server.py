#!/usr/bin/python3
"""RTSP server for the DESCRIBE tests, built on gst-rtsp-server: one
multicast L24/48000/2 session per mount, its SDP naming a fixed group and
port like a RAVENNA sender's. Prints "ready" once it listens.

usage: rtsp_server.py ADDRESS PORT MOUNT[=GROUP] ...
"""
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
gi.require_version("GstSdp", "1.0")
gi.require_version("GstRtsp", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer, GstSdp  # noqa: E402,F401

# Before the media subclass: its class set-up needs the GstMessage type.
Gst.init(None)
MEDIA_PORT = 5004


class Media(GstRtspServer.RTSPMedia):
    def do_setup_sdp(self, sdp, info):
        if not GstRtspServer.RTSPMedia.do_setup_sdp(self, sdp, info):
            return False
        # The server writes the port of the media line only once a client
        # set the stream up; a RAVENNA sender names its port right away.
        for i in range(sdp.medias_len()):
            m = sdp.get_media(i)
            m.set_port_info(MEDIA_PORT, 1)
            m.add_attribute("ptime", "1")
        return True


def factory(group):
    f = GstRtspServer.RTSPMediaFactory()
    f.set_launch("( audiotestsrc is-live=true ! audio/x-raw,rate=48000,channels=2 "
                 "! rtpL24pay name=pay0 pt=98 max-ptime=1000000 min-ptime=1000000 )")
    f.set_shared(True)
    f.set_media_gtype(Media)
    f.set_protocols(GstRtsp.RTSPLowerTrans.UDP_MCAST)
    pool = GstRtspServer.RTSPAddressPool()
    pool.add_range(group, group, MEDIA_PORT, MEDIA_PORT + 1, 1)
    f.set_address_pool(pool)
    return f


def main():
    address, port = sys.argv[1], sys.argv[2]
    server = GstRtspServer.RTSPServer()
    server.set_address(address)
    server.set_service(port)
    mounts = server.get_mount_points()
    for mount in sys.argv[3:]:
        path, _, group = mount.partition("=")
        mounts.add_factory(path, factory(group or "239.69.2.10"))
    server.attach(None)
    print("ready", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
