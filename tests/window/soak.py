#!/usr/bin/python3
"""Soak of the real window: the application runs under WebKitWebDriver and
Xvfb for a given time inside a private network namespace that this script
creates and removes (its own HOME and /tmp), with the command suite's
peers (tests/window/commands.py) and changing traffic:

  churning SAP   a pool of a few hundred announced streams, re-announced
                 every 10 s; every 5 s some are renamed, some deleted and
                 new ones announced; every 30 s some senders go silent
                 (they age out); two ffmpeg SAP+RTP senders are killed
                 (SIGKILL or SIGTERM, in turn) and replaced every 45 s
  playing        one more ffmpeg sender, monitored through the bridge
                 (start_monitor) into a PulseAudio null sink
  peers          ptp4l as a grandmaster, python3-zeroconf advertising a
                 RAVENNA session (gst-rtsp-server) and the fake Dante device
  hostile        random, truncated and damaged datagrams to the SAP, PTP
                 (319, 320), mDNS and Livewire (4000, 4001, 7000) ports, at
                 most HOSTILE_PER_S a second

Every SAMPLE_S seconds it samples resident memory, threads, descriptors and
CPU of the application and of its web process (WebKitWebProcess), asks the
window for app_version through the bridge and reads the page's latest
"monitor:levels". It fails when the window stops answering, the metering
stops or a process ends (these end the run at once), and when a figure
grows too far (the run goes on to its end, so a long one still gives its
figures): its floor, the lowest value of the last minutes (RECENT_S, or
half of what follows the warm-up in a short run), may pass the lowest value
of the warm-up's second half by its bound in BOUNDS; floors, since the web
process's memory rises and falls with its garbage collector over a minute
or two. The web process's CPU has a ceiling for its median instead
(CEILINGS). The samples go to soak-samples.csv and a summary to
soak-summary.txt in the artefacts folder.

usage: soak.py --app APP --fake-dante BIN --artifacts DIR --minutes N
Exit codes: 0 passed, 1 failed, 77 skipped (not root, or a tool missing).
"""
import argparse
import csv
import os
import random
import signal
import socket
import statistics
import struct
import subprocess
import sys
import threading
import time

import commands  # the command suite's peers and namespace addresses
import rig  # the window rig: namespace, Env, WebDriver, waits
from rig import check, descendants, log, proc_stat

NIC, PEER = commands.NIC, commands.PEER

SAMPLE_S = 10
POOL = 300             # churning SAP streams at any time
HOSTILE_PER_S = 40     # hostile datagrams a second, all ports together
TONE = "Soak Tone"     # the stream that is played and metered
KiB = 1024

# How far a figure's floor may grow over its warm-up baseline: (figure,
# process) -> allowed growth. Memory in KiB, CPU in percentage points of
# one core. The application's threads and descriptors breathe with its
# detached jobs (device admission alone runs up to sixteen at once, each a
# thread with its sockets).
BOUNDS = {
    ("rss_kib", "app"): 32 * KiB, ("threads", "app"): 24, ("fds", "app"): 40, ("cpu_pct", "app"): 20,
    ("rss_kib", "web"): 192 * KiB, ("threads", "web"): 8, ("fds", "web"): 16,
}
# The web process's CPU follows the frames it gets to draw: it falls while
# the machine is busy, so its growth says nothing on a shared machine. Its
# median over the last minutes stays below this share of one core instead.
CEILINGS = {("cpu_pct", "web"): 250}
RECENT_S = 120
FIGURES = ("rss_kib", "threads", "fds", "cpu_pct")


