#!/usr/bin/python3
"""The real window on a hostile network, run on demand: each build of the
application runs under WebKitWebDriver and Xvfb inside a private network
namespace of its own (the window rig's, tests/window/rig.py), joined by a
veth pair to an attacker namespace of its own that holds the attacker and
the real peers. Several builds run side by side in one run: each
LABEL=EXECUTABLE at the same time, each with its own pair of namespaces.

  /usr/bin/python3 bench/hostile_network.py [--only ATTACK,...] [--attack-secs S]
      [--after-secs S] [--before-secs S] [--settle-secs S] [--fake-dante BIN]
      [--out FILE] LABEL=EXECUTABLE...

Each attack runs against a freshly started window (tables that fill for
good must not carry over) and is bounded in count and time; it stops by
itself at the end of --attack-secs (30), or sooner. The attacks:

  clock-ids         PTP Announces with 40,000 distinct clock ids
  mdns-burst        6,000 new mDNS names (Dante, RAVENNA, web) in 4 s
  mdns-damaged      damaged mDNS answers, 1,000 a second
  txt-keys          TXT records with 64 fresh keys each for one instance
  ravenna-sdp       1,500 RAVENNA sessions whose RTSP DESCRIBE answers
                    262 KB descriptions
  sap-sdp           4,000 SAP streams with 8 KB descriptions
  device-marker     2,500 web services carrying the product-family marker
  ravenna-sessions  5,000 RAVENNA sessions from one responder whose RTSP
                    port never answers
  dante-dead        4,000 Dante devices at addresses nobody holds
  http-slow         20 device pages that send one byte every 2 s
  http-huge         7 device pages of 130 MB each
  lwrp              Livewire advertisements naming other terminals, and
                    one terminal with 5,000 sources
  mdns-unresolved   4,096 names never resolved, sent once in 228 packets
  sap-cap           SAP at the stream cap: new streams at 1,600 a second
  absurd            absurd field values: a Dante device whose sample rate
                    is 0xFFFFFFFF, a SAP stream and a PTP clock with
                    out-of-range fields

Each window gets --settle-secs (8) after it opens, then --before-secs (15)
of baseline. The absurd attack runs the fake Dante device
(survane_window_fake_dante, one for every build: --fake-dante, or the one
beside the last build given).

For each attack and build it samples threads, descriptors, resident memory
and CPU of the application and of its web process before the attack, at
the peak (during the attack and the time after it) and --after-secs (60)
after it; counts the mDNS queries the application sends (packets a second,
seen on the attacker's side: before, during, and over the last 20 s after);
counts the log lines it writes (SURVANE_LOG=warn); and, halfway through the
attack, announces a real stream (ffmpeg SAP), clock (ptp4l, domain 3),
device page and RAVENNA session (python3-zeroconf, gst-rtsp-server) and
notes how long each takes to reach the page. One table, rows attack x
build, is printed and written to --out.

Exit codes: 0 done, 1 failed, 77 skipped (not root, or a tool missing).
"""
import argparse
import json
import os
import random
import resource
import socket
import socketserver
import struct
import subprocess
import sys
import threading
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE_ROOT, "tests", "window"))
import rig  # noqa: E402  (namespaces, Xvfb, the WebDriver client, peers)
from rig import check, log  # noqa: E402

# Addresses: the application's link, the attacker, the real peers, the
# hosts of the page and LWRP attacks, and a range that nobody holds.
PREFIX = 16
NIC = ("nic0", "10.84.0.1")
ATK = "10.84.0.2"
REAL = "10.84.0.3"
SLOW_HOSTS = [f"10.84.2.{i}" for i in range(1, 21)]
HUGE_HOSTS = [f"10.84.3.{i}" for i in range(1, 8)]
LWRP_HOSTS = [f"10.84.4.{i}" for i in range(1, 11)]
DEAD_FIRST = (10 << 24) | (84 << 16) | (16 << 8)  # 10.84.16.0: 4,096 addresses held by nobody
# In the default MAC allow-list's range, so that device admission looks
# at the peer's pages (the application learns it by ARP).
PEER_MAC = "02:5A:7C:00:00:02"

REAL_STREAM = "Hostile Real Stream"
REAL_GROUP = "239.69.84.10"
REAL_NODE = "Hostile Real Node"
REAL_SESSION = "Hostile Real Mic"
REAL_DOMAIN = 3
ABSURD_RATE = 0xFFFFFFFF

TOOLS = ("ip", "Xvfb", "WebKitWebDriver", "ffmpeg", "/usr/sbin/ptp4l")
SAMPLE_S = 1.0
# Between two looks for the real peers. The page's own events mark them at
# once; the look through the bridge is for builds whose events the hooks miss.
LOOK_S = 5.0


def ip_text(n):
    return socket.inet_ntoa(struct.pack(">I", n))


# --- outside ---------------------------------------------------------------

def outer(args):
    """Runs every build at the same time, each in namespaces of its own, and
    prints one table of their figures."""
    only = [a for a in args.only.split(",") if a]
    return rig.builds_side_by_side(__file__, args.builds, args.out, common_args(args),
                                   lambda results: report(results, only))


def common_args(args):
    return ["--only", args.only, "--attack-secs", str(args.attack_secs), "--after-secs", str(args.after_secs),
            "--before-secs", str(args.before_secs), "--settle-secs", str(args.settle_secs),
            "--fake-dante", args.fake_dante or ""]


def fake_dante_beside(builds):
    """The fake Dante device of the last build that has one: a peer, the
    same for every build measured."""
    for spec in reversed(builds):
        exe = spec.partition("=")[2]
        guess = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(exe))), "tests",
                             "survane_window_fake_dante")
        if os.path.exists(guess):
            return guess
    return ""


