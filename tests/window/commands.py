#!/usr/bin/python3
"""The command set through the real window: the application runs under
WebKitWebDriver and Xvfb inside a private network namespace that this script
creates and removes, with its own HOME and /tmp, and every call goes through
the page's bridge (window.__survane_invoke).

Peers, all inside the namespace: an ffmpeg SAP+RTP sender (L24), an HTTP
server (probe_url, the update manifest), a listener that never answers, a
fake Livewire terminal that records what it is sent, a recording stub
opener on PATH, and a socket on 5353 held with address and port reuse, as
an mDNS responder holds it; python3-zeroconf advertising the fake Dante
device (a process of its own) and a RAVENNA session served by
gst-rtsp-server; aiosmtpd as the feedback relay on 465 (implicit TLS,
a test CA); a PulseAudio null sink as the one audio output. A device web
page sits on a second link in a namespace of its own (its MAC learnt by
ARP), advertised there as _http._tcp.

One table of cases (command, arguments, expected value or rejection text,
and what a peer, file or event shows), then the cases beyond it: calls
served in order behind a slow one, the app_version round trip, and closing
the window while discovery, the monitor and a query to a silent Dante
device run.

Exit codes: 0 passed, 1 failed, 77 skipped (not root, or a tool missing).
"""
import base64
import http.server
import json
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

import rig  # the window rig's helpers: Env, WebDriver, waits
from rig import SKIP, check, log

# The source tree, for the peer scripts; inner() moves it with /tmp.
SOURCE_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

NIC = ("nic0", "10.79.0.1")
PEER = "10.79.0.2"
SILENT_DANTE = "10.79.0.3"  # a Dante device that never answers
# A device web page on a second link, in a namespace of its own so that
# the application learns its MAC by ARP; the MAC is in the default
# filter's range.
WEB_NIC = ("nic1", "10.81.0.1")
WEB = "10.81.0.2"
WEB_MAC = "02:5A:7C:00:00:02"
GROUP = "239.69.7.10"


def outer(argv):
    skip = rig.cannot_run("the window command suite", ("ip", "Xvfb", "WebKitWebDriver", "ffmpeg"))
    if skip is not None:
        return skip
    ns = f"survane-cmd-{os.getpid()}-{random.randrange(1 << 30):08x}"
    web_ns = ns + "-web"
    keep = f"/run/{ns}"
    if subprocess.run(["ip", "netns", "add", ns]).returncode != 0:
        log("SKIP: cannot create a network namespace")
        return SKIP
    made_web = False
    try:
        made_web = subprocess.run(["ip", "netns", "add", web_ns]).returncode == 0
        check(made_web, "cannot create the web page's namespace")
        run = lambda *a: subprocess.run(["ip", "-n", ns, *a], check=True)
        run("link", "set", "lo", "up")
        rig.peer_link(ns, run, NIC, (PEER, SILENT_DANTE))
        web = lambda *a: subprocess.run(["ip", "-n", web_ns, *a], check=True)
        run("link", "add", WEB_NIC[0], "type", "veth", "peer", "name", "web0")
        run("link", "set", "web0", "netns", web_ns)
        run("addr", "add", WEB_NIC[1] + "/24", "dev", WEB_NIC[0])
        run("link", "set", WEB_NIC[0], "up")
        web("link", "set", "lo", "up")
        web("link", "set", "web0", "address", WEB_MAC.lower())
        web("addr", "add", WEB + "/24", "dev", "web0")
        web("link", "set", "web0", "up")
        os.makedirs(keep, exist_ok=True)
        return subprocess.run(["ip", "netns", "exec", ns, "/usr/bin/python3", os.path.abspath(__file__),
                               "--inner", keep, "--web-ns", web_ns, *argv]).returncode
    finally:
        rig.remove_namespace(ns)
        if made_web:
            rig.remove_namespace(web_ns)
        try:
            os.rmdir(keep)
        except OSError:
            pass


# --- peers -----------------------------------------------------------------

def path_handler(body_of):
    """A request handler class whose GET answers 200 with `body_of(path)`,
    or 404 with no body where that is None."""
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            body = body_of(self.path)
            self.send_response(200 if body is not None else 404)
            self.send_header("Content-Length", str(len(body or b"")))
            self.end_headers()
            self.wfile.write(body or b"")

        def log_message(self, *a):
            pass
    return Handler