def warmup_s(total_s):
    """The first part of a run, not held to the bounds: a third of a short
    run, five minutes of a long one."""
    return min(300, total_s // 3)


# --- outside: the namespace ------------------------------------------------

def link_setup(ns, ip):
    """The command suite's link: nic0 and peer0 of one veth pair, both
    inside, the peers' addresses on peer0 and the multicast route."""
    rig.peer_link(ns, ip, NIC, (PEER, commands.SILENT_DANTE))


# --- processes ---------------------------------------------------------------

CLK_TCK = os.sysconf("SC_CLK_TCK")
PAGE_KIB = os.sysconf("SC_PAGE_SIZE") // 1024


def exe_name(pid):
    try:
        return os.path.basename(os.readlink(f"/proc/{pid}/exe"))
    except OSError:
        return ""


def uptime():
    with open("/proc/uptime") as f:
        return float(f.read().split()[0])


def kernel_word(since):
    """What the kernel logged about crashes after `since` (uptime seconds):
    a segfault line names the thread and the library."""
    out = subprocess.run(["dmesg"], capture_output=True, text=True).stdout
    lines = []
    for line in out.splitlines():
        try:
            at = float(line[1:line.index("]")])
        except ValueError:
            continue
        if at >= since and ("segfault" in line or "killed" in line.lower()):
            lines.append(line.strip())
    return f" (kernel: {' | '.join(lines[-3:])})" if lines else ""


class Meter:
    """Figures of one process; CPU over the time since the previous look."""

    def __init__(self, pid):
        self.pid = pid
        self.last = None

    def alive(self):
        try:
            return proc_stat(self.pid)[0] not in ("Z", "X")
        except OSError:
            return False

    def sample(self):
        fields = proc_stat(self.pid)
        ticks = int(fields[11]) + int(fields[12])  # utime + stime
        now = time.monotonic()
        with open(f"/proc/{self.pid}/statm") as f:
            rss = int(f.read().split()[1]) * PAGE_KIB
        cpu = None
        if self.last is not None:
            cpu = 100.0 * (ticks - self.last[0]) / CLK_TCK / (now - self.last[1])
        self.last = (ticks, now)
        return {"rss_kib": rss, "threads": len(os.listdir(f"/proc/{self.pid}/task")),
                "fds": len(os.listdir(f"/proc/{self.pid}/fd")), "cpu_pct": cpu}


# --- traffic -------------------------------------------------------------------

class SapChurn:
    """The pool of announced streams (commands.sap_packet, SAP version 1):
    re-announced every 10 s, with renames, deletions, newcomers and
    senders that go silent."""

    def __init__(self, stop):
        self.stop = stop
        self.tx = rig.multicast_sender(PEER)
        self.next = 0
        self.live = {}  # stream number -> name
        self.stats = {"announced": 0, "renamed": 0, "deleted": 0, "silenced": 0}
        for _ in range(POOL):
            self.add()

    def add(self):
        i = self.next
        self.next = (self.next + 1) % HOSTILE_SAP_FIRST
        self.live[i] = f"Soak {i:05d}"
        self.send(i)

    def send(self, i, delete=False):
        pkt = commands.sap_packet(i, self.live[i])
        if delete:
            pkt = bytes([pkt[0] | 0x04]) + pkt[1:]  # the T bit: a deletion (RFC 2974)
        try:
            self.tx.sendto(pkt, rig.SAP_ANNOUNCE)
        except OSError:
            pass

    def run(self):
        tick = 0
        while not self.stop.wait(1.0):
            tick += 1
            ids = sorted(self.live)
            for i in ids[tick % 10::10]:  # each stream every 10 s
                self.send(i)
                self.stats["announced"] += 1
            if tick % 5 == 0:
                for i in random.sample(ids, 5):
                    self.live[i] = f"Soak {i:05d} r{tick}"
                    self.send(i)
                    self.stats["renamed"] += 1
                for i in random.sample(ids, 5):
                    self.send(i, delete=True)
                    del self.live[i]
                    self.stats["deleted"] += 1
                for _ in range(5):
                    self.add()
            if tick % 30 == 0:
                # Senders that vanish without a deletion: their streams age out.
                for i in random.sample(sorted(self.live), 5):
                    del self.live[i]
                    self.stats["silenced"] += 1
                for _ in range(5):
                    self.add()


def ptp_announce(seq):
    """A PTP version 2 Announce (IEEE 1588-2008, 64 bytes), domain 3."""
    header = struct.pack(">BBHBBHQI8sHHBb", 0x0B, 0x02, 64, 3, 0, 0, 0, 0,
                         bytes.fromhex("02005efffe990001"), 1, seq & 0xFFFF, 5, 1)
    body = struct.pack(">10shBBBBHB8sHB", b"\0" * 10, 37, 0, 128, 6, 0x21, 0x4E5D, 128,
                       bytes.fromhex("02005efffe990001"), 0, 0x20)
    return header + body


def dns_answer():
    """An mDNS response (RFC 6762) with one PTR answer for a Dante service."""
    name = b"".join(bytes([len(p)]) + p for p in (b"_netaudio-arc", b"_udp", b"local")) + b"\0"
    target = bytes([4]) + b"Soak" + b"\xc0\x0c"
    rr = name + struct.pack(">HHIH", 12, 1, 120, len(target)) + target
    return struct.pack(">HHHHHH", 0, 0x8400, 0, 1, 0, 0) + rr


def dns_loop():
    """A response whose answer name points at itself."""
    return struct.pack(">HHHHHH", 0, 0x8400, 0, 1, 0, 0) + b"\xc0\x0c" + struct.pack(">HHIH", 12, 1, 120, 2) + b"\xc0\x0c"


def livewire_advert(depth=0):
    """A Livewire advertisement: the 16-byte header and one block holding
    an address item, optionally wrapped in `depth` nested blocks."""
    inner = b"INDI" + struct.pack(">H", 1) + b"INIP" + bytes([1]) + socket.inet_aton(PEER)
    for _ in range(depth):
        inner = b"NEST" + struct.pack(">H", 1) + b"BLCK" + bytes([6]) + inner
    return bytes([0x03, 0x00, 0x02, 0x00]) + b"\0" * 12 + inner


# Damaged announcements start from ten streams of their own, so that the
# ones still readable change those few rather than grow the table.
HOSTILE_SAP_FIRST = 59990  # sap_packet's groups stay valid below 60000

HOSTILE_TARGETS = [
    ("sap", *rig.SAP_ANNOUNCE, lambda: commands.sap_packet(HOSTILE_SAP_FIRST + random.randrange(10), "Hostile")),
    ("ptp-event", "224.0.1.129", 319, lambda: ptp_announce(random.randrange(65536))),
    ("ptp-general", "224.0.1.129", 320, lambda: ptp_announce(random.randrange(65536))),
    ("mdns", "224.0.0.251", 5353, lambda: random.choice((dns_answer(), dns_loop()))),
    ("livewire-adv", "239.192.255.3", 4001, lambda: livewire_advert(random.choice((0, 1, 120)))),
    ("livewire-req", "239.192.255.3", 4000, lambda: livewire_advert(random.choice((0, 1)))),
    ("livewire-clock", "239.192.255.2", 7000, lambda: bytes(random.randrange(256) for _ in range(36))),
]


class Hostile:
    def __init__(self, stop):
        self.stop = stop
        self.tx = rig.multicast_sender(PEER)
        self.sent = {name: 0 for name, *_ in HOSTILE_TARGETS}

    def run(self):
        gap = 1.0 / HOSTILE_PER_S
        while not self.stop.wait(gap):
            name, group, port, valid = random.choice(HOSTILE_TARGETS)
            try:
                self.tx.sendto(rig.damaged(valid()), (group, port))
                self.sent[name] += 1
            except OSError:
                pass


class Senders:
    """Two ffmpeg SAP+RTP senders, one of them killed and replaced every
    45 s, in turn with SIGKILL (the stream ages out) and SIGTERM (ffmpeg
    sends a deletion)."""

    PORTS = (5006, 5008)

    def __init__(self, peers, stop):
        self.peers, self.stop = peers, stop
        self.procs = [peers.start_sap_sender(f"Soak Sender {p}-0", "pcm_s16be", p) for p in self.PORTS]
        self.kills = 0

    def run(self):
        while not self.stop.wait(45):
            k = self.kills % len(self.PORTS)
            proc = self.procs[k]
            proc.send_signal(signal.SIGKILL if self.kills % 2 == 0 else signal.SIGTERM)
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
            self.peers.procs.remove(proc)
            self.kills += 1
            self.procs[k] = self.peers.start_sap_sender(f"Soak Sender {self.PORTS[k]}-{self.kills}", "pcm_s16be",
                                                        self.PORTS[k])


# --- the page --------------------------------------------------------------------

# Keeps only the latest "monitor:levels" and a count, so that the page holds
# no more than its own state.
LEVELS_HOOK = r"""
if (!window.__soak) {
  window.__soak = {levels: null, n: 0};
  const prev = window.__survane_event;
  window.__survane_event = (name, p) => {
    if (name === 'monitor:levels') { window.__soak.levels = p; window.__soak.n++; }
    if (prev) prev(name, p);
  };
}
return window.__soak;
"""


def recent_samples(total_s):
    """How many of the latest samples give a figure's current floor."""
    return max(1, min(RECENT_S, (total_s - warmup_s(total_s)) // 2) // SAMPLE_S)


def floor(rows, key, proc):
    vals = [r[f"{proc}_{key}"] for r in rows if r[f"{proc}_{key}"] is not None]
    return min(vals) if vals else None


def baseline_rows(rows, warm_s):
    """The warm-up's second half: discovery and the page have settled."""
    return [r for r in rows if warm_s / 2 < r["t_s"] <= warm_s]


COLUMNS = ["t_s"] + [f"{p}_{k}" for p in ("app", "web") for k in FIGURES] + [
    "answer_ms", "aes67_streams", "levels_msgs", "level_l", "hostile_sent", "sap_announced"]


def soak(env, peers, args):
    total_s = int(args.minutes * 60)
    warm_s = warmup_s(total_s)
    window = recent_samples(total_s)
    drv = rig.WebDriver(env)
    stop = threading.Event()
    threads = []
    rows = []
    csv_path = os.path.join(env.artifacts, "soak-samples.csv")
    out = open(csv_path, "w", newline="")
    writer = csv.DictWriter(out, COLUMNS)
    writer.writeheader()
    failure = None
    grown = {}  # (figure, process) -> the first sample past its bound
    try:
        tone = peers.start_sap_sender(TONE)
        senders = Senders(peers, stop)
        if os.path.exists("/usr/sbin/ptp4l"):
            peers.start_ptp4l()
        drv.session(args.app)
        rig.wait_until(lambda: rig.frame_ready(drv), 30, 0.1, "the frame")
        # The shortest re-announce timeout the page offers (2 minutes), so that
        # silenced senders leave the table within the warm-up of a long run.
        check(drv.invoke("set_reannounce_timeout", {"secs": 120}) == {"ok": None}, "set_reannounce_timeout")
        # The page starts discovery itself; play the tone once it is listed.
        stream = rig.wait_until(lambda: commands.stream_named(
            drv.invoke("list_streams", {"protocol": "aes67"}).get("ok"), TONE), 30, 0.5, f"the stream {TONE!r}")
        got = drv.invoke("start_monitor", {"streamId": stream["id"], "left": 0, "right": 1})
        check(got == {"ok": None}, f"start_monitor: {got}")
        drv.js(LEVELS_HOOK)

        app_pid = rig.wait_until(lambda: drv.app_pids(args.app), 10, 0.1, "the application process")[0]
        web_pid = rig.wait_until(lambda: [p for p in descendants(app_pid) if exe_name(p) == "WebKitWebProcess"],
                                 10, 0.1, "the web process")[0]
        meters = {"app": Meter(app_pid), "web": Meter(web_pid)}
        log(f"  application {app_pid}, web process {web_pid}; {total_s} s, warm-up {warm_s} s, "
            f"a sample every {SAMPLE_S} s")

        churn = SapChurn(stop)
        hostile = Hostile(stop)
        for fn in (churn.run, hostile.run, senders.run):
            t = threading.Thread(target=fn, daemon=True)
            t.start()
            threads.append(t)

        t0, started = time.monotonic(), uptime()
        last_levels = -1
        for m in meters.values():
            m.sample()  # the first look only starts the CPU count
        while True:
            due = t0 + (len(rows) + 1) * SAMPLE_S
            time.sleep(max(0.0, due - time.monotonic()))
            t = round(time.monotonic() - t0)
            for name, m in meters.items():
                check(m.alive(), f"the {name} process ({m.pid}) ended{kernel_word(started)}; below the "
                      f"application now: {[(p, exe_name(p)) for p in descendants(app_pid)]}")
            row = {"t_s": t}
            for name, m in meters.items():
                for k, v in m.sample().items():
                    row[f"{name}_{k}"] = None if v is None else round(v, 1) if k == "cpu_pct" else v
            a0 = time.monotonic()
            try:
                answer = drv.invoke("app_version")
            except (rig.Failure, OSError) as e:
                answer = {"err": str(e)}
            row["answer_ms"] = round((time.monotonic() - a0) * 1000, 1)
            check(answer == {"ok": "35.1027"}, f"the window stopped answering at {t} s: {answer}")
            row["aes67_streams"] = len(drv.invoke("list_streams", {"protocol": "aes67"}).get("ok") or [])
            soak_state = drv.js(LEVELS_HOOK)
            levels = soak_state.get("levels") or {}
            row["levels_msgs"] = soak_state.get("n", 0)
            row["level_l"] = round(levels.get("l", 0.0), 4) if isinstance(levels, dict) else None
            row["hostile_sent"] = sum(hostile.sent.values())
            row["sap_announced"] = churn.stats["announced"]
            rows.append(row)
            writer.writerow(row)
            out.flush()
            log("  " + " ".join(f"{k}={row[k]}" for k in COLUMNS))
            check(row["levels_msgs"] > last_levels and (row["level_l"] or 0) > 0.01,
                  f"the monitor stopped metering at {t} s: {soak_state}")
            last_levels = row["levels_msgs"]
            recent = [r for r in rows[-window:] if r["t_s"] > warm_s]
            if len(recent) == window:
                base_rows = baseline_rows(rows, warm_s)
                for (key, proc), bound in BOUNDS.items():
                    base, now = floor(base_rows, key, proc), floor(recent, key, proc)
                    if base is not None and now is not None and now - base > bound and (key, proc) not in grown:
                        # The run goes on, so that a long one still gives its figures.
                        grown[(key, proc)] = f"the {proc} {key} floor grew from {base} to {now} by {t} s " \
                                             f"(bound +{bound})"
                        log("  " + grown[(key, proc)])
                for (key, proc), ceiling in CEILINGS.items():
                    vals = [r[f"{proc}_{key}"] for r in recent if r[f"{proc}_{key}"] is not None]
                    now = statistics.median(vals) if vals else None
                    if now is not None and now > ceiling and (key, proc) not in grown:
                        grown[(key, proc)] = f"the {proc} {key} median rose to {now} by {t} s (ceiling {ceiling})"
                        log("  " + grown[(key, proc)])
            if t >= total_s:
                break
        check(tone.poll() is None, "the played sender ran throughout")
        check(not grown, "; ".join(grown.values()))
        log(f"  SAP churn {churn.stats}; senders killed {senders.kills}; hostile datagrams {hostile.sent}")
    except Exception as e:
        failure = e
    finally:
        stop.set()
        for t in threads:
            t.join(5)
        out.close()
        drv.close()
    summary(env, rows, warm_s, failure)
    if failure is not None:
        raise failure


def summary(env, rows, warm_s, failure):
    """The figures at the warm-up's end, at 5, 30 and 60 minutes (the
    nearest sample), the largest, and the last."""
    lines = [f"soak: {len(rows)} samples, warm-up {warm_s} s, "
             + ("passed" if failure is None else f"failed: {failure}")]
    if rows:
        marks = [("warm-up", warm_s), ("5 min", 300), ("30 min", 1800), ("60 min", 3600)]
        picks = [(label, min(rows, key=lambda r: abs(r["t_s"] - at))) for label, at in marks
                 if at <= rows[-1]["t_s"] + SAMPLE_S]
        picks.append(("last", rows[-1]))
        base_rows = baseline_rows(rows, warm_s)
        for proc in ("app", "web"):
            lines.append(f"{proc}:")
            if base_rows:
                lines.append("  baseline (lowest of the warm-up's second half): " + ", ".join(
                    f"{k} {floor(base_rows, k, proc)}" for k in FIGURES))
                n = recent_samples(rows[-1]["t_s"])
                lines.append(f"  lowest of the last {n * SAMPLE_S} s: " + ", ".join(
                    f"{k} {floor(rows[-n:], k, proc)}" for k in FIGURES))
            for label, r in picks:
                lines.append(f"  {label:8} t={r['t_s']:5}s  rss {r[f'{proc}_rss_kib'] / KiB:7.1f} MiB  "
                             f"threads {r[f'{proc}_threads']:3}  fds {r[f'{proc}_fds']:4}  "
                             f"cpu {r[f'{proc}_cpu_pct'] if r[f'{proc}_cpu_pct'] is not None else '-':>5} %")
            peak = max(r[f"{proc}_rss_kib"] for r in rows)
            lines.append(f"  largest rss {peak / KiB:.1f} MiB, threads {max(r[f'{proc}_threads'] for r in rows)}, "
                         f"fds {max(r[f'{proc}_fds'] for r in rows)}")
        lines.append("bounds on the growth of the floor: " + ", ".join(
            f"{p} {k} +{b // KiB if k == 'rss_kib' else b}{' MiB' if k == 'rss_kib' else ''}"
            for (k, p), b in BOUNDS.items()) + "; ceilings of the median: " + ", ".join(
            f"{p} {k} {c}" for (k, p), c in CEILINGS.items()))
    text = "\n".join(lines) + "\n"
    with open(os.path.join(env.artifacts, "soak-summary.txt"), "w") as f:
        f.write(text)
    log(text)


def inner(args):
    args.probe = args.app
    rig.private_tmp(args, args.keep_tmp, ("app", "probe", "artifacts", "fake_dante"))
    commands.SOURCE_ROOT = rig.under_keep(commands.SOURCE_ROOT, args.keep_tmp)
    tmp = os.path.join("/tmp", "survane-soak-peers")
    os.makedirs(tmp, exist_ok=True)
    peers = commands.Peers(tmp)
    env = commands.CmdEnv(args.artifacts, peers.bin, {**peers.start_pulse(), "TMPDIR": tmp})
    t0 = time.monotonic()
    try:
        peers.start_fake_dante(args.fake_dante)
        peers.start_rtsp_and_zeroconf()
        env.start_xvfb()
        soak(env, peers, args)
        log(f"PASS soak ({time.monotonic() - t0:.1f} s)")
        return 0
    except Exception as e:
        log(f"FAIL soak: {e}")
        rig.dump_logs(env)
        return 1
    finally:
        peers.close()
        env.close()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--app", required=True)
    p.add_argument("--fake-dante", required=True)
    p.add_argument("--artifacts", required=True)
    p.add_argument("--minutes", type=float, required=True)
    p.add_argument("--inner", action="store_true")
    p.add_argument("--keep-tmp", default="")
    args = p.parse_args()
    for name in ("app", "fake_dante", "artifacts"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    if args.inner:
        sys.exit(inner(args))
    forward = ["--app", args.app, "--fake-dante", args.fake_dante, "--artifacts", args.artifacts,
               "--minutes", str(args.minutes)]
    sys.exit(rig.in_private_namespace(__file__, "soak", "the soak", forward, link_setup,
                                      tools=("ip", "Xvfb", "WebKitWebDriver", "ffmpeg", "pulseaudio")))


if __name__ == "__main__":
    main()