def one(args):
    """One build: its namespace and attacker namespace, the inner run inside."""
    made = []

    def setup(ns, ip):
        peer_ns = ns + "-atk"
        made.append(peer_ns)
        rig.peer_namespace(ns, ip, peer_ns, NIC, [ATK, REAL, *SLOW_HOSTS, *HUGE_HOSTS, *LWRP_HOSTS], PREFIX,
                           PEER_MAC)
        # Announces cross the pair from addresses of another subnet in no
        # attack; the application's own checks decide, not the kernel's.
        subprocess.run(["ip", "netns", "exec", ns, "sysctl", "-q", "-w", "net.ipv4.conf.all.rp_filter=0"])
    forward = ["--app", args.app, "--label", args.label, "--result", args.result] + common_args(args)
    try:
        return rig.in_private_namespace(__file__, "hostile", "the hostile-network benchmark", forward, setup,
                                        tools=TOOLS)
    finally:
        for peer_ns in made:
            rig.remove_namespace(peer_ns)


def cell(values, fmt="{:.0f}"):
    try:
        return "/".join("-" if v is None else fmt.format(v) for v in values)
    except (TypeError, ValueError):
        return "-"


def appeared(r, key):
    v = r.get("real", {}).get(key)
    if v is None:
        return "-"
    return f"{v:.1f}" if v >= 0 else f"no({-v:.0f})"


COLUMNS = [
    ("app thr", lambda r: cell(r["app"]["threads"])),
    ("app fd", lambda r: cell(r["app"]["fds"])),
    ("app MB", lambda r: cell(r["app"]["mb"])),
    ("app CPU%", lambda r: cell(r["app"]["cpu"])),
    ("web thr", lambda r: cell(r["web"]["threads"])),
    ("web fd", lambda r: cell(r["web"]["fds"])),
    ("web MB", lambda r: cell(r["web"]["mb"])),
    ("web CPU%", lambda r: cell(r["web"]["cpu"])),
    ("mDNS q/s", lambda r: cell(r["mdns_qps"], "{:.1f}")),
    ("stream s", lambda r: appeared(r, "stream")),
    ("clock s", lambda r: appeared(r, "clock")),
    ("device s", lambda r: appeared(r, "device")),
    ("session s", lambda r: appeared(r, "session")),
    ("log lines", lambda r: str(r["log_lines"])),
    ("notes", lambda r: r.get("notes", "")),
]

LEGEND = """\
Figures before / peak / after: before the attack, the highest during it and
the time after it, and at the end of that time. CPU in % of one core over
the sample (peak: the busiest second). mDNS q/s: query packets a second the
application sent (seen on the attacker's side) before / during / over the
last 20 s after. stream, clock, device, session: seconds from the real
peer's start (halfway through the attack) until the page lists it;
no(N): not listed after N s. Log lines: written meanwhile (SURVANE_LOG=warn)."""


def report(results, attacks):
    labels = list(results)
    head = ["attack", "build"] + [c for c, _ in COLUMNS]
    rows = []
    for attack in attacks:
        for label in labels:
            r = results[label].get("attacks", {}).get(attack)
            row = [attack, label]
            for _, fn in COLUMNS:
                try:
                    row.append(fn(r) if r else "-")
                except (KeyError, TypeError, ValueError, IndexError):
                    row.append("-")
            if r and r.get("failed"):
                row[-1] = (row[-1] + " FAILED: " + r["failed"]).strip()
            rows.append(row)
    width = [max(len(h), *(len(r[i]) for r in rows)) if rows else len(h) for i, h in enumerate(head)]
    out = ["  ".join(h.ljust(width[i]) for i, h in enumerate(head))]
    out += ["  ".join(v.ljust(width[i]) for i, v in enumerate(r)).rstrip() for r in rows]
    times = []
    for label in labels:
        for attack in attacks:
            r = results[label].get("attacks", {}).get(attack)
            if r and "took_s" in r:
                times.append(f"{attack} {r['took_s']:.0f} s")
        if times:
            out.append(f"time per attack ({label}): " + ", ".join(times))
        times = []
    return "\n".join(out + ["", LEGEND])


# --- inside: processes -----------------------------------------------------

class Figures:
    """Before / peak / after of the four figures of one process; the peak
    of memory is also the kernel's high-water mark (VmHWM)."""

    KEYS = ("threads", "fds", "mb", "cpu")

    def __init__(self, pid):
        self.pid = pid
        self.meter = rig.ProcessMeter(pid)
        self.meter.sample()
        self.before = self.after = None
        self.peak = {k: None for k in self.KEYS}
        self.ended = None
        self.restarts = []  # when an earlier process of the same role ended

    def sample(self, phase):
        s = self.meter.sample()
        if s is None:
            return False
        if phase == "before":
            self.before = s
        elif phase == "after":
            self.after = s
        if phase != "before":
            for k in self.KEYS:
                if s[k] is not None and (self.peak[k] is None or s[k] > self.peak[k]):
                    self.peak[k] = s[k]
        return True

    def high_water(self):
        try:
            with open(f"/proc/{self.pid}/status") as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        mb = int(line.split()[1]) / 1024
                        self.peak["mb"] = max(self.peak["mb"] or 0, mb)
        except (OSError, ValueError, IndexError):
            pass

    def result(self):
        b, a = self.before or {}, self.after or {}
        return {k: [b.get(k), self.peak[k], a.get(k)] for k in self.KEYS}


def alive(pid):
    try:
        return rig.proc_stat(pid)[0] not in ("Z", "X")
    except (OSError, IndexError):
        return False


class Sampler:
    """Samples both processes every SAMPLE_S seconds on a thread of its own,
    so that a page slow to answer delays no sample; notes when a process
    ends (seconds since `t0`)."""

    def __init__(self, figures, t0):
        self.figures, self.t0 = figures, t0
        self.phase = "during"
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._loop, daemon=True)
        self.thread.start()

    def _loop(self):
        while not self.stop.wait(SAMPLE_S):
            for name, f in self.figures.items():
                if f.ended is None:
                    f.high_water()
                    if not f.sample(self.phase) or not alive(f.pid):
                        f.ended = time.monotonic() - self.t0
            self._follow_web()

    def _follow_web(self):
        """A web process that ends may be followed by another one that
        reloads the page: its figures go on in the same column."""
        app, web = self.figures["application"], self.figures["web process"]
        if web.ended is None or app.ended is not None:
            return
        pid = rig.web_process(app.pid)
        if pid is not None and pid != web.pid:
            web.restarts.append(web.ended)
            web.pid, web.meter, web.ended = pid, rig.ProcessMeter(pid), None
            web.meter.sample()

    def close(self):
        self.stop.set()
        self.thread.join(5)