class Peers:
    def __init__(self, tmp):
        self.tmp = tmp
        self.procs = []
        # HTTP: "/" 200, "/version.txt" the manifest, anything else 404.
        manifest = b"99.0.1\nhttps://127.0.0.1/Survane-99.0.1.dmg\n" + b"ab" * 32 + b"\n"

        pages = {"/": b"<html><title>ok</title></html>", "/version.txt": manifest}
        self.http = http.server.ThreadingHTTPServer(("127.0.0.1", 0), path_handler(pages.get))
        threading.Thread(target=self.http.serve_forever, daemon=True).start()
        self.http_port = self.http.server_address[1]
        # A listener that accepts nothing and says nothing.
        self.silent = socket.socket()
        self.silent.bind(("127.0.0.1", 0))
        self.silent.listen(16)
        self.silent_port = self.silent.getsockname()[1]
        # A Livewire terminal's LWRP port (93) on the peer address: records
        # every byte it is sent and answers nothing.
        self.lwrp = socket.socket()
        self.lwrp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.lwrp.bind((PEER, 93))
        self.lwrp.listen(16)
        self.lwrp_seen = []
        threading.Thread(target=self._lwrp_loop, daemon=True).start()
        # 5353 held as a running mDNS responder holds it.
        self.mdns = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.mdns.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.mdns.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
        self.mdns.bind(("0.0.0.0", 5353))
        # The opener: a stub "xdg-open" first on PATH that records its argument.
        self.bin = os.path.join(tmp, "bin")
        os.makedirs(self.bin)
        self.opened = os.path.join(tmp, "opened.txt")
        with open(os.path.join(self.bin, "xdg-open"), "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> {self.opened}\n")
        os.chmod(os.path.join(self.bin, "xdg-open"), 0o755)

    def start_sap_watch(self):
        """Notes when each session name was last announced (SAP, RFC 2974)."""
        self.sap_last = {}
        self.sap = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sap.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sap.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
        self.sap.bind(rig.SAP_ANNOUNCE)
        self.sap.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                            socket.inet_aton(rig.SAP_ANNOUNCE[0]) + socket.inet_aton(NIC[1]))
        self.sap.settimeout(0.5)

        def loop():
            while True:
                try:
                    data = self.sap.recv(65536)
                except socket.timeout:
                    continue
                except OSError:
                    return
                for line in data.split(b"\n"):
                    if line.startswith(b"s="):
                        self.sap_last[line[2:].strip().decode(errors="replace")] = time.monotonic()
        threading.Thread(target=loop, daemon=True).start()

    def _lwrp_loop(self):
        while True:
            try:
                conn, _ = self.lwrp.accept()
            except OSError:
                return
            conn.settimeout(2)
            data = b""
            try:
                # Up to the end of the DST line, then close: the client
                # waits for an answer or the end of the connection.
                while not (b"DST" in data and data.endswith(b"\r\n")):
                    chunk = conn.recv(4096)
                    if not chunk:
                        break
                    data += chunk
            except OSError:
                pass
            conn.close()
            self.lwrp_seen.append(data.decode(errors="replace"))

    def start_sap_sender(self, title, codec="pcm_s24be", port=5004):
        proc = rig.ffmpeg_sap_sender(os.path.join(self.tmp, f"ffmpeg-{title}.log"), GROUP, title, codec, port)
        self.procs.append(proc)
        return proc

    def start_ptp4l(self):
        """linuxptp's ptp4l as a PTPv2 grandmaster on the peer side, domain 3."""
        proc = subprocess.Popen(
            ["/usr/sbin/ptp4l", "-i", "peer0", "-S", "-4", "-E", "-q", "--domainNumber", "3", "--priority1", "100",
             "--clockClass", "6", "--logAnnounceInterval", "0", "--uds_address",
             os.path.join(self.tmp, "ptp4l.sock")],
            stdout=subprocess.DEVNULL, stderr=open(os.path.join(self.tmp, "ptp4l.log"), "w"))
        self.procs.append(proc)
        return proc

    def start_fake_dante(self, binary):
        """The fake Dante device on PEER:4440 and a silent one beside it;
        every request it gets is one line of its output."""
        self.dante_seen = []
        self.dante = subprocess.Popen([binary, PEER, SILENT_DANTE], stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, stderr=open(os.path.join(self.tmp, "dante.log"), "w"),
                                      text=True)
        self.procs.append(self.dante)
        check(self.dante.stdout.readline().strip() == "ready", "the fake Dante device did not start")

        def loop():
            for line in self.dante.stdout:
                self.dante_seen.append(line.strip())
        threading.Thread(target=loop, daemon=True).start()

    def start_rtsp_and_zeroconf(self):
        """gst-rtsp-server with one RAVENNA session, and python3-zeroconf
        advertising it and the fake Dante device on the peer address."""
        root = SOURCE_ROOT
        self.rtsp = subprocess.Popen(["/usr/bin/python3", os.path.join(root, "tests/ip/rtsp_server.py"), PEER,
                                      "8554", "/by-name/Window%20Mic=239.69.9.1"],
                                     stdout=subprocess.PIPE, stderr=open(os.path.join(self.tmp, "rtsp.log"), "w"),
                                     text=True)
        self.procs.append(self.rtsp)
        services = [
            {"type": "_netaudio-arc._udp.local.", "instance": "WindowDante._netaudio-arc._udp.local.",
             "port": 4440, "server": "WindowDante.local.", "address": PEER},
            {"type": "_ravenna_session._sub._rtsp._tcp.local.", "instance": "Window Mic._rtsp._tcp.local.",
             "port": 8554, "server": "ravenna-window.local.", "address": PEER},
        ]
        config = os.path.join(self.tmp, "zeroconf.json")
        with open(config, "w") as f:
            json.dump(services, f)
        self.zeroconf = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(root, "tests/ruvo/peers/zeroconf_peer.py"), PEER, config],
            stdout=subprocess.PIPE, stderr=open(os.path.join(self.tmp, "zeroconf.log"), "w"), text=True)
        self.procs.append(self.zeroconf)
        check(self.rtsp.stdout.readline().strip() == "ready", "the RTSP server did not start")
        check(self.zeroconf.stdout.readline().strip() == "ready", "the zeroconf peer did not start")

    def start_smtp(self, certs):
        """aiosmtpd on 465 with implicit TLS; each accepted mail is one JSON
        line of `self.mail`."""
        root = SOURCE_ROOT
        self.mail = os.path.join(self.tmp, "mail.jsonl")
        self.smtp = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(root, "tests/http/feedback_smtp.py"), "0.0.0.0", "465",
             f"{certs}/server.pem", f"{certs}/server.key", SMTP_USER, SMTP_PASSWORD, self.mail],
            stdout=subprocess.PIPE, stderr=open(os.path.join(self.tmp, "smtp.log"), "w"), text=True)
        self.procs.append(self.smtp)
        check(self.smtp.stdout.readline().strip() == "ready", "the SMTP relay did not start")

    def start_web_page(self, web_ns):
        """A device web page (Python's http.server) in the web namespace,
        advertised there as _http._tcp by python3-zeroconf."""
        root = SOURCE_ROOT
        config = os.path.join(self.tmp, "web-services.json")
        with open(config, "w") as f:
            json.dump([{"type": "_http._tcp.local.", "name": "Window Node", "port": 8080,
                        "server": "window-node.local.", "address": WEB, "txt": {"path": "/"}}], f)
        started = []
        for argv, name in (([os.path.join(root, "tests/device/peer_pages.py"), "--site", f"{WEB}:8080:plain"], "pages"),
                           ([os.path.join(root, "tests/ruvo/peers/zeroconf_peer.py"), WEB, config], "web-zeroconf")):
            proc = subprocess.Popen(["ip", "netns", "exec", web_ns, "/usr/bin/python3", *argv],
                                    stdout=subprocess.PIPE, text=True,
                                    stderr=open(os.path.join(self.tmp, f"{name}.log"), "w"))
            self.procs.append(proc)
            started.append((proc, name))
        for proc, name in started:
            check(proc.stdout.readline().strip() == "ready", f"the {name} peer did not start")

    def start_pulse(self):
        """A PulseAudio null sink as the one audio output (rig.start_pulse).
        Returns the application's variables."""
        self.pulse, audio = rig.start_pulse(self.tmp, "survane_window")
        self.procs.append(self.pulse)
        return audio

    def mails(self):
        try:
            with open(self.mail) as f:
                return [json.loads(line) for line in f if line.strip()]
        except (OSError, ValueError):
            return []

    def opened_urls(self):
        try:
            with open(self.opened) as f:
                return f.read().splitlines()
        except OSError:
            return []

    def close(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        self.http.shutdown()
        for s in (self.silent, self.lwrp, self.mdns, getattr(self, "sap", None)):
            if s is not None:
                s.close()


class CmdEnv(rig.Env):
    def __init__(self, artifacts, peers_bin, extra):
        super().__init__(artifacts)
        self.peers_bin = peers_bin
        self.extra = extra

    def child_env(self):
        env = super().child_env()
        if self.peers_bin:
            env["PATH"] = self.peers_bin + ":" + env.get("PATH", "/usr/bin:/bin")
        env.update(self.extra)
        return env


# The page's own event function is kept; every event is also recorded, as
# little of it as the checks read: a stream table without the flood's
# streams, and the newest RECORD_KEEP events of each name, so that a poll
# over WebDriver never carries megabytes.
RECORD_KEEP = 200
RECORD_EVENTS = r"""
if (!window.__seen) {
  window.__seen = {};
  const prev = window.__survane_event;
  window.__survane_event = (name, p) => {
    const kept = name === 'ip:streams' && Array.isArray(p) ? p.filter(s => !s.name.startsWith('Flood ')) : p;
    const list = window.__seen[name] || (window.__seen[name] = []);
    list.push(kept);
    if (list.length > %d) list.shift();
    if (prev) prev(name, p);
  };
}
return true;
""" % RECORD_KEEP


def events(drv, name):
    return drv.js("return (window.__seen || {})[arguments[0]] || []", name)


def wait_event(drv, name, pred, timeout, what):
    return rig.wait_until(lambda: next((p for p in events(drv, name) if pred(p)), None), timeout, 0.1, what)


def system_nics():
    """Every interface with an IPv4 address but lo, in the system's order."""
    out = subprocess.run(["ip", "-o", "-4", "addr", "show"], capture_output=True, text=True).stdout
    nics = []
    for line in out.splitlines():
        f = line.split()
        if f[1] != "lo" and f[1] not in [n["name"] for n in nics]:
            nics.append({"name": f[1], "ip": f[3].split("/")[0]})
    return nics


SMTP_USER = "window-relay"
SMTP_PASSWORD = "window-relay-secret"
FEEDBACK_TO = "desk@example.com"


def dante_device(r):
    """The fake Dante device in a list_dante_receivers result, seen on nic0."""
    return next((d for d in r.get("ok") or [] if d.get("name") == "WindowDante" and d.get("ip") == PEER
                 and d.get("nic") == NIC[0]), None)


def dante_channel(drv, number):
    dev = dante_device(drv.invoke("list_dante_receivers"))
    return next((c for c in (dev or {}).get("channels", []) if c["number"] == number), None)


def missing(cmd, key):
    return {"err": f"invalid args `{key}` for command `{cmd}`: command {cmd} missing required key {key}"}


def stream_named(streams, name):
    return next((s for s in streams or [] if s.get("name") == name), None)


FLOOD_HOOK = r"""
window.__flood = {n: 0, last: 0, floods: 0, renamedAt: 0};
const prev = window.__survane_event;
window.__survane_event = (name, p) => {
  if (name === 'ip:streams') {
    const f = window.__flood;
    f.n++; f.last = p.length; f.floods = p.filter(s => s.name.startsWith('Flood ')).length;
    if (!f.renamedAt && p.some(s => s.name === 'Flood renamed')) f.renamedAt = Date.now();
  } else if (prev) prev(name, p);
};
return true;
"""


def sap_packet(i, name):
    """A SAP announcement of one L24 stream, message id hash i + 1."""
    return rig.sap_packet(NIC[1], i + 1, f"v=0\r\no=- {i} {i} IN IP4 {NIC[1]}\r\ns={name}\r\n"
                          f"c=IN IP4 239.71.{i // 250}.{i % 250 + 1}/32\r\nt=0 0\r\n"
                          "m=audio 5004 RTP/AVP 96\r\na=rtpmap:96 L24/48000/2\r\n")


TABLE_CAP = 4000


# The core's table as the page reads it, in numbers only: its size and its
# flood streams.
CORE_TABLE = r"""
const done = arguments[arguments.length - 1];
Promise.all(['aes67', 'ravenna', 'livewire', 'dante'].map(protocol =>
  window.__survane_invoke({cmd: 'list_streams', args: {protocol}}))).then(parts => {
  const all = parts.flat();
  done({size: all.length, floods: all.filter(s => s.name.startsWith('Flood ')).length});
}, e => done({error: String(e)}));
"""


def flood(drv, peers, count):
    """`count` announced streams beside the peers' ones, at most as many as
    fill the table to its cap; undelivered "ip:streams" events are coalesced, so the page gets
    far fewer events than the table had changes, and the last one is
    complete: it lists every flood stream and equals the core's table (the
    peers' own streams may come and go meanwhile). Then one rename is timed
    from its packet to the page."""
    # Every protocol's streams are in the table (the RAVENNA session too).
    base = sum(len(drv.invoke("list_streams", {"protocol": p})["ok"]) for p in ("aes67", "ravenna", "livewire", "dante"))
    count = min(count, TABLE_CAP - base)  # the table refuses new streams at its cap
    total = base + count
    drv.js(FLOOD_HOOK)
    tx = rig.multicast_sender(NIC[1])
    packets = [sap_packet(i, f"Flood {i:04d}") for i in range(count)]
    t0 = time.monotonic()
    state = {}
    for attempt in range(20):  # a burst may overflow the listener's buffer: send again
        for k, pkt in enumerate(packets):
            tx.sendto(pkt, rig.SAP_ANNOUNCE)
            if k % 100 == 99:
                time.sleep(0.01)
        # Wait while the table still grows; resend once it stalls.
        seen, moved = -1, time.monotonic()
        while time.monotonic() - moved < 2.0:
            state = drv.js("return window.__flood")
            if state["floods"] >= count:
                break
            if state["floods"] != seen:
                seen, moved = state["floods"], time.monotonic()
            time.sleep(0.1)
        if state.get("floods", 0) >= count:
            break
    # The last table may still be on its way (at most one interval behind).
    core = {}

    def settled():
        nonlocal state, core
        core = drv.js_async(CORE_TABLE)
        state = drv.js("return window.__flood")
        return state["floods"] == count and state["last"] == core.get("size") and core.get("floods") == count
    try:
        rig.wait_until(settled, 5, 0.3, "the page's last table equal to the core's")
    except rig.Failure:
        pass
    check(state.get("floods") == count and core.get("floods") == count and state["n"] <= count,
          f"the page's last \"ip:streams\" lists every flood stream: {state}, the core's table {core}")
    check(state["last"] == core.get("size"), f"the page's last \"ip:streams\" is the core's table: {state}, {core}")
    if core.get("size") != total:
        log(f"  the peers' streams moved during the flood: {total - count} before, {core['size'] - count} after")
    log(f"  {state['last']} streams in the page after {time.monotonic() - t0:.1f} s; "
        f"{state['n']} \"ip:streams\" events reached it for at least {count} table changes")
    time.sleep(1.0)
    sent = time.time()
    tx.sendto(sap_packet(7, "Flood renamed"), rig.SAP_ANNOUNCE)
    got = rig.wait_until(lambda: drv.js("return window.__flood")["renamedAt"], 10, 0.02,
                         "the renamed stream in the page")
    ms = got - sent * 1000
    log(f"  a change to a {total}-stream table reached the page in {ms:.0f} ms")
    with open(os.path.join(drv_artifacts[0], f"ip-streams-{total}-delivery-ms.txt"), "w") as f:
        f.write(f"{ms:.0f}\n")
    tx.close()


drv_artifacts = [None]


def announce(tx, hash_id, sdp):
    tx.sendto(rig.sap_packet(NIC[1], hash_id, sdp), rig.SAP_ANNOUNCE)


FIXTURE_SDPS = {
    "Fixture PCMU": "c=IN IP4 239.69.8.1/32\r\nt=0 0\r\nm=audio 5004 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n",
    "Fixture unicast": "c=IN IP4 10.79.0.2\r\nt=0 0\r\nm=audio 5004 RTP/AVP 96\r\na=rtpmap:96 L24/48000/2\r\n",
    "Fixture no c": "t=0 0\r\nm=audio 5004 RTP/AVP 96\r\na=rtpmap:96 L24/48000/2\r\n",
    "Fixture port 0": "c=IN IP4 239.69.8.4/32\r\nt=0 0\r\nm=audio 0 RTP/AVP 96\r\na=rtpmap:96 L24/48000/2\r\n",
    # RFC 7104 duplication: the second leg is the ffmpeg L24 group and port
    "Fixture DUP": ("t=0 0\r\na=group:DUP primary secondary\r\n"
                    "m=audio 5004 RTP/AVP 96\r\nc=IN IP4 239.69.8.5/32\r\na=rtpmap:96 L24/48000/2\r\na=mid:primary\r\n"
                    f"m=audio 5004 RTP/AVP 96\r\nc=IN IP4 {GROUP}/32\r\na=rtpmap:96 L24/48000/2\r\na=mid:secondary\r\n"),
    # its port is held without address reuse beside the application
    "Fixture held port": "c=IN IP4 239.69.8.6/32\r\nt=0 0\r\nm=audio 5010 RTP/AVP 96\r\na=rtpmap:96 L24/48000/2\r\n",
}


def fixtures(drv):
    """start_monitor over announced fixture descriptions, through the window."""
    tx = rig.multicast_sender(NIC[1])
    held = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    held.bind(("0.0.0.0", 5010))
    try:
        for k, (name, body) in enumerate(FIXTURE_SDPS.items()):
            announce(tx, 0x7000 + k, f"v=0\r\no=- {k} {k} IN IP4 {NIC[1]}\r\ns={name}\r\n" + body)
        streams = rig.wait_until(
            lambda: (l := drv.invoke("list_streams", {"protocol": "aes67"}).get("ok")) and
            all(stream_named(l, n) for n in FIXTURE_SDPS) and l, 10, 0.1, "the fixture streams")
        ids = {n: stream_named(streams, n)["id"] for n in FIXTURE_SDPS}
        cases = [
            ("Fixture PCMU", {}, {"err": "start_monitor: unsupported codec 'PCMU (AES67)' for stream 'Fixture PCMU' "
                                         "(expected L16/L24/L32)"}),
            ("Fixture unicast", {}, {"ok": None}),
            ("Fixture no c", {}, {"err": "invalid destination ''"}),
            ("Fixture port 0", {}, {"err": "stream has no audio port"}),
            ("Fixture DUP", {"leg": 1}, {"ok": None}),   # the second leg: the ffmpeg L24 group
            ("Fixture DUP", {"leg": 5}, {"ok": None}),   # out of range: the stream's own address
        ]
        for name, extra, want in cases:
            got = drv.invoke("start_monitor", {"streamId": ids[name], "left": 0, "right": 1, **extra})
            check(got == want, f"start_monitor {name} {extra}: {got}, want {want}")
            log(f"  ok   start_monitor {name} {extra}")
        # Leg 1 plays the L24 sender's audio: levels above silence arrive.
        got = drv.invoke("start_monitor", {"streamId": ids["Fixture DUP"], "left": 0, "right": 1, "leg": 1})
        check(got == {"ok": None}, f"start_monitor leg 1: {got}")
        drv.js(RECORD_EVENTS.replace("if (!window.__seen)", "if (true)"))
        wait_event(drv, "monitor:levels", lambda p: isinstance(p, dict), 5, "\"monitor:levels\" from leg 1")
        lv = wait_event(drv, "monitor:levels", lambda p: isinstance(p, dict) and p.get("l", 0) > 0.01, 5,
                        "levels of the 1 kHz tone from leg 1")
        log(f"  ok   monitor:levels {json.dumps(lv)[:100]}")
        drv.invoke("stop_monitor")
        got = drv.invoke("start_monitor", {"streamId": ids["Fixture held port"], "left": 0, "right": 1})
        check(got == {"ok": None}, f"start_monitor on a held port: {got}")
        err = wait_event(drv, "monitor:error", lambda p: isinstance(p, str) and p, 5, "\"monitor:error\"")
        log(f"  ok   monitor:error {err!r}")
        drv.invoke("stop_monitor")
    finally:
        held.close()
        tx.close()


# --- the suite ---------------------------------------------------------------

def suite(env, peers, args):
    drv = rig.WebDriver(env)
    drv_artifacts[0] = env.artifacts
    try:
        drv.session(args.app)
        rig.wait_until(lambda: rig.frame_ready(drv), 30, 0.1, "the frame")
        drv.js(RECORD_EVENTS)
        sender = peers.start_sap_sender("Survane Window L24")
        ageing = peers.start_sap_sender("Survane Window L16", "pcm_s16be", 5006)
        peers.start_sap_watch()
        if shutil.which("ptp4l") or os.path.exists("/usr/sbin/ptp4l"):
            peers.start_ptp4l()
        home = env.home
        cfg = os.path.join(home, ".config", "com.tarvik.sonavel.survane")
        url = f"http://127.0.0.1:{peers.http_port}"

        # command, arguments, expected {"ok": value} / {"err": text} (or a
        # predicate), and a check of what a peer, file or event shows.
        table = [
            ("app_version", {}, {"ok": "35.1027"}, None),
            ("list_nics", {}, {"ok": system_nics()}, None),
            ("show_main_window", {}, {"ok": None}, lambda: check(rig.viewable(env), "the window is shown")),
            ("set_reannounce_timeout", {"secs": 30}, {"ok": None}, None),
            ("set_reannounce_timeout", {"secs": -1},
             {"err": "invalid args `secs` for command `set_reannounce_timeout`: invalid value: integer `-1`, "
                     "expected u64"}, None),
            ("set_reannounce_timeout", {"secs": 120}, {"ok": None}, None),
            ("open_url", {"url": "HTTP://example.com/"}, {"err": "only http(s) URLs are allowed"}, None),
            ("open_url", {"url": "file:///etc/passwd"}, {"err": "only http(s) URLs are allowed"}, None),
            ("open_url", {"url": "https://example.com/a b;$(id)"}, {"ok": None},
             lambda: rig.wait_until(lambda: "https://example.com/a b;$(id)" in peers.opened_urls(), 5, 0.05,
                                    "the opener to get the URL as one argument")),
            ("open_url", {}, missing("open_url", "url"), None),
            ("probe_url", {"url": url + "/"}, {"ok": True}, None),
            ("probe_url", {"url": url + "/missing"}, {"ok": False}, None),
            ("probe_url", {"url": "ftp://127.0.0.1/"}, {"ok": False}, None),
            ("mdns_available", {}, {"ok": True}, None),  # beside a responder holding 5353 with reuse
            ("probe_local_network", {}, {"ok": None}, None),
            # A manifest over plain HTTP is never read: its digest would be
            # trusted by run_update.
            ("check_update", {}, lambda r: isinstance(r.get("ok"), dict) and r["ok"]["available"] is False
             and r["ok"]["latest"] == "" and r["ok"]["sha256"] == "", None),
            ("run_update", {"url": url + "/x.dmg", "sha256": ""}, {"err": "update URL must be https://"}, None),
            ("run_update", {"url": "https://127.0.0.1/x.dmg"}, missing("run_update", "sha256"), None),
            ("list_streams", {"protocol": "AES67"},
             {"err": "invalid args `protocol` for command `list_streams`: unknown variant `AES67`, expected one "
                     "of `aes67`, `ravenna`, `livewire`, `dante`"}, None),
            ("list_streams", {"protocol": "dante"}, {"ok": []}, None),
            # The null sink behind ALSA's default PCM is the one output.
            ("list_output_devices", {}, lambda r: (o := r.get("ok")) and any(d["default"] for d in o)
             and log(f"  output devices: {o}") is None, None),
            ("save_settings", {"settings": {"reannounceMinutes": 4, "x": [1]}}, {"ok": None},
             lambda: check(json.load(open(os.path.join(cfg, "settings.json")))["x"] == [1], "settings.json")),
            ("load_settings", {}, lambda r: r.get("ok", {}).get("x") == [1], None),
            ("save_favourites", {"favourites": {"transmitters": ["t1"], "receivers": []}}, {"ok": None},
             lambda: check("t1" in open(os.path.join(cfg, "favourites.json")).read(), "favourites.json")),
            ("load_favourites", {}, {"ok": {"transmitters": ["t1"], "receivers": []}}, None),
            ("save_favourites", {"favourites": 3},
             {"err": "invalid args `favourites` for command `save_favourites`: invalid type: integer `3`, "
                     "expected struct FavouriteSets"}, None),
            ("send_feedback", {"payload": {}},
             {"err": "invalid args `payload` for command `send_feedback`: missing field `displayName`"}, None),
            ("send_feedback", {"payload": {"displayName": "Window Tester", "fromEmail": "tester@example.com",
                                           "subject": "Window suite mail", "htmlBody": "<p>Studio 4 hums</p>",
                                           "attachments": []}}, {"ok": None},
             lambda: check((m := rig.wait_until(peers.mails, 5, 0.05, "the relay to get the mail")[-1])
                           and m["rcptTos"] == [FEEDBACK_TO] and "Window suite mail" in m["headers"]["Subject"]
                           and any("Studio 4 hums" in base64.b64decode(p["data"]).decode(errors="replace")
                                   for p in m["parts"]), f"the mail read back: {str(m)[:300]}")),
            ("start_ip_discovery", {"interfaces": "nic0"},
             {"err": "invalid args `interfaces` for command `start_ip_discovery`: invalid type: string \"nic0\", "
                     "expected a sequence"}, None),
            ("start_ip_discovery", {"interfaces": [NIC[0]]}, {"ok": None},
             lambda: wait_event(drv, "ip:streams", lambda p: stream_named(p, "Survane Window L24")
                                and stream_named(p, "Survane Window L16"), 15,
                                "both SAP streams in \"ip:streams\"")),
            # The RAVENNA session advertised by zeroconf, described over RTSP.
            ("list_streams", {"protocol": "ravenna"},
             lambda r: any(x["id"].startswith("ravenna:") and x["name"] == "Window Mic"
                           and x["destination"] == "239.69.9.1" for x in r.get("ok") or []),
             lambda: wait_event(drv, "ip:streams", lambda p: any(x["id"].startswith("ravenna:") for x in p), 5,
                                "a \"ravenna:\" stream in \"ip:streams\""), 10),
            # two senders on one group, two ports: both are duplicates
            ("list_streams", {"protocol": "aes67"},
             lambda r: {s["name"] for s in r.get("ok", []) if s["destination"] == GROUP}
             >= {"Survane Window L24", "Survane Window L16"},
             lambda: wait_event(drv, "ip:duplicates", lambda p: len([i for i in p if i.startswith("aes67:")]) >= 2,
                                5, "both ids in \"ip:duplicates\"")),
            ("list_streams", {"protocol": "aes67"},
             lambda r: (s := stream_named(r.get("ok"), "Survane Window L24")) and s["destination"] == GROUP
             and s["codec"].startswith("L24"), None),
            ("start_clock_discovery", {"interfaces": [NIC[0]]}, {"ok": None},
             lambda: wait_event(drv, "clocks", lambda p: any(c["protocol"] == "ptpv2" and c["domain"] == 3
                                                             and c["nic"] == NIC[0] for c in p), 10,
                                "ptp4l's grandmaster in \"clocks\"")),
            ("list_clocks", {}, lambda r: any(c["protocol"] == "ptpv2" for c in r.get("ok", [])), None),
            ("start_device_discovery", {"interfaces": [NIC[0], WEB_NIC[0]]}, {"ok": None},
             lambda: wait_event(drv, "devices", lambda p: any(d["id"] == f"http://{WEB}:8080" for d in p), 20,
                                "the web page in \"devices\"")),
            ("list_devices", {}, lambda r: any(
                d["id"] == f"http://{WEB}:8080" and d["name"] == "Window Node" and d["ip"] == WEB
                and d["port"] == 8080 and d["secure"] is False and d["nic"] == WEB_NIC[0]
                and d["mac"] == WEB_MAC for d in r.get("ok") or []), None),
            ("start_monitor", {"streamId": "no-such-stream", "left": 0, "right": 1}, {"ok": None}, None),
            ("start_monitor", {"streamId": "x", "left": 0}, missing("start_monitor", "right"), None),
            ("reset_loudness", {}, {"ok": None}, None),
            ("stop_monitor", {}, {"ok": None}, None),
            ("livewire_route", {"deviceIp": PEER, "rxPort": 2, "streamIp": "239.192.0.7", "streamPort": 5004},
             {"ok": None},
             lambda: rig.wait_until(lambda: any("DST 2 ADDR:\"239.192.0.7\"" in s for s in peers.lwrp_seen),
                                    5, 0.05, "the terminal to get the DST line")),
            ("livewire_route", {"deviceIp": PEER, "rxPort": 0, "streamIp": "239.192.0.7", "streamPort": 5004},
             {"err": "invalid destination port"}, None),
            # The fake Dante device, found by its _netaudio-arc._udp
            # advertisement (the first calls may precede the browse's answer).
            ("list_dante_receivers", {}, lambda r: (d := dante_device(r)) and d["channels"][:2] == [
                {"number": 1, "name": "Window In 1", "subTxDevice": "Stagebox", "subTxChannel": "Out 1",
                 "subStatus": "0x0009"},
                {"number": 2, "name": "Window In 2", "subTxDevice": "", "subTxChannel": "", "subStatus": ""}]
             and len(d["channels"]) == 4, None, 10),
            ("list_dante_active_routes", {"deviceIp": PEER, "nicIp": NIC[1]},
             lambda r: any(x["rxChannelNumber"] == 1 and x["txDeviceName"] == "Stagebox"
                           and x["txChannelName"] == "Out 1" for x in r.get("ok") or []), None),
            ("list_dante_active_routes", {"deviceIp": "10.79.0.77", "nicIp": NIC[1]}, {"ok": []}, None),
            ("dante_subscribe", {"deviceIp": PEER, "rxChannel": 2, "txDevice": "Stagebox", "txChannel": "Out 2",
                                 "nicIp": NIC[1]}, {"ok": None},
             lambda: (rig.wait_until(lambda: "req 27ff 3010 2" in peers.dante_seen, 5, 0.05,
                                     "the device to get the subscription of channel 2"),
                      check(dante_channel(drv, 2) == {"number": 2, "name": "Window In 2", "subTxDevice": "Stagebox",
                                                      "subTxChannel": "Out 2", "subStatus": "0x0009"},
                            "channel 2 lists its subscription"))),
            ("dante_unsubscribe", {"deviceIp": PEER, "rxChannel": 1, "nicIp": NIC[1]}, {"ok": None},
             lambda: (rig.wait_until(lambda: "req 27ff 3014 1" in peers.dante_seen, 5, 0.05,
                                     "the device to get the unsubscription of channel 1"),
                      check(dante_channel(drv, 1)["subTxDevice"] == "", "channel 1 lists no subscription"))),
            ("dante_subscribe_foreign", {"deviceIp": PEER, "rxChannel": 3, "sourceIp": PEER, "multicastIp": GROUP,
                                         "port": 5004, "nicIp": NIC[1]}, {"ok": None},
             lambda: rig.wait_until(lambda: "req 2809 3201 3" in peers.dante_seen, 5, 0.05,
                                    f"the device to get the foreign bind of channel 3 (saw {peers.dante_seen})")),
            ("dante_subscribe", {"deviceIp": PEER, "rxChannel": 1, "txDevice": "tx", "nicIp": NIC[1]},
             missing("dante_subscribe", "txChannel"), None),
            ("dante_subscribe_foreign", {"deviceIp": PEER, "rxChannel": 1, "sourceIp": "10.79.0", "multicastIp":
                                         GROUP, "port": 5004, "nicIp": NIC[1]}, {"err": "invalid source ip"}, None),
            ("dante_subscribe_foreign", {"deviceIp": PEER, "rxChannel": 1, "sourceIp": PEER, "multicastIp": "x",
                                         "port": 5004, "nicIp": NIC[1]}, {"err": "invalid multicast ip"}, None),
            ("List_nics", {}, {"err": "Command List_nics not found"}, None),
            ("list_dante_active_routesX", {}, {"err": "Command list_dante_active_routesX not found"}, None),
            ("stop_clock_discovery", {}, {"ok": None}, None),
            ("stop_device_discovery", {}, {"ok": None}, None),
        ]
        failures = []
        for cmd, cargs, want, after, *retry in table:
            end = time.monotonic() + (retry[0] if retry else 0)
            while True:
                got = drv.invoke(cmd, cargs)
                ok = bool(want(got) if callable(want) else got == want)
                if ok or time.monotonic() >= end:
                    break
                time.sleep(0.2)
            try:
                if not ok:
                    raise rig.Failure(f"got {got}, want {want if not callable(want) else 'predicate'}")
                if after:
                    after()
                log(f"  ok   {cmd} {json.dumps(cargs)[:70]}")
            except rig.Failure as e:
                failures.append(f"{cmd} {cargs}: {e}")
                log(f"  FAIL {cmd} {json.dumps(cargs)[:70]}: {e}")
        check(not failures, f"{len(failures)} table row(s) failed")

        # Ageing at the 120 s time-out: the L16 sender dies without a
        # deletion; its stream leaves 120-126 s after its last announcement.
        ageing.send_signal(signal.SIGKILL)
        ageing.wait()
        killed_at = time.monotonic()

        # Calls are served in order: a probe of a silent listener holds the
        # next call for its 2.5 s; both are posted at once.
        got = drv.js_async(
            "const done = arguments[arguments.length - 1];"
            "const post = (m) => window.__survane_invoke(m);"
            "const t0 = performance.now(); const order = [];"
            "const a = post({cmd: 'probe_url', args: {url: arguments[0]}}).then(v => order.push(['probe', v, performance.now() - t0]));"
            "const b = post({cmd: 'app_version', args: {}}).then(v => order.push(['version', v, performance.now() - t0]));"
            "Promise.all([a, b]).then(() => done(order), e => done(String(e)));",
            f"http://127.0.0.1:{peers.silent_port}/")
        check(isinstance(got, list) and [o[0] for o in got] == ["probe", "version"], f"served in order: {got}")
        check(got[0][1] is False and 2300 <= got[0][2] <= 4500, f"the silent probe took 2.5 s and gave false: {got}")
        log(f"  probe_url of a silent listener {got[0][2]:.0f} ms, app_version behind it {got[1][2]:.0f} ms")

        # The app_version round trip through the bridge.
        rt = drv.js_async(
            "const done = arguments[arguments.length - 1];"
            "const post = (m) => window.__survane_invoke(m);"
            "(async () => { const t0 = performance.now(); let v;"
            "  for (let i = 0; i < 500; i++) v = await post({cmd: 'app_version', args: {}});"
            "  return [v, (performance.now() - t0) / 500]; })().then(done, e => done(String(e)));")
        check(isinstance(rt, list) and rt[0] == "35.1027", f"round trips: {rt}")
        log(f"  app_version round trip: {rt[1] * 1000:.0f} us on average over 500 calls")
        with open(os.path.join(env.artifacts, "app-version-roundtrip-us.txt"), "w") as f:
            f.write(f"{rt[1] * 1000:.1f}\n")

        # "ip:duplicates" follows every "ip:streams" and is a list of ids.
        dups = events(drv, "ip:duplicates")
        check(dups and all(isinstance(d, list) for d in dups), f"ip:duplicates payloads {dups[:3]}")

        fixtures(drv)
        flood(drv, peers, args.flood)

        last_sap = peers.sap_last.get("Survane Window L16")
        check(last_sap is not None, "the L16 sender's announcements were seen")
        log(f"  waiting for the killed sender's stream to age out ({time.monotonic() - killed_at:.0f} s so far)")
        drv.js(RECORD_EVENTS.replace("if (!window.__seen)", "if (true)"))
        gone = rig.wait_until(
            lambda: next((time.monotonic() for p in events(drv, "ip:streams")
                          if stream_named(p, "Survane Window L24") and not stream_named(p, "Survane Window L16")),
                         None), 140, 0.2, "the killed sender's stream to leave")
        after = gone - last_sap
        log(f"  the killed sender's stream left {after:.1f} s after its last SAP packet")
        check(119.5 <= after <= 126.5, f"left {after:.1f} s after the last announcement, want 120-126 s")

        # Close the window while discovery and the monitor run: the process
        # ends within about 3 s.
        stream = stream_named(drv.invoke("list_streams", {"protocol": "aes67"}).get("ok"), "Survane Window L24")
        mon = drv.invoke("start_monitor", {"streamId": stream["id"], "left": 0, "right": 1})
        log(f"  start_monitor on the L24 stream: {mon}")
        if mon == {"ok": None}:
            wait_event(drv, "monitor:levels", lambda p: isinstance(p, dict), 5, "\"monitor:levels\"")
        pids = drv.app_pids(args.app)
        check(len(pids) == 1, f"one application process, found {pids}")
        # A query to the Dante device that never answers is in flight.
        drv.js("window.__survane_invoke({cmd: 'list_dante_active_routes',"
               " args: {deviceIp: arguments[0], nicIp: arguments[1]}}).catch(() => {}); return true;",
               SILENT_DANTE, NIC[1])
        rig.wait_until(lambda: any(l.startswith("silent req ") for l in peers.dante_seen), 5, 0.02,
                       "the query to reach the silent Dante device")
        time.sleep(0.2)
        t0 = time.monotonic()
        try:
            drv.s("DELETE", "/window", timeout=10)
        except (rig.Failure, OSError):
            pass
        status = {}

        def ended():
            try:
                with open(f"/proc/{pids[0]}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                return True
            if fields[0] == "Z":
                status["wait"] = int(fields[-1])  # exit_code: the wait status (Linux 3.5+)
                return True
            return False
        rig.wait_until(ended, 3.5, 0.02, "the application to end after the close")
        took = (time.monotonic() - t0) * 1000
        if "wait" in status:
            check(status["wait"] == 0, f"the application ended with wait status {status['wait']:#x}, want exit 0")
        log(f"  closed with discovery, the monitor and a silent Dante query running: ended in {took:.0f} ms"
            + (", exit 0" if "wait" in status else " (reaped before its status was read)"))
        drv.sid = None
        check(sender.poll() is None, "the SAP sender ran throughout")
    finally:
        drv.close()


def second_launch(args, peers):
    """A later start beside a process that holds 5353 without reuse, with a
    damaged favourites.json and no opener on PATH."""
    peers.mdns.close()
    peers.zeroconf.terminate()  # it too holds 5353 with reuse
    peers.zeroconf.wait(5)
    held = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    held.bind(("0.0.0.0", 5353))
    bare = os.path.join(peers.tmp, "bare-bin")
    os.makedirs(bare, exist_ok=True)
    link = os.path.join(bare, "WebKitWebDriver")
    if not os.path.exists(link):
        os.symlink(shutil.which("WebKitWebDriver"), link)
    env = CmdEnv(args.artifacts, None, {"PATH": bare})
    cfg = os.path.join(env.home, ".config", "com.tarvik.sonavel.survane")
    os.makedirs(cfg)
    damaged = '{"transmitters": ["a", '
    with open(os.path.join(cfg, "favourites.json"), "w") as f:
        f.write(damaged)
    try:
        env.start_xvfb()
        with rig.frame_of(env, args.app) as drv:
            table = [
                ("mdns_available", {}, {"ok": False}),
                ("load_favourites", {}, {"ok": {"transmitters": [], "receivers": []}}),
                ("open_url", {"url": "https://example.com/"}, {"err": "No such file or directory"}),
                ("app_version", {}, {"ok": "35.1027"}),
            ]
            for cmd, cargs, want in table:
                got = drv.invoke(cmd, cargs)
                check(got == want, f"second launch: {cmd} gave {got}, want {want}")
                log(f"  ok   (second launch) {cmd}")
            with open(os.path.join(cfg, "favourites.json")) as f:
                check(f.read() == damaged, "the damaged favourites.json is left as it was")
    finally:
        held.close()
        env.close()


def make_certs(d, san="IP:127.0.0.1"):
    """A test CA (trusted by the application through SSL_CERT_FILE) and a
    leaf for `san` that it signed; EC P-256 keeps this quick."""
    def sh(*a):
        subprocess.run(a, check=True, capture_output=True)
    sh("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-keyout", f"{d}/ca.key", "-out", f"{d}/ca.pem", "-days", "2", "-subj", "/CN=Survane window test CA",
       "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    with open(f"{d}/leaf.ext", "w") as f:
        f.write(f"subjectAltName={san}\n")
    sh("openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-keyout", f"{d}/server.key", "-out", f"{d}/server.csr", "-subj", "/CN=127.0.0.1")
    sh("openssl", "x509", "-req", "-in", f"{d}/server.csr", "-CA", f"{d}/ca.pem", "-CAkey", f"{d}/ca.key",
       "-CAcreateserial", "-out", f"{d}/server.pem", "-days", "2", "-extfile", f"{d}/leaf.ext")


def update_run(args, peers):
    """The update path last: the manifest over verified HTTPS, the installer
    downloaded, checked against its SHA-256, saved in a private folder under
    TMPDIR and handed to the opener; then the application ends."""
    import hashlib
    import ssl
    d = os.path.join(peers.tmp, "tls")
    os.makedirs(d, exist_ok=True)
    make_certs(d)
    image = b"survane installer image\n" * 4096
    digest = hashlib.sha256(image).hexdigest()
    box = {}

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), path_handler(
        lambda path: {"/version.txt": box.get("manifest", b""), "/Survane-99.0.1.deb": image}.get(path)))
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(f"{d}/server.pem", f"{d}/server.key")
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = f"https://127.0.0.1:{server.server_address[1]}"
    installer = f"{base}/Survane-99.0.1.deb"
    box["manifest"] = f"99.0.1\n{installer}\n{digest}\n".encode()
    tmpdir = os.path.join(peers.tmp, "update-tmp")
    os.makedirs(tmpdir, exist_ok=True)
    env = CmdEnv(args.artifacts, peers.bin, {"SSL_CERT_FILE": f"{d}/ca.pem", "TMPDIR": tmpdir,
                                             "SURVANE_UPDATE_MANIFEST_URL": f"{base}/version.txt"})
    opened_before = len(peers.opened_urls())
    try:
        env.start_xvfb()
        with rig.frame_of(env, args.app) as drv:
            status = drv.invoke("check_update")
            check(status.get("ok", {}).get("available") is True and status["ok"]["latest"] == "99.0.1"
                  and status["ok"]["url"] == installer and status["ok"]["sha256"] == digest,
                  f"check_update over HTTPS: {status}")
            log("  ok   (update) check_update")
            bad = drv.invoke("run_update", {"url": installer, "sha256": "00" * 32})
            check(bad == {"err": f"checksum mismatch: expected {'00' * 32}, got {digest}"}, f"mismatch: {bad}")
            log("  ok   (update) run_update with a wrong digest")
            pids = drv.app_pids(args.app)
            # The application ends right after the command returns; its
            # reply may not reach the page before the process is gone.
            try:
                got = drv.invoke("run_update", {"url": installer, "sha256": digest})
            except rig.Failure as e:
                got = {"ended": str(e)[:80]}
            check(got == {"ok": None} or "ended" in got, f"run_update: {got}")

            rig.wait_until(lambda: rig.ended(pids[0]), 5, 0.05, "the application to end after run_update")
            opened = rig.wait_until(lambda: peers.opened_urls()[opened_before:], 5, 0.05, "the opener")
            path = opened[-1]
            check(os.path.dirname(os.path.dirname(path)) == tmpdir
                  and os.path.basename(os.path.dirname(path)).startswith("survane-update-")
                  and os.path.basename(path) == "Survane-99.0.1.deb", f"opened {path}")
            check(os.stat(os.path.dirname(path)).st_mode & 0o777 == 0o700, "the private folder is 0700")
            with open(path, "rb") as f:
                check(f.read() == image, "the saved image is the download")
            log(f"  ok   (update) run_update: the application ended, the opener got {path}")
            drv.sid = None
    finally:
        server.shutdown()
        env.close()


def inner(keep, argv):
    import argparse
    p = argparse.ArgumentParser()
    p.add_argument("--app", required=True)
    p.add_argument("--artifacts", required=True)
    p.add_argument("--fake-dante", required=True)
    p.add_argument("--web-ns", required=True)
    # 3998 fills the stream table to its cap (4000 with the ffmpeg streams).
    p.add_argument("--flood", type=int, default=3998)
    args = p.parse_args(argv)
    args.probe = args.app
    rig.private_tmp(args, keep, ("app", "probe", "artifacts", "fake_dante"))
    global SOURCE_ROOT
    SOURCE_ROOT = rig.under_keep(SOURCE_ROOT, keep)
    tmp = os.path.join("/tmp", "survane-cmd-peers")
    os.makedirs(tmp, exist_ok=True)
    peers = Peers(tmp)
    relay_certs = os.path.join(tmp, "relay-tls")
    os.makedirs(relay_certs, exist_ok=True)
    make_certs(relay_certs, f"IP:{PEER}")
    audio = peers.start_pulse()
    env = CmdEnv(args.artifacts, peers.bin, {
        **audio,
        "SURVANE_UPDATE_MANIFEST_URL": f"http://127.0.0.1:{peers.http_port}/version.txt",
        "TMPDIR": os.path.join(tmp, "tmpdir"),
        # The feedback relay: aiosmtpd on the peer address, its certificate
        # from the test CA.
        "SSL_CERT_FILE": f"{relay_certs}/ca.pem",
        "SURVANE_SMTP_HOST": PEER,
        "SURVANE_SMTP_USER": SMTP_USER,
        "SURVANE_SMTP_PASSWORD": SMTP_PASSWORD,
        "SURVANE_FEEDBACK_TO": FEEDBACK_TO,
    })
    os.makedirs(os.path.join(tmp, "tmpdir"), exist_ok=True)
    t0 = time.monotonic()
    try:
        peers.start_fake_dante(args.fake_dante)
        peers.start_rtsp_and_zeroconf()
        peers.start_smtp(relay_certs)
        peers.start_web_page(args.web_ns)
        env.start_xvfb()
        suite(env, peers, args)
        env.close()
        second_launch(args, peers)
        update_run(args, peers)
        log(f"PASS commands ({time.monotonic() - t0:.1f} s)")
        return 0
    except Exception as e:
        log(f"FAIL commands: {e}")
        for logname in (sorted(os.listdir(env.tmp)) if os.path.isdir(env.tmp) else []) + sorted(os.listdir(tmp)):
            path = os.path.join(env.tmp, logname) if os.path.exists(os.path.join(env.tmp, logname)) \
                else os.path.join(tmp, logname)
            if logname.endswith(".log") and os.path.isfile(path):
                with open(path, errors="replace") as f:
                    tail = f.read()[-3000:]
                if tail.strip():
                    log(f"--- {logname} ---\n{tail}")
        return 1
    finally:
        peers.close()
        env.close()


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--inner":
        argv = sys.argv[3:]
        for i, a in enumerate(argv):
            if a in ("--app", "--artifacts", "--fake-dante") and i + 1 < len(argv):
                argv[i + 1] = os.path.abspath(argv[i + 1])
        sys.exit(inner(sys.argv[2], argv))
    argv = sys.argv[1:]
    for i, a in enumerate(argv):
        if a in ("--app", "--artifacts", "--fake-dante") and i + 1 < len(argv):
            argv[i + 1] = os.path.abspath(argv[i + 1])
    sys.exit(outer(argv))


if __name__ == "__main__":
    main()
