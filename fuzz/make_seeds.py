#!/usr/bin/python3
"""Writes the fuzz targets' seed inputs into fuzz/seeds/<target>/: one
well-formed reply per Dante parser and a few mDNS responses (with name
compression and an NSEC record) for the packet walk."""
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