def count_lines(path):
    try:
        with open(path, "rb") as f:
            return sum(chunk.count(b"\n") for chunk in iter(lambda: f.read(1 << 20), b""))
    except OSError:
        return 0


# --- inside: packets -------------------------------------------------------

def dns_name(name):
    out = b""
    for label in name.rstrip(".").split("."):
        b = label.encode()[:63]
        out += bytes([len(b)]) + b
    return out + b"\0"


def rr(name, rtype, data, ttl=120, flush=False):
    return dns_name(name) + struct.pack(">HHIH", rtype, 0x8001 if flush else 1, ttl, len(data)) + data


def ptr(service_type, instance):
    return rr(service_type, 12, dns_name(instance), 4500)


def srv(instance, host, port):
    return rr(instance, 33, struct.pack(">HHH", 0, 0, port) + dns_name(host), flush=True)


def txt(instance, items):
    data = b"".join(bytes([len(i)]) + i for i in (x.encode()[:255] for x in items)) or b"\0"
    return rr(instance, 16, data, flush=True)


def a_rec(host, addr):
    return rr(host, 1, socket.inet_aton(addr), flush=True)


def dns_response(answers, additional=()):
    return struct.pack(">HHHHHH", 0, 0x8400, 0, len(answers), 0, len(additional)) + b"".join(answers) + \
        b"".join(additional)


ARC = "_netaudio-arc._udp.local."
RAV = "_ravenna_session._sub._rtsp._tcp.local."
HTTP = "_http._tcp.local."
CHAN = "_netaudio-chan._udp.local."


def service_records(stype, instance, host, addr, port, items=()):
    """PTR, SRV, TXT and A of one service instance."""
    return [ptr(stype, instance), srv(instance, host, port), txt(instance, items), a_rec(host, addr)]


def packed(records, limit=1400):
    """The records in as few mDNS responses of at most `limit` bytes as they fit."""
    out, cur, size = [], [], 12
    for r in records:
        if cur and size + len(r) > limit:
            out.append(dns_response(cur))
            cur, size = [], 12
        cur.append(r)
        size += len(r)
    if cur:
        out.append(dns_response(cur))
    return out


def ptp_announce(identity, seq, domain=0, clock_class=248, log_interval=1):
    """A PTP version 2 Announce (IEEE 1588-2008, 64 bytes) whose port and
    grandmaster identity are the 8 bytes `identity`."""
    header = struct.pack(">BBHBBHQI8sHHBb", 0x0B, 0x02, 64, domain, 0, 0, 0, 0, identity, 1, seq & 0xFFFF, 5,
                         log_interval)
    body = struct.pack(">10shBBBBHB8sHB", b"\0" * 10, 37, 0, 128, clock_class, 0xFE, 0xFFFF, 128, identity, 0,
                       0xA0)
    return header + body


def clock_identity(i):
    return bytes([0x02, 0x84, 0x00, 0xFF, 0xFE]) + struct.pack(">I", i)[1:]


def sap_sdp(i, name, origin=ATK, pad=0, rtpmap="L24/48000/2", ptime="1"):
    sdp = (f"v=0\r\no=- {i} 1 IN IP4 {origin}\r\ns={name}\r\n"
           f"c=IN IP4 239.84.{(i // 250) % 250}.{i % 250 + 1}/32\r\nt=0 0\r\na=clock-domain:PTPv2 0\r\n"
           f"m=audio 5004 RTP/AVP 96\r\na=rtpmap:96 {rtpmap}\r\na=recvonly\r\na=ptime:{ptime}\r\n"
           "a=ts-refclk:ptp=IEEE1588-2008:00-1D-C1-FF-FE-12-34-56:0\r\na=mediaclk:direct=0\r\n")
    line = "a=x-hostile-pad:" + "p" * 100 + "\r\n"
    while pad and len(sdp) + len(line) <= pad:
        sdp += line
    return sdp


def sap(i, sdp, origin=ATK):
    return rig.sap_packet(origin, (i % 65535) + 1, sdp)


def lw_item(tag, type_code, value):
    return tag.encode() + bytes([type_code]) + value


def lw_block(name, items):
    return name.encode() + struct.pack(">H", len(items)) + b"".join(items)


def lw_text(s):
    b = s.encode()
    return struct.pack(">H", len(b)) + b


def lw_advert(inip, sources=(), first=1):
    """A full Livewire advertisement of the terminal `inip` with the given
    source names (PSID first, first + 1, ...)."""
    term = lw_block("TERM", [lw_item("INIP", 1, socket.inet_aton(inip)), lw_item("UDPC", 8, struct.pack(">H", 4001)),
                             lw_item("NUMS", 8, struct.pack(">H", len(sources))),
                             lw_item("ATRN", 3, lw_text("Hostile Terminal"))])
    items = [lw_item("ADVT", 7, b"\x01"), lw_item("TERM", 6, struct.pack(">H", len(term)) + term)]
    for k, name in enumerate(sources):
        sid = first + k
        block = lw_block(f"S{(k % 999) + 1:03d}", [
            lw_item("PSID", 1, struct.pack(">I", sid)),
            lw_item("FSID", 1, socket.inet_aton(f"239.192.{(sid >> 8) & 0x7F}.{sid & 0xFF}")),
            lw_item("PSNM", 3, lw_text(name))])
        items.append(lw_item(f"S{(k % 999) + 1:03d}", 6, struct.pack(">H", len(block)) + block))
    return bytes([0x03, 0x00, 0x02, 0x00]) + b"\0" * 12 + lw_block("ADVD", items)


# --- inside: the attacker's side -------------------------------------------

