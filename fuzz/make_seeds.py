#!/usr/bin/python3
"""Writes the fuzz targets' seed inputs into fuzz/seeds/<target>/: one
well-formed reply per Dante parser and a few mDNS responses (with name
compression and an NSEC record) for the packet walk, and for the core's
readers inputs built around the tests' fixtures (the ffmpeg and GStreamer
session descriptions, the device pages). capture_seeds.sh adds datagrams
and answers captured from real senders (ffmpeg, ptp4l, GStreamer)."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    d = os.path.join(HERE, "seeds", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def reply(protocol, opcode, body, status=1):
    size = 10 + len(body)
    return struct.pack(">HHHHH", protocol, size, 0x0101, opcode, status) + body


def texts_after(records_len, values):
    """Appends values after records; returns (blob, offsets)."""
    blob, offs = b"", []
    for v in values:
        offs.append(12 + records_len + len(blob))
        blob += v
    return blob, offs


write("fuzz_channel_count", "reply", reply(0x27FF, 0x1000, struct.pack(">7H", 0, 8, 16, 0, 0, 0, 0)))

settings = bytes([0, 2]) + struct.pack(">HHHH", 0x8020, 20, 0x8204, 24) + struct.pack(">II", 48000, 1)
write("fuzz_device_settings", "reply", reply(0x27FF, 0x1100, settings))

recs = b""
blob, offs = texts_after(40, [struct.pack(">I", 48000), b"In 1\0", b"Out 3\0", b"box\0", b"In 2\0"])
recs += struct.pack(">HHHHHHHHHH", 1, 0, offs[0], offs[2], offs[3], offs[1], 0, 9, 0, 0)
recs += struct.pack(">HHHHHHHHHH", 2, 0, offs[0], 0, 0, offs[4], 0, 0, 0, 0)
write("fuzz_rx_channels", "reply", reply(0x27FF, 0x3000, bytes([2, 0]) + recs + blob))

blob, offs = texts_after(16, [b"Left\0", b"Right\0"])
tx = struct.pack(">HHHH", 1, 0, 0, offs[0]) + struct.pack(">HHHH", 2, 0, 0, offs[1])
write("fuzz_tx_channels", "reply", reply(0x27FF, 0x2000, bytes([2, 0]) + tx + blob))

fs = bytearray(110)
fs[14:18] = struct.pack(">I", 48000)
fs[20:22] = struct.pack(">H", 24)
fs[92:94] = struct.pack(">H", 5004)
fs[94:98] = bytes([239, 69, 1, 2])
write("fuzz_rx_flow_status", "reply", reply(0x2809, 0x3600, bytes(fs)))


def name(n):
    out = b""
    for label in n.rstrip(".").split("."):
        out += bytes([len(label)]) + label.encode()
    return out + b"\0"


def rr(owner, rtype, data, ttl=120):
    return owner + struct.pack(">HHIH", rtype, 0x8001, ttl, len(data)) + data


def packet(answers, additional=(), authority=()):
    head = struct.pack(">HHHHHH", 0, 0x8400, 0, len(answers), len(authority), len(additional))
    return head + b"".join(answers) + b"".join(authority) + b"".join(additional)


arc = "_netaudio-arc._udp.local."
inst = "Box." + arc
# With compression: the instance name points at the type name at offset 12.
p = struct.pack(">HHHHHH", 0, 0x8400, 0, 1, 0, 4)
p += rr(name(arc), 12, b"\x03Box\xc0\x0c")
inst_ptr = b"\x03Box\xc0\x0c"
p += rr(b"\xc0" + bytes([12 + len(name(arc)) + 10]), 33, struct.pack(">HHH", 0, 0, 4440) + name("box.local."))
p += rr(b"\xc0" + bytes([12 + len(name(arc)) + 10]), 16, b"\x0bmf=Audinate\x06md=DIO")
p += rr(name("box.local."), 1, bytes([10, 0, 0, 2]))
p += rr(name("box.local."), 47, b"\xc0\x0c\x00\x04\x40\x00\x00\x08")  # NSEC as zeroconf 0.47 writes it
write("fuzz_mdns_packet", "dante", p)

chan = "_netaudio-chan._udp.local."
write("fuzz_mdns_packet", "bundle", packet(
    [rr(name(chan), 12, name("Box." + chan))],
    [rr(name("Box." + chan), 33, struct.pack(">HHH", 0, 0, 5004) + name("flow.local.")),
     rr(name("Box." + chan), 16, b"\x0fchannels=L,,R,\x04c1=M"),
     rr(name("flow.local."), 1, bytes([239, 69, 1, 2]))]))

rav = "_ravenna_session._sub._rtsp._tcp.local."
write("fuzz_mdns_packet", "ravenna", packet(
    [rr(name(rav), 12, name("Mic 1." + rav)), rr(name(rav), 12, name("Mic 2." + rav))],
    [rr(name("Mic 1." + rav), 33, struct.pack(">HHH", 0, 0, 554) + name("rav.local.")),
     rr(name("Mic 2." + rav), 33, struct.pack(">HHH", 0, 0, 8554) + name("rav.local.")),
     rr(name("rav.local."), 1, bytes([10, 0, 0, 3])),
     rr(name("Mic 1." + rav), 16, b"\x00")]))


# --- the core's readers ------------------------------------------------------
TOP = os.path.dirname(HERE)
IP_FIXTURES = os.path.join(TOP, "tests", "ip", "fixtures")


def fixture_sdps():
    """The SDP files ffmpeg and GStreamer wrote for the tests."""
    out = {}
    for f in sorted(os.listdir(IP_FIXTURES)):
        if f.endswith(".sdp"):
            with open(os.path.join(IP_FIXTURES, f), "rb") as fh:
                out[f[:-4]] = fh.read()
    return out


def sap(sdp, deletion=False, msg_hash=0x1234, auth=b"", payload_type=b"application/sdp\0"):
    flags = 0x20 | (0x04 if deletion else 0)
    head = struct.pack(">BBH", flags, len(auth) // 4, msg_hash) + bytes([192, 168, 1, 20]) + auth
    return head + payload_type + sdp


SDPS = fixture_sdps()
for label, sdp in SDPS.items():
    write("fuzz_sap", label, sap(sdp))
    write("fuzz_rtsp_answer", label, b"\x07RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Type: application/sdp\r\n"
          + b"Content-Length: %d\r\n\r\n" % len(sdp) + sdp)
write("fuzz_sap", "deletion", sap(b"o=- 1 0 IN IP4 192.168.1.20\r\n", deletion=True))
write("fuzz_sap", "no_type", sap(SDPS["ffmpeg_sap_l24"], payload_type=b""))
dup = (b"v=0\r\no=- 7 0 IN IP4 10.0.0.5\r\ns=Dual\r\nt=0 0\r\na=group:DUP primary secondary\r\n"
       b"m=audio 5004 RTP/AVP 98\r\nc=IN IP4 239.69.1.1/32\r\na=rtpmap:98 L24/48000/2\r\na=mid:primary\r\n"
       b"m=audio 5004 RTP/AVP 98\r\nc=IN IP4 239.70.1.1/32\r\na=rtpmap:98 L24/48000/2\r\na=mid:secondary\r\n")
write("fuzz_sap", "st2022_7", sap(dup))
write("fuzz_rtsp_answer", "not_found", b"\x03RTSP/1.0 404 Not Found\r\nCSeq: 1\r\n\r\n")
write("fuzz_rtsp_answer", "no_length", b"\x40RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n" + SDPS["gst_rtsp_l16"])


def be(v, n):
    return v.to_bytes(n, "big")


def item(tag, typ, value):
    return tag.encode() + bytes([typ]) + value


def block(name, items):
    return name.encode().ljust(4, b" ") + be(len(items), 2) + b"".join(items)


def counted(tag, typ, value):
    return item(tag, typ, be(len(value), 2) + value)


def lw_advert(advt, sources):
    term = block("TERM", [item("INIP", 1, bytes([10, 77, 0, 2])), item("UDPC", 8, be(4010, 2)),
                          item("HWID", 8, be(0x1A2B, 2)), item("ADVV", 1, be(10, 4)),
                          item("NUMS", 8, be(len(sources), 2)), counted("ATRN", 3, b"Studio Node")])
    items = [item("ADVT", 7, bytes([advt])), counted("TERM", 6, term)]
    for i, (sid, fsid, fast, name) in enumerate(sources, 1):
        src = [item("PSID", 1, be(sid, 4)), item("FSID", 1, bytes(fsid)), item("FAST", 7, bytes([fast])),
               counted("PSNM", 3, name)]
        items.append(counted("S%03d" % i, 6, block("SRC ", src)))
    return bytes([3, 0, 2, 7]) + bytes(12) + block("ADVD", items)


write("fuzz_livewire_advert", "full", lw_advert(1, [(1, [239, 192, 1, 2], 2, b"Mic 1"),
                                                     (2, [239, 192, 1, 3], 4, b"Studio 8ch")]))
write("fuzz_livewire_advert", "terminal", lw_advert(2, []))

write("fuzz_lwrp_reply", "node", b"VER LWRP:1.4.2 DEVN:\"xNode\" SYSV:2.0\r\n"
      b"DST 1 ADDR:\"239.192.1.2\" NAME:\"Studio A\"\r\nDST 2 NAME:Booth ADDR:258\r\n"
      b"DST 3 ADDR:\"\"\r\nDST 4 ADDR:\"rtp://239.192.0.3:5006\"\r\nEND\r\n")


def announce(domain=0, clock_class=248, accuracy=0xFE, variance=0xFFFF, prio=128, source=0xA0):
    # Version 2 Announce as ptp4l's default grandmaster sends it.
    b = bytearray(64)
    b[0] = 0x0B
    b[1] = 0x02
    b[2:4] = be(64, 2)
    b[4] = domain
    b[20:28] = bytes([0x00, 0x11, 0x22, 0xFF, 0xFE, 0x33, 0x44, 0x55])
    b[28:30] = be(1, 2)
    b[32] = 5
    b[33] = 1
    b[44:46] = be(37, 2)
    b[47] = prio
    b[48] = clock_class
    b[49] = accuracy
    b[50:52] = be(variance, 2)
    b[52] = prio
    b[53:61] = b[20:28]
    b[61:63] = be(0, 2)
    b[63] = source
    return bytes(b)


write("fuzz_clock", "ptp4l_announce", announce())
write("fuzz_clock", "gm_class6_gps", announce(domain=0, clock_class=6, accuracy=0x21, variance=0x4E5D, source=0x20))
v1 = bytearray(124)
v1[0:2] = be(1, 2)
v1[2:4] = be(1, 2)
v1[4:9] = b"_DFLT"
v1[20] = 1
v1[21] = 0x01
v1[22:28] = bytes([0x00, 0x0A, 0x63, 0x12, 0xAB, 0xCD])
write("fuzz_clock", "ptpv1_sync", bytes(v1))
lwc = bytearray(40)
lwc[27] = 7
lwc[28:30] = be(0x1A2B, 2)
lwc[30:36] = bytes([0x00, 0x0A, 0x63, 0x12, 0xAB, 0xCD])
write("fuzz_clock", "livewire_clock", bytes(lwc))


def rtp(pt, payload, csrc=0, ext=b""):
    first = 0x80 | (0x10 if ext else 0) | csrc
    return bytes([first, pt]) + be(1, 2) + be(960, 4) + be(0x12345678, 4) + bytes(4 * csrc) + ext + payload


# The layout bytes (channels, width, left, right, rate index) come first.
write("fuzz_rtp_pcm", "ffmpeg_l24_stereo", bytes([2, 3, 0, 1, 0]) + rtp(97, bytes(range(6)) * 48))
write("fuzz_rtp_pcm", "l16_8ch", bytes([8, 2, 6, 7, 0]) + rtp(96, bytes(range(16)) * 48))
write("fuzz_rtp_pcm", "l32_ext", bytes([2, 4, 0, 1, 2]) + rtp(98, b"\x7f\xff\xff\xff\x80\0\0\0" * 12, csrc=1,
                                                               ext=be(0xBEDE, 2) + be(1, 2) + bytes(4)))

write("fuzz_http_answer", "ok", b"HTTP/1.0 200 OK\r\nServer: SimpleHTTP/0.6 Python/3.11\r\n"
      b"Content-Type: text/html\r\n\r\n<html><head><title>Axia xNode</title></head></html>")
write("fuzz_http_answer", "redirect", b"HTTP/1.1 302 Found\r\nLocation: /login\r\n\r\n")

write("fuzz_url", "device", b"https://10.77.0.30/")
write("fuzz_url", "port_path", b"http://node.local:8080/status?x=1")
write("fuzz_url", "manifest", b"https://updates.example.com/updates/survane/linux_version.txt")

write("fuzz_arp", "net_tools", b"? (10.77.0.30) at 00:0a:63:12:ab:cd [ether] on veth1\n")
write("fuzz_arp", "incomplete", b"? (10.77.0.31) at <incomplete> on veth1\n")
write("fuzz_arp", "no_entry", b"arp: in 1 entries no match found.\n")

sys_path = os.path.join(TOP, "tests", "device")
import sys  # noqa: E402
sys.path.insert(0, sys_path)
import peer_pages  # noqa: E402
for label, page in peer_pages.PAGES.items():
    body = page.split(b"\r\n\r\n", 1)[-1]
    write("fuzz_device_page", label, body)
    write("fuzz_http_answer", "page_" + label, page)

write("fuzz_mac_filter", "default", (
    "# Sonavel Survane \u2014 MAC filter for device discovery.\n#\n"
    "# One MAC range (OUI prefix) per line; ':' '-' '.' and spaces are ignored.\n\n"
    "# Tarvik AG\n02:5A:7C\n# DHD audio\n00:0A:63\n").encode())
write("fuzz_mac_filter", "forms", b"# Axia\r\n00-0A-63 # inline\r\n000a.6312.abcd\r\n00:0a:63:12:ab:cd:ef\r\n12\n")

settings = b'{"language":"de","theme":"dark","meters":{"scale":"EBU +9","hold":[1,2.5,null,true]}}'
write("fuzz_settings", "page", settings)
write("fuzz_settings", "deep", b"[" * 20000 + b"]" * 20000)
write("fuzz_settings", "bad_utf8", b'{"name":"\xff\xfe"}')
write("fuzz_favourites", "file", b'{\n  "version": 1,\n  "transmitters": [\n    "sap:239.69.1.10:5004"\n  ],\n'
      b'  "receivers": [\n    "dante:Box"\n  ]\n}')
write("fuzz_favourites", "array", b'[["a","b","a"],["c"]]')
write("fuzz_favourites", "deep", b'{"transmitters":' + b"[" * 20000 + b"]" * 20000 + b"}")

feedback = (b'{"displayName":"J\xc3\xb6rg M\xc3\xbcller","fromEmail":"joerg@example.org",'
            b'"subject":"Meter stays at -120 LUFS","htmlBody":"<p>Hello</p>\\n<p>line two</p>",'
            b'"attachments":[{"name":"screen shot.png","mime":"image/png",'
            b'"data":"data:image/png;base64,iVBORw0KGgo="},'
            b'{"name":"log \xe2\x80\x94 today.txt","mime":"text/plain","data":"plain text\\r\\n"}]}')
write("fuzz_feedback", "form", feedback)
write("fuzz_feedback", "array", b'["","","subject\\r\\nBcc: x@y.z","body",[["a\\"b.txt","","x"]]]')

write("fuzz_update_manifest", "full", b"1.4.2\nhttps://updates.example.com/survane-1.4.2.deb\n" + b"ab" * 32 + b"\n")
write("fuzz_update_manifest", "date_form", b"1.0412\r\n")
write("fuzz_update_manifest", "version_only", b"0.1.0")


def command(index, args):
    return bytes([index]) + args


# Indices of the dispatch target's two command tables.
write("fuzz_dispatch", "list_streams", command(1, b'{"protocol":"aes67"}'))
write("fuzz_dispatch", "start_monitor", command(3, b'{"streamId":"sap:1","left":0,"right":1,"device":null,"leg":1}'))
write("fuzz_dispatch", "start_ip", command(6, b'{"interfaces":["eth0","veth1"]}'))
write("fuzz_dispatch", "livewire_route", command(8, b'{"deviceIp":"10.0.0.2","rxPort":1,"streamIp":"239.192.0.1",'
                                                    b'"streamPort":5004}'))
write("fuzz_dispatch", "reannounce", command(13, b'{"secs":18446744073709551615}'))
write("fuzz_dispatch", "save_favourites", command(17 + 8, b'{"favourites":{"transmitters":["x"],"receivers":[]}}'))
write("fuzz_dispatch", "send_feedback", command(17 + 9, b'{"payload":' + feedback + b"}"))
write("fuzz_dispatch", "free_name", command(255, b"\x10not_a_command{}"))