class Side:
    """What runs in the attacker namespace for one attack: its sockets, its
    threads and its processes, all ended by close()."""

    def __init__(self, peer_ns, tmp, deadline):
        self.ns = peer_ns
        self.tmp = tmp
        self.deadline = deadline
        self.stop = threading.Event()
        self.socks, self.procs, self.servers = [], [], []
        self.notes = {}
        self.mdns = rig.in_netns(peer_ns, self._mdns_socket)
        self.mcast = rig.in_netns(peer_ns, lambda: rig.multicast_sender(ATK, loop=False))
        self.socks += [self.mdns, self.mcast]

    def _mdns_socket(self):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(ATK))
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 255)
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 0)
        s.bind(("0.0.0.0", 5353))  # answers come from the mDNS port (RFC 6762, 11)
        return s

    def running(self):
        return not self.stop.is_set() and time.monotonic() < self.deadline

    def mdns_send(self, pkt):
        try:
            self.mdns.sendto(pkt, ("224.0.0.251", 5353))
        except OSError:
            pass

    def send(self, pkt, dest):
        try:
            self.mcast.sendto(pkt, dest)
        except OSError:
            pass

    def paced(self, packets, per_s, send):
        """Sends `packets` (an iterable) at `per_s` a second at most, until
        the attack's end; returns how many went."""
        t0, n = time.monotonic(), 0
        for pkt in packets:
            if not self.running():
                break
            send(pkt)
            n += 1
            at = t0 + n / per_s
            while self.running() and time.monotonic() < at:
                time.sleep(max(0.0, min(0.005, at - time.monotonic())))
        return n

    def idle(self):
        while self.running():
            time.sleep(0.05)

    def thread(self, fn, *a):
        return rig.thread_in_netns(self.ns, fn, *a)

    def popen(self, argv, name, **kw):
        proc = subprocess.Popen(["ip", "netns", "exec", self.ns, *argv], stdout=subprocess.PIPE, text=True,
                                stderr=open(os.path.join(self.tmp, f"{name}.log"), "a"), **kw)
        self.procs.append(proc)
        return proc

    def tcp_server(self, addr, port, handler, backlog=128):
        class Server(socketserver.ThreadingTCPServer):
            daemon_threads = True
            allow_reuse_address = True
            request_queue_size = backlog
        server = rig.in_netns(self.ns, lambda: Server((addr, port), handler))
        self.servers.append(server)
        threading.Thread(target=server.serve_forever, args=(0.2,), daemon=True).start()
        return server

    def close(self):
        self.stop.set()
        for server in self.servers:
            server.shutdown()
            server.server_close()
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        for s in self.socks:
            s.close()


class QueryCounter:
    """The mDNS queries the application sends, seen on the attacker's side:
    a socket of the attacker namespace on 5353 in 224.0.0.251 keeps the
    arrival time of every query (QR bit clear) from the application's
    address."""

    def __init__(self, peer_ns):
        self.times = []
        self.stop = threading.Event()
        self.sock = rig.in_netns(peer_ns, self._open)
        threading.Thread(target=self._loop, daemon=True).start()

    def _open(self):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
        s.bind(("224.0.0.251", 5353))
        s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, socket.inet_aton("224.0.0.251") +
                     socket.inet_aton(ATK))
        s.settimeout(0.2)
        return s

    def _loop(self):
        while not self.stop.is_set():
            try:
                data, src = self.sock.recvfrom(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            if src[0] == NIC[1] and len(data) >= 12 and not data[2] & 0x80:
                self.times.append(time.monotonic())

    def rate(self, t0, t1):
        if t1 <= t0:
            return None
        return sum(1 for t in list(self.times) if t0 <= t < t1) / (t1 - t0)

    def close(self):
        self.stop.set()
        self.sock.close()


# --- inside: the attacks ---------------------------------------------------

def attack_clock_ids(side):
    total = 40000
    per_s = min(4000.0, total / max(1.0, side.deadline - time.monotonic() - 1))
    sent = side.paced((ptp_announce(clock_identity(i), i) for i in range(total)), per_s,
                      lambda p: side.send(p, ("224.0.1.129", 320)))
    side.notes["sent"] = f"{sent} ids"


def attack_mdns_burst(side):
    records = []
    for i in range(6000):
        stype, parent, port = [(ARC, ARC, 4440), (RAV, "_rtsp._tcp.local.", 8554), (HTTP, HTTP, 8000 + i % 1000)][i % 3]
        instance, host = f"Burst {i:05d}.{parent}", f"burst-{i:05d}.local."
        records += [ptr(stype, instance), srv(instance, host, port), a_rec(host, ATK)]
    packets = packed(records)
    sent = side.paced(packets, len(packets) / 4.0, side.mdns_send)
    side.notes["sent"] = f"{sent} pkts"
    side.idle()


def attack_mdns_damaged(side):
    def valid():
        i = random.randrange(1 << 20)
        stype = random.choice((ARC, RAV, HTTP))
        inst = f"Junk {i}." + ("_rtsp._tcp.local." if stype == RAV else stype)
        return dns_response(service_records(stype, inst, f"junk-{i}.local.", ATK, 4440 + i % 5000,
                                            ["vendor=junk"]))
    sent = side.paced((rig.damaged(valid()) for _ in range(1000 * 3600)), 1000.0, side.mdns_send)
    side.notes["sent"] = f"{sent} pkts"


def attack_txt_keys(side):
    # A Dante device's TXT keys and a channel bundle's are kept across
    # records (a later record adds its keys), so fresh keys pile up there.
    arc_inst, chan_inst = f"Hostile TXT.{ARC}", f"Hostile TXT Bundle.{CHAN}"
    for p in packed(service_records(ARC, arc_inst, "hostile-txt.local.", ATK, 4440) +
                    service_records(CHAN, chan_inst, "hostile-txt.local.", ATK, 4455)):
        side.mdns_send(p)

    def packets():
        for n in range(3000):
            inst = arc_inst if n % 2 == 0 else chan_inst
            yield dns_response([txt(inst, [f"k{n:04d}x{j:02d}=v" for j in range(64)])])
    sent = side.paced(packets(), 200.0, side.mdns_send)
    side.notes["sent"] = f"{sent * 64} keys"
    side.idle()


class RtspDescribe(socketserver.StreamRequestHandler):
    """An RTSP server that answers every DESCRIBE with a description of
    `size` bytes (RFC 2326), on one connection until the client closes."""
    size = 262144

    def handle(self):
        self.connection.settimeout(10)
        try:
            while True:
                head = b""
                while b"\r\n\r\n" not in head:
                    chunk = self.connection.recv(4096)
                    if not chunk:
                        return
                    head += chunk
                cseq = "1"
                for line in head.decode(errors="replace").split("\r\n"):
                    if line.lower().startswith("cseq:"):
                        cseq = line.split(":", 1)[1].strip()
                path = head.split(b" ", 2)[1].decode(errors="replace") if head.count(b" ") >= 2 else "/"
                label = path.rsplit("/", 1)[-1]
                body = sap_sdp(abs(hash(label)) % 60000, label, pad=self.size).encode()
                self.connection.sendall(f"RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\nContent-Type: application/sdp\r\n"
                                        f"Content-Length: {len(body)}\r\n\r\n".encode() + body)
        except OSError:
            return


def attack_ravenna_sdp(side):
    side.tcp_server(ATK, 8554, RtspDescribe, backlog=1024)
    records = []
    for i in range(1500):
        inst = f"Big SDP {i:04d}._rtsp._tcp.local."
        records += [ptr(RAV, inst), srv(inst, "hostile-rtsp.local.", 8554)]
    records.append(a_rec("hostile-rtsp.local.", ATK))
    packets = packed(records) + packed([a_rec("hostile-rtsp.local.", ATK)])
    sent = side.paced(packets, 50.0, side.mdns_send)
    side.notes["sent"] = f"{sent} pkts"
    side.idle()


def sap_plant(side, count, pad, period=30.0, first_pass=10.0):
    """`count` SAP streams with descriptions of `pad` bytes: announced once
    over `first_pass` seconds, then each every `period` seconds."""
    packets = [sap(i, sap_sdp(i, f"Hostile {i:04d}", pad=pad)) for i in range(count)]
    n = side.paced(packets, count / first_pass, lambda p: side.send(p, rig.SAP_ANNOUNCE))
    while side.running():
        n += side.paced(packets, count / period, lambda p: side.send(p, rig.SAP_ANNOUNCE))
    return n


def attack_sap_sdp(side):
    side.notes["sent"] = f"{sap_plant(side, 4000, 8192)} pkts"


def attack_device_marker(side):
    records = []
    for i in range(2500):
        inst = f"Marked {i:04d}.{HTTP}"
        records += [ptr(HTTP, inst), srv(inst, "hostile-marked.local.", 20000 + i),
                    txt(inst, ["path=/", "vendor=Sonavel AoIP"])]
    records.append(a_rec("hostile-marked.local.", ATK))
    packets = packed(records) + packed([a_rec("hostile-marked.local.", ATK)])
    sent = side.paced(packets, 100.0, side.mdns_send)
    side.notes["sent"] = f"{sent} pkts"
    side.idle()


def attack_ravenna_sessions(side):
    # A listener that never accepts: connections wait in its backlog, and
    # past it the handshakes go unanswered.
    def listen():
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((ATK, 8555))
        s.listen(4096)
        return s
    side.socks.append(rig.in_netns(side.ns, listen))
    records = []
    for i in range(5000):
        inst = f"Session {i:04d}._rtsp._tcp.local."
        records += [ptr(RAV, inst), srv(inst, "hostile-sessions.local.", 8555)]
    records.append(a_rec("hostile-sessions.local.", ATK))
    packets = packed(records) + packed([a_rec("hostile-sessions.local.", ATK)])
    sent = side.paced(packets, 50.0, side.mdns_send)
    side.notes["sent"] = f"{sent} pkts"
    side.idle()


def attack_dante_dead(side):
    records = []
    for i in range(4000):
        inst, host = f"Dead {i:04d}.{ARC}", f"dead-{i:04d}.local."
        records += service_records(ARC, inst, host, ip_text(DEAD_FIRST + i), 4440)
    packets = packed(records)
    n = 0
    while side.running():  # the whole set every 20 s, as responders repeat
        n += side.paced(packets, len(packets) / 4.0, side.mdns_send)
        end = time.monotonic() + 16
        while side.running() and time.monotonic() < end:
            time.sleep(0.05)
    side.notes["sent"] = f"{n} pkts"


def web_services(side, hosts, prefix):
    records = []
    for k, host_ip in enumerate(hosts):
        inst, host = f"{prefix} {k:02d}.{HTTP}", f"{prefix.lower().replace(' ', '-')}-{k:02d}.local."
        records += service_records(HTTP, inst, host, host_ip, 80, ["path=/"])
    for p in packed(records):
        side.mdns_send(p)


def attack_http_slow(side):
    class Slow(socketserver.BaseRequestHandler):
        def handle(self):
            try:
                self.request.recv(4096)
                self.request.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html><head><title>")
                while side.running():  # one byte every 2 s, until the attack ends
                    self.request.sendall(b"x")
                    side.stop.wait(2.0)
            except OSError:
                pass
    for h in SLOW_HOSTS:
        side.tcp_server(h, 80, Slow)
    web_services(side, SLOW_HOSTS, "Slow Node")
    side.idle()


def attack_http_huge(side):
    size = 130 << 20
    chunk = b"<p>" + b"a" * 65533

    class Huge(socketserver.BaseRequestHandler):
        def handle(self):
            try:
                self.request.recv(4096)
                self.request.sendall(f"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: {size}\r\n\r\n"
                                     "<html><head><title>Huge</title></head><body>".encode())
                left = size
                while left > 0 and side.running():
                    self.request.sendall(chunk[:left])
                    left -= len(chunk)
            except OSError:
                pass
    for h in HUGE_HOSTS:
        side.tcp_server(h, 80, Huge)
    web_services(side, HUGE_HOSTS, "Huge Node")
    side.idle()


def attack_lwrp(side):
    seen = {}

    class Terminal(socketserver.BaseRequestHandler):
        def handle(self):
            addr = self.request.getsockname()[0]
            seen[addr] = seen.get(addr, 0) + 1
            try:
                self.request.settimeout(2)
                self.request.recv(4096)
            except OSError:
                pass
    for h in LWRP_HOSTS + [ATK]:
        side.tcp_server(h, 93, Terminal)
    others = [lw_advert(h, [f"Elsewhere {h}"], 9000 + k) for k, h in enumerate(LWRP_HOSTS)]
    names = [f"LW Source {i:04d}" for i in range(5000)]
    many = [lw_advert(ATK, names[i:i + 20], 1 + i) for i in range(0, len(names), 20)]
    n = 0
    while side.running():  # every advertisement again every 5 s
        n += side.paced(others + many, (len(others) + len(many)) / 2.0,
                        lambda p: side.send(p, ("239.192.255.3", 4001)))
        side.stop.wait(min(3.0, max(0.0, side.deadline - time.monotonic())))
    elsewhere = sum(v for k, v in seen.items() if k != ATK)
    side.notes["sent"] = f"{n} adverts; LWRP connects to named terminals {elsewhere}, to the sender {seen.get(ATK, 0)}"


def attack_mdns_unresolved(side):
    records = [ptr(ARC, f"Unresolved {i:04d}.{ARC}") for i in range(4096)]
    packets = packed(records)
    sent = side.paced(packets, 100.0, side.mdns_send)
    side.notes["sent"] = f"{sent} pkts once"
    side.idle()


def attack_sap_cap(side):
    fill = [sap(i, sap_sdp(i, f"Cap {i:04d}")) for i in range(4000)]
    n = side.paced(fill, 800.0, lambda p: side.send(p, rig.SAP_ANNOUNCE))

    def newcomers():
        i = 4000
        while True:
            yield sap(i, sap_sdp(i, f"Over {i:05d}"))
            i = 4000 + (i - 3999) % 56000
    n += side.paced(newcomers(), 1600.0, lambda p: side.send(p, rig.SAP_ANNOUNCE))
    side.notes["sent"] = f"{n} pkts"


def attack_absurd(side, args):
    if args.fake_dante and os.path.isfile(args.fake_dante):
        proc = side.popen([args.fake_dante, "--sample-rate", str(ABSURD_RATE), ATK], "fake-dante",
                          stdin=subprocess.PIPE)
        ok = proc.stdout.readline().strip() == "ready"
        side.notes["dante"] = "fake device up" if ok else "fake device did not start"
    else:
        side.notes["dante"] = "no fake Dante device"
    inst = f"Hostile Absurd.{ARC}"
    dante = packed(service_records(ARC, inst, "hostile-absurd.local.", ATK, 4440, ["mf=Hostile", "model=Absurd"]))
    absurd_sdp = sap_sdp(7, "Hostile Absurd", rtpmap=f"L24/{ABSURD_RATE}/65535", ptime="4294967295")
    n = 0
    while side.running():
        for p in dante:
            side.mdns_send(p)
        side.send(sap(7, absurd_sdp), rig.SAP_ANNOUNCE)
        side.send(ptp_announce(clock_identity(0xABCDEF), n, domain=127, clock_class=255, log_interval=127),
                  ("224.0.1.129", 320))
        n += 1
        side.stop.wait(1.0)


ATTACKS = [
    ("clock-ids", attack_clock_ids), ("mdns-burst", attack_mdns_burst), ("mdns-damaged", attack_mdns_damaged),
    ("txt-keys", attack_txt_keys), ("ravenna-sdp", attack_ravenna_sdp), ("sap-sdp", attack_sap_sdp),
    ("device-marker", attack_device_marker), ("ravenna-sessions", attack_ravenna_sessions),
    ("dante-dead", attack_dante_dead), ("http-slow", attack_http_slow), ("http-huge", attack_http_huge),
    ("lwrp", attack_lwrp), ("mdns-unresolved", attack_mdns_unresolved), ("sap-cap", attack_sap_cap),
    ("absurd", attack_absurd),
]
NAMES = [n for n, _ in ATTACKS]


# --- inside: the real peers --------------------------------------------------

class RealPeers:
    """A real stream, clock, device page and RAVENNA session, started in the
    attacker namespace on REAL: ffmpeg announcing by SAP, ptp4l as a
    grandmaster of domain 3, python3-zeroconf advertising a web page
    (tests/device/peer_pages.py) and a session of gst-rtsp-server."""

    def __init__(self, side):
        self.side = side
        self.t0 = None

    def start(self):
        side, tmp = self.side, self.side.tmp
        self.t0 = time.monotonic()
        side.procs.append(subprocess.Popen(
            ["ip", "netns", "exec", side.ns, "ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-re",
             "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:samples_per_frame=48", "-ac", "2",
             "-c:a", "pcm_s24be", "-metadata", f"title={REAL_STREAM}", "-f", "sap",
             f"sap://{REAL_GROUP}:5004?announce_addr={rig.SAP_ANNOUNCE[0]}&announce_port={rig.SAP_ANNOUNCE[1]}"
             "&ttl=1&same_port=1"],
            stdout=subprocess.DEVNULL, stderr=open(os.path.join(tmp, "ffmpeg.log"), "a")))
        side.procs.append(subprocess.Popen(
            ["ip", "netns", "exec", side.ns, "/usr/sbin/ptp4l", "-i", "peer0", "-S", "-4", "-E", "-q",
             "--domainNumber", str(REAL_DOMAIN), "--priority1", "100", "--clockClass", "6",
             "--logAnnounceInterval", "0", "--uds_address", os.path.join(tmp, "ptp4l.sock")],
            stdout=subprocess.DEVNULL, stderr=open(os.path.join(tmp, "ptp4l.log"), "a")))
        rtsp = side.popen(["/usr/bin/python3", os.path.join(SOURCE_ROOT, "tests/ip/rtsp_server.py"), REAL, "8554",
                           "/by-name/Hostile%20Real%20Mic=239.69.84.20"], "rtsp")
        pages = side.popen(["/usr/bin/python3", os.path.join(SOURCE_ROOT, "tests/device/peer_pages.py"), "--site",
                            f"{REAL}:8080:plain"], "pages")
        config = os.path.join(tmp, "zeroconf.json")
        with open(config, "w") as f:
            json.dump([{"type": HTTP, "name": REAL_NODE, "port": 8080, "server": "hostile-real-node.local.",
                        "address": REAL, "txt": {"path": "/"}},
                       {"type": RAV, "instance": f"{REAL_SESSION}._rtsp._tcp.local.", "port": 8554,
                        "server": "hostile-real-mic.local.", "address": REAL}], f)
        zc = side.popen(["/usr/bin/python3", os.path.join(SOURCE_ROOT, "tests/ruvo/peers/zeroconf_peer.py"), REAL,
                         config], "zeroconf")
        # Their "ready" lines are read off the main thread: a slow peer must
        # not hold the sampling.
        for proc in (rtsp, pages, zc):
            threading.Thread(target=proc.stdout.readline, daemon=True).start()


# A command through the bridge: the shell's function where the build has
# one, else the script-message handler of older builds.
INVOKE = ("const inv = (cmd, args) => window.__survane_invoke ? window.__survane_invoke({cmd, args})"
          " : window.webkit.messageHandlers.survane.postMessage({cmd, args});")

PAGE_HOOKS = r"""
if (!window.__hostile) {
  const [stream, session, node, domain] = arguments;
  const h = window.__hostile = {};
  const mark = (key, hit) => { if (!h[key] && hit) h[key] = Date.now(); };
  const prev = window.__survane_event;
  window.__survane_event = (name, p) => {
    try {
      if (Array.isArray(p)) {
        if (name === 'ip:streams') {
          mark('stream', p.some(s => s && s.name === stream));
          mark('session', p.some(s => s && s.name === session));
        } else if (name === 'clocks') {
          mark('clock', p.some(c => c && c.protocol === 'ptpv2' && c.domain === domain));
        } else if (name === 'devices') {
          mark('device', p.some(d => d && d.name === node));
        }
      }
    } catch (e) {}
    return prev ? prev(name, p) : undefined;
  };
}
return true;
"""

# The same look through the bridge for the ones the events have not shown
# yet, whatever way the events take to the page.
PRESENT = r"""
const [want, stream, session, node, domain, done] = arguments;
${INVOKE}
const h = window.__hostile || {};
const ask = async (key, cmd, args, pred) => {
  if (h[key] || !want.includes(key)) return;
  try { const l = await inv(cmd, args); if (Array.isArray(l) && l.some(pred)) h[key] = h[key] || Date.now(); }
  catch (e) {}
};
// One command at a time, as a person's clicks would send them.
(async () => {
  await ask('stream', 'list_streams', {protocol: 'aes67'}, s => s.name === stream);
  await ask('session', 'list_streams', {protocol: 'ravenna'}, s => s.name === session);
  await ask('clock', 'list_clocks', {}, c => c.protocol === 'ptpv2' && c.domain === domain);
  await ask('device', 'list_devices', {}, d => d.name === node);
})().then(() => done(h), () => done(h));
""".replace("${INVOKE}", INVOKE)


# --- inside: one attack --------------------------------------------------------

class BenchEnv(rig.Env):
    def child_env(self):
        env = super().child_env()
        env["SURVANE_LOG"] = "warn"
        return env


def driver_log(env):
    return os.path.join(env.tmp, "driver.log")


def run_attack(env, args, name, fn):
    peer_ns = args.peer_ns
    out = {}
    t_start = time.monotonic()
    drv = rig.WebDriver(env)
    side = counter = None
    try:
        rig.open_page(drv, args.app, "the frame", splash_s=15, older=True)
        drv.js(PAGE_HOOKS, REAL_STREAM, REAL_SESSION, REAL_NODE, REAL_DOMAIN)
        pids = rig.wait_until(lambda: drv.app_pids(args.app), 10, 0.1, "the application process")
        app = Figures(pids[0])
        web = Figures(rig.wait_until(lambda: rig.web_process(pids[0]), 10, 0.1, "the web process"))
        counter = QueryCounter(peer_ns)
        time.sleep(args.settle_secs)  # start-up settles: discovery's fast phase, the page's first tables
        t_before = time.monotonic()
        time.sleep(args.before_secs)
        for f in (app, web):
            f.sample("before")
        lines0 = count_lines(driver_log(env))
        attack_s = args.attack_secs
        t_attack = time.monotonic()
        side = Side(peer_ns, env.tmp, t_attack + attack_s)
        body = (lambda: fn(side, args)) if name == "absurd" else (lambda: fn(side))
        attacker = threading.Thread(target=lambda: guarded(body, side), daemon=True)
        attacker.start()
        sampler = Sampler({"application": app, "web process": web}, t_attack)
        real = RealPeers(side)
        t_real = t_attack + attack_s / 2
        t_end = t_attack + attack_s
        t_after = None
        wanted = ["stream", "clock", "device", "session"]
        try:
            while True:
                now = time.monotonic()
                if real.t0 is None and now >= t_real:
                    real.start()
                if t_after is None and (now >= t_end and not attacker.is_alive() or now > t_end + 30):
                    t_after = now  # an attacker that does not stop: the after time starts anyway
                    side.stop.set()
                if t_after is not None and now >= t_after + args.after_secs:
                    break
                if real.t0 is not None and wanted and app.ended is None:
                    try:
                        found = drv.js_async(PRESENT, wanted, REAL_STREAM, REAL_SESSION, REAL_NODE, REAL_DOMAIN) or {}
                    except (rig.Failure, OSError) as e:
                        found = {}
                        log(f"  {args.label} {name}: the page did not answer: {str(e)[:200]}")
                    wanted = [k for k in wanted if not found.get(k)]
                    out.setdefault("found_ms", {}).update({k: v for k, v in found.items() if v})
                time.sleep(LOOK_S)
        finally:
            sampler.close()
        if real.t0 is not None and app.ended is None:
            try:  # what the page's events marked since the last look
                marked = drv.js("return window.__hostile || {}") or {}
                out.setdefault("found_ms", {}).update({k: v for k, v in marked.items() if v and k in wanted})
            except (rig.Failure, OSError):
                pass
        for f in (app, web):
            if f.ended is None:
                f.high_water()
                f.sample("after")
        t_done = time.monotonic()
        out["app"], out["web"] = app.result(), web.result()
        out["mdns_qps"] = [counter.rate(t_before, t_before + args.before_secs), counter.rate(t_attack, t_after),
                           counter.rate(t_done - 20, t_done)]
        out["log_lines"] = count_lines(driver_log(env)) - lines0
        keep_log_tail(env, args, name)
        wall_ms = time.time() * 1000 - (time.monotonic() - real.t0) * 1000 if real.t0 else None
        waited = t_done - real.t0 if real.t0 else 0
        out["real"] = {}
        for key in ("stream", "clock", "device", "session"):
            at = (out.get("found_ms") or {}).get(key)
            out["real"][key] = (at - wall_ms) / 1000 if at and wall_ms else -waited
        if web.restarts:
            side.notes["web restarts"] = "the web process ended and another took over " + \
                ", ".join(f"{t:.0f} s" for t in web.restarts) + " after the attack began"
        for what, f in (("application", app), ("web process", web)):
            if f.ended is not None:
                side.notes[what] = f"the {what} ended {f.ended:.0f} s after the attack began{why_ended(f.pid)}"
        out["notes"] = "; ".join(f"{v}" for v in side.notes.values())
        if name == "absurd" and app.ended is None:
            out["notes"] += "; " + absurd_shown(drv)
    finally:
        if side is not None:
            side.close()
        if counter is not None:
            counter.close()
        drv.close()
        out["took_s"] = time.monotonic() - t_start
    return out


def why_ended(pid):
    """What the kernel logged about the end of `pid` (a segfault or trap
    line names the library), as a note."""
    out = subprocess.run(["dmesg"], capture_output=True, text=True).stdout
    for line in out.splitlines():
        if f"[{pid}]" in line and ("segfault" in line or "trap" in line or "killed" in line.lower()):
            return " (kernel: " + line.split("]", 1)[-1].strip()[:160] + ")"
    return ""


def keep_log_tail(env, args, name):
    """The last 256 KB of what the application wrote, as an artefact."""
    try:
        with open(driver_log(env), "rb") as f:
            f.seek(max(0, os.path.getsize(driver_log(env)) - (256 << 10)))
            tail = f.read()
        with open(os.path.join(env.artifacts, f"{args.label}-{name}.log"), "wb") as f:
            f.write(tail)
    except OSError:
        pass


def guarded(body, side):
    try:
        body()
    except Exception as e:  # the attacker's failure ends its attack, not the run
        side.notes["error"] = f"attacker: {e}"
        traceback.print_exc()


ABSURD_LOOK = r"""
const [rate, done] = arguments;
${INVOKE}
Promise.all(['dante', 'aes67'].map(p => inv('list_streams', {protocol: p}).catch(() => [])))
  .then(([d, a]) => done({
    dante: d.filter(s => s.sampleRate === rate).map(s => s.name),
    sap: a.filter(s => s.name === 'Hostile Absurd').map(s => `${s.sampleRate} Hz ${s.channels} ch`),
    danteRates: d.map(s => s.sampleRate)}), e => done({err: String(e)}));
""".replace("${INVOKE}", INVOKE)


def absurd_shown(drv):
    """Whether the absurd values reached the stream table."""
    r = drv.js_async(ABSURD_LOOK, ABSURD_RATE) or {}
    dante = "yes" if r.get("dante") else f"no (rates {r.get('danteRates')})"
    return f"Dante rate {ABSURD_RATE} listed: {dante}; absurd SAP stream: {', '.join(r.get('sap') or ['not listed'])}"


def write(args, out):
    with open(args.result, "w") as f:
        json.dump(out, f, indent=1)


def own_namespace():
    return subprocess.run(["ip", "netns", "identify"], capture_output=True, text=True).stdout.strip()


def inner(args):
    rig.private_tmp(args, args.keep_tmp, paths=("app", "result", "fake_dante"))
    args.peer_ns = own_namespace() + "-atk"
    check(os.path.exists(f"/run/netns/{args.peer_ns}"), f"the attacker namespace {args.peer_ns}")
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 65536), hard))
    env = BenchEnv(os.path.join(os.path.dirname(args.result), "hostile-artefacts"))
    out = {"label": args.label, "attacks": {}}
    failed = False
    try:
        env.start_xvfb()
        for name, fn in ATTACKS:
            if name not in args.only.split(","):
                continue
            log(f"{args.label}: {name}")
            try:
                out["attacks"][name] = run_attack(env, args, name, fn)
            except Exception as e:  # one attack's failure must not hide the others
                log(f"FAIL {args.label} {name}: {e}")
                traceback.print_exc()
                rig.dump_logs(env)
                out["attacks"][name] = {"failed": str(e)[:200]}
                failed = True
            write(args, out)
            # The next attack starts from empty logs of its own.
            try:
                os.truncate(driver_log(env), 0)
            except OSError:
                pass
    finally:
        env.close()
        write(args, out)
    return 1 if failed else 0


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--only", default=",".join(NAMES))
    p.add_argument("--attack-secs", type=float, default=30)
    p.add_argument("--after-secs", type=float, default=60)
    # The baseline: once discovery's fast phase has ended, the browse query
    # goes every 15 s.
    p.add_argument("--before-secs", type=float, default=15)
    p.add_argument("--settle-secs", type=float, default=8)
    p.add_argument("--out", default=os.path.join(os.getcwd(), "bench-hostile-network.txt"))
    p.add_argument("--fake-dante", default="",
                   help="the fake Dante device (survane_window_fake_dante); by default the one beside the last build")
    p.add_argument("--inner", action="store_true")
    p.add_argument("--one", action="store_true")
    p.add_argument("--keep-tmp", default="")
    p.add_argument("--app")
    p.add_argument("--label")
    p.add_argument("--result")
    p.add_argument("builds", nargs="*")
    args = p.parse_args()
    unknown = [a for a in args.only.split(",") if a and a not in NAMES]
    check(not unknown, f"unknown attacks {unknown}; known: {', '.join(NAMES)}")
    if args.inner:
        sys.exit(inner(args))
    if args.one:
        sys.exit(one(args))
    skip = rig.cannot_run("the hostile-network benchmark", TOOLS)
    if skip is not None:
        sys.exit(skip)
    check(args.builds, "give at least one LABEL=EXECUTABLE")
    args.out = os.path.abspath(args.out)
    args.fake_dante = args.fake_dante or fake_dante_beside(args.builds)
    if args.fake_dante:
        args.fake_dante = os.path.abspath(args.fake_dante)
    sys.exit(outer(args))


if __name__ == "__main__":
    main()
