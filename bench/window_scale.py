#!/usr/bin/python3
"""A plant of 4000 streams in the real window, run on demand: each build of
the application runs under WebKitWebDriver and Xvfb inside a private network
namespace of its own (the window rig's, tests/window/rig.py), with the window
open on Transmitters, and SAP senders on the peer end of the namespace's veth
pair. Several builds can be measured in one run, side by side: each
LABEL=EXECUTABLE runs at the same time in its own namespace.

  /usr/bin/python3 bench/window_scale.py [--minutes M] [--only fill,latency,steady,delivery]
      [--situations idle,churn,playing,both] [--out FILE] LABEL=EXECUTABLE...

Figures, per build, for the application process and its web process:
  fill      4000 streams announced within 10 s (then every 30 s, as SAP
            senders do): the time from the last first announcement until the
            Transmitters tab counts 4000; CPU seconds meanwhile; peak resident
            memory and the memory 60 s after; the web process's memory
            before the fill
  latency   one rename at 4000 streams, from the packet to the first frame
            whose list shows the new name (a requestAnimationFrame loop in
            the page); median and worst of 10
  steady    idle; 400 streams refreshed every 30 s, one renamed every 2 s,
            one deleted (and another announced) every 10 s; one stream
            playing (ffmpeg RTP and SAP, a PulseAudio null sink as output)
            with nothing else changing; both. CPU in cores and resident
            memory at the start and the end of --minutes each (5 by
            default), and memory each minute
  delivery  bench/webview_delivery (the ways of handing a 4000-stream table
            to a page) when the executable's build folder holds it

Exit codes: 0 done, 1 failed, 77 skipped (not root, or a tool missing).
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import threading
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "window"))
import rig  # noqa: E402  (namespaces, Xvfb, the WebDriver client)
from rig import check, log  # noqa: E402
NIC = ("nic0", "10.83.0.1")
PEER = "10.83.0.2"
PLAY_GROUP = "239.69.83.10"
PLAY_TITLE = "Bench Playing L24"


# --- outside ---------------------------------------------------------------

TOOLS = ("ip", "Xvfb", "WebKitWebDriver", "ffmpeg", "pulseaudio")


def outer(args):
    """Runs every build at the same time, each in a namespace of its own, and
    prints their figures side by side."""
    return rig.builds_side_by_side(__file__, args.builds, args.out,
                                   ["--minutes", str(args.minutes), "--only", args.only,
                                    "--situations", args.situations], report)


def fmt_mb(kb):
    return "-" if kb is None else f"{kb / 1024:.0f} MB"


def report(results):
    labels = list(results)
    rows = []

    def row(name, fn):
        vals = []
        for label in labels:
            try:
                vals.append(fn(results[label]))
            except (KeyError, TypeError, ValueError, IndexError, statistics.StatisticsError):
                vals.append("-")
        rows.append((name, vals))

    row("fill: all 4000 listed after the last announcement", lambda r: f"{r['fill']['listed_after_s']:.2f} s")
    row("fill: CPU s until listed (application / web)",
        lambda r: f"{r['fill']['cpu_app']:.2f} / {r['fill']['cpu_web']:.2f}")
    row("fill: CPU s of the 10 s of announcements (application / web)",
        lambda r: f"{r['fill']['cpu10_app']:.2f} / {r['fill']['cpu10_web']:.2f}")
    row("fill: web resident before / peak / 60 s after",
        lambda r: f"{fmt_mb(r['fill']['rss_before_web'])} / {fmt_mb(r['fill']['peak_web'])} / "
                  f"{fmt_mb(r['fill']['rss60_web'])}")
    row("fill: application resident peak / 60 s after",
        lambda r: f"{fmt_mb(r['fill']['peak_app'])} / {fmt_mb(r['fill']['rss60_app'])}")
    row("fill: \"ip:streams\" events the page got", lambda r: str(r["fill"]["events"]))
    row("latency: rename at 4000, painted, median / worst of 10",
        lambda r: f"{statistics.median(r['latency']):.0f} / {max(r['latency']):.0f} ms")
    row("latency: the event reached the page, median / worst",
        lambda r: f"{statistics.median(r['latency_arrived']):.0f} / {max(r['latency_arrived']):.0f} ms")
    for sit in ("idle", "churn", "playing", "both"):
        row(f"steady {sit}: cores (application / web)",
            lambda r, s=sit: f"{r['steady'][s]['cores_app']:.3f} / {r['steady'][s]['cores_web']:.3f}")
        row(f"steady {sit}: web resident start / end",
            lambda r, s=sit: f"{fmt_mb(r['steady'][s]['rss_start_web'])} / {fmt_mb(r['steady'][s]['rss_end_web'])}")
        row(f"steady {sit}: application resident start / end",
            lambda r, s=sit: f"{fmt_mb(r['steady'][s]['rss_start_app'])} / {fmt_mb(r['steady'][s]['rss_end_app'])}")
    row("delivery (webview_delivery)", lambda r: r["delivery"].replace("\n", " | "))
    width = max(len(n) for n, _ in rows)
    colw = [max([len(label)] + [len(v[i]) for _, v in rows]) for i, label in enumerate(labels)]
    out = [" " * width + "  " + "  ".join(label.ljust(colw[i]) for i, label in enumerate(labels))]
    for name, vals in rows:
        if all(v == "-" for v in vals):
            continue
        out.append(name.ljust(width) + "  " + "  ".join(v.ljust(colw[i]) for i, v in enumerate(vals)))
    return "\n".join(out)


# --- inside: processes -----------------------------------------------------

TICK = os.sysconf("SC_CLK_TCK")


def cpu(pid):
    f = rig.proc_stat(pid)
    return (int(f[11]) + int(f[12])) / TICK


def mem(pid, key="VmRSS"):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return None


class Procs:
    def __init__(self, drv, binary):
        pids = rig.wait_until(lambda: drv.app_pids(binary), 10, 0.1, "the application process")
        self.app = pids[0]
        self.web = rig.wait_until(lambda: rig.web_process(self.app), 10, 0.1, "the web process")

    def cpu(self):
        return cpu(self.app), cpu(self.web)

    def rss(self):
        return mem(self.app), mem(self.web)


# --- inside: senders -------------------------------------------------------

def sap_packet(i, name, deletion=False):
    """A SAP announcement (or deletion) of one L24 stream of a typical AES67
    sender; message id hash i + 1."""
    sdp = (f"v=0\r\no=- {i} 1 IN IP4 {PEER}\r\ns={name}\r\n"
           f"c=IN IP4 239.71.{i // 250}.{i % 250 + 1}/32\r\nt=0 0\r\na=clock-domain:PTPv2 0\r\n"
           "m=audio 5004 RTP/AVP 96\r\ni=Channels 1-2\r\na=rtpmap:96 L24/48000/2\r\na=recvonly\r\na=ptime:1\r\n"
           "a=ts-refclk:ptp=IEEE1588-2008:00-1D-C1-FF-FE-12-34-56:0\r\na=mediaclk:direct=0\r\n")
    return rig.sap_packet(PEER, (i + 1) & 0xFFFF, sdp, deletion)


class Plant:
    """SAP senders on the peer end: each stream announced every `period`
    seconds, spread evenly; names and the set of streams can change."""

    def __init__(self):
        self.tx = rig.multicast_sender(PEER, loop=False)
        self.lock = threading.Lock()
        self.names = {}
        self.stop_flag = threading.Event()
        self.thread = None

    def send(self, i, deletion=False):
        with self.lock:
            name = self.names.get(i, f"Stream {i:04d}")
        self.tx.sendto(sap_packet(i, name, deletion), rig.SAP_ANNOUNCE)

    def rename(self, i, name):
        with self.lock:
            self.names[i] = name
        self.send(i)

    def delete(self, i):
        with self.lock:
            self.names.pop(i, None)
        self.send(i, deletion=True)

    def run(self, ids, first_pass, period, on_first_pass_done=None):
        """Announces `ids` once over `first_pass` seconds, then each every
        `period` seconds, until stop(). `ids` is a list the caller may
        change (under self.lock)."""
        def loop():
            t0 = time.monotonic()
            with self.lock:
                n = len(ids)
            for k in range(n):
                at = t0 + first_pass * k / n
                while time.monotonic() < at:
                    time.sleep(min(0.005, max(0.0, at - time.monotonic())))
                with self.lock:
                    i = ids[k]
                self.send(i)
            if on_first_pass_done:
                on_first_pass_done(time.monotonic())
            k = 0
            while not self.stop_flag.is_set():
                with self.lock:
                    n = len(ids)
                    i = ids[k % n] if n else None
                if i is not None:
                    self.send(i)
                k += 1
                self.stop_flag.wait(period / max(1, n))
        self.thread = threading.Thread(target=loop, daemon=True)
        self.thread.start()

    def stop(self):
        self.stop_flag.set()
        if self.thread:
            self.thread.join(5)
        self.thread = None
        self.stop_flag = threading.Event()


def start_player_sender(tmp):
    """ffmpeg announcing one L24 stream by SAP and sending its RTP."""
    return rig.ffmpeg_sap_sender(os.path.join(tmp, "ffmpeg.log"), PLAY_GROUP, PLAY_TITLE)


# --- inside: the window ----------------------------------------------------

class BenchEnv(rig.Env):
    def __init__(self, artifacts, extra):
        super().__init__(artifacts)
        self.extra = extra

    def child_env(self):
        env = super().child_env()
        env.update(self.extra)
        return env


PAGE_HOOKS = r"""
if (!window.__bench) {
  window.__bench = {streams: 0, levels: 0, found: {}, arrived: {}, watched: null};
  const prev = window.__survane_event;
  window.__survane_event = (name, p) => {
    if (name === 'ip:streams') {
      window.__bench.streams++;
      const w = window.__bench.watched;
      if (w && !window.__bench.arrived[w] && p.some(s => s.name === w)) window.__bench.arrived[w] = Date.now();
    } else if (name === 'monitor:levels') window.__bench.levels++;
    return prev(name, p);
  };
  // Notes the time of the first frame whose list shows `name`, and of the
  // event that brought it.
  window.__watch = (name) => {
    window.__bench.watched = name;
    const look = () => {
      const rows = document.querySelectorAll('.view-transmitters .stream-row .row-name');
      for (const r of rows) if (r.textContent === name) { window.__bench.found[name] = Date.now(); return; }
      requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  };
}
return true;
"""

COUNT = "return document.querySelector('.view-transmitters .filter-tab[data-group=\"sap\"] .badge.count')?.textContent ?? ''"


def open_window(env, binary):
    drv = rig.WebDriver(env)
    rig.open_page(drv, binary, "the frame", splash_s=15, older=True)
    drv.js("document.getElementById('tab-transmitters')?.click();")
    drv.invoke("show_main_window")
    rig.wait_until(lambda: drv.js("return !!document.querySelector('.view-transmitters .stream-list')"), 10, 0.05,
                   "the Transmitters view")
    drv.js(PAGE_HOOKS)
    return drv


def listed(drv):
    try:
        return int(drv.js(COUNT) or 0)
    except (rig.Failure, ValueError, OSError):
        return -1


def case_fill(env, args, out):
    drv = open_window(env, args.app)
    plant = Plant()
    try:
        procs = Procs(drv, args.app)
        time.sleep(3)  # start-up settles
        rss_before = procs.rss()
        ids = list(range(4000))
        marks = {}
        c0 = procs.cpu()
        t0 = time.monotonic()
        plant.run(ids, 9.5, 30.0, lambda t: marks.setdefault("last", (t, procs.cpu())))
        peak = [0, 0]
        n = 0
        while True:
            for k, v in enumerate(procs.rss()):
                peak[k] = max(peak[k], v or 0)
            n = listed(drv)
            if n >= 4000:
                break
            check(time.monotonic() - t0 < 600, f"4000 listed within 10 minutes (last count {n})")
            time.sleep(0.1)
        t_listed = time.monotonic()
        c1 = procs.cpu()
        last_t, c10 = marks["last"]
        events = drv.js("return window.__bench.streams")
        log(f"  {args.label}: 4000 listed {t_listed - last_t:.2f} s after the last announcement")
        hwm = (mem(procs.app, "VmHWM"), mem(procs.web, "VmHWM"))
        # 60 s later, nothing changing but the senders' refreshes.
        end = time.monotonic() + 60
        while time.monotonic() < end:
            for k, v in enumerate(procs.rss()):
                peak[k] = max(peak[k], v or 0)
            time.sleep(0.5)
        rss60 = procs.rss()
        out["fill"] = {
            "listed_after_s": t_listed - last_t, "cpu_app": c1[0] - c0[0], "cpu_web": c1[1] - c0[1],
            "cpu10_app": c10[0] - c0[0], "cpu10_web": c10[1] - c0[1],
            "peak_app": max(peak[0], hwm[0] or 0), "peak_web": max(peak[1], hwm[1] or 0),
            "rss_before_app": rss_before[0], "rss_before_web": rss_before[1],
            "rss60_app": rss60[0], "rss60_web": rss60[1], "events": events,
        }
        write(args, out)
        if "latency" in args.only:
            lat, arrived = [], []
            for k in range(10):
                i = (k * 397 + 11) % 4000
                name = f"AAA Renamed {k:02d}"
                drv.js("window.__watch(arguments[0]); return true;", name)
                time.sleep(0.2)
                sent = time.time()
                plant.rename(i, name)
                got = rig.wait_until(lambda: drv.js("return window.__bench.found[arguments[0]] || 0", name), 30, 0.02,
                                     f"the renamed stream {name!r} in the list")
                lat.append(got - sent * 1000)
                arrived.append(drv.js("return window.__bench.arrived[arguments[0]] || 0", name) - sent * 1000)
                time.sleep(1.0)
            log(f"  {args.label}: rename at 4000 painted after {sorted(lat)} ms, arrived after {sorted(arrived)} ms")
            out["latency"] = lat
            out["latency_arrived"] = arrived
            write(args, out)
    finally:
        plant.stop()
        drv.close()


def case_steady(env, args, out):
    situations = [s for s in args.situations.split(",") if s]
    out.setdefault("steady", {})
    for sit in situations:
        pulse = player = None
        extra = {}
        if sit in ("playing", "both"):
            pulse, extra = rig.start_pulse(env.tmp, "survane_bench")
            player = start_player_sender(env.tmp)
        env.extra = extra
        drv = open_window(env, args.app)
        plant = Plant()
        try:
            procs = Procs(drv, args.app)
            churn = sit in ("churn", "both")
            ids = list(range(400))
            stop = threading.Event()
            if churn:
                plant.run(ids, 5.0, 30.0)
                rig.wait_until(lambda: listed(drv) >= 400, 60, 0.2, "400 streams listed")

                def churner():
                    tick, next_id = 0, 400
                    while not stop.wait(2.0):
                        tick += 1
                        with plant.lock:
                            i = ids[(tick * 37) % len(ids)]
                        plant.rename(i, f"Stream {i:04d} r{tick}")
                        if tick % 5 == 0:
                            with plant.lock:
                                gone = ids.pop((tick * 13) % len(ids))
                                ids.append(next_id)
                            plant.delete(gone)
                            plant.send(next_id)
                            next_id += 1
                threading.Thread(target=churner, daemon=True).start()
            if player:
                rig.wait_until(lambda: drv.js(
                    "return [...document.querySelectorAll('.view-transmitters .stream-row')]"
                    ".some(r => r.querySelector('.row-name')?.textContent === arguments[0])", PLAY_TITLE),
                    30, 0.2, "the playing stream's row")
                # Filter to it so that the row is in view whatever the churn does.
                drv.js("const row = [...document.querySelectorAll('.view-transmitters .stream-row')]"
                       ".find(r => r.querySelector('.row-name')?.textContent === arguments[0]);"
                       "row.dispatchEvent(new MouseEvent('click', {bubbles: true}));"
                       "row.dispatchEvent(new MouseEvent('dblclick', {bubbles: true})); return true;", PLAY_TITLE)
                rig.wait_until(lambda: drv.js("return window.__bench.levels") > 20, 20, 0.2, "levels in the page")
            time.sleep(10)  # settle
            c0, w0 = procs.cpu(), time.monotonic()
            r0 = procs.rss()
            samples = [r0]
            end = w0 + args.minutes * 60
            while time.monotonic() < end:
                time.sleep(min(60, max(0.0, end - time.monotonic())))
                samples.append(procs.rss())
            c1, w1 = procs.cpu(), time.monotonic()
            r1 = procs.rss()
            stop.set()
            levels = drv.js("return window.__bench.levels")
            events = drv.js("return window.__bench.streams")
            if player:
                check(levels > 20, f"the stream played throughout ({levels} level messages)")
            out["steady"][sit] = {
                "cores_app": (c1[0] - c0[0]) / (w1 - w0), "cores_web": (c1[1] - c0[1]) / (w1 - w0),
                "rss_start_app": r0[0], "rss_end_app": r1[0], "rss_start_web": r0[1], "rss_end_web": r1[1],
                "rss_minutes": samples, "levels": levels, "events": events,
            }
            log(f"  {args.label} {sit}: {out['steady'][sit]}")
            write(args, out)
        finally:
            plant.stop()
            drv.close()
            for p in (player, pulse):
                if p is not None and p.poll() is None:
                    p.kill()
                    p.wait()


def case_delivery(env, args, out):
    exe = os.path.join(os.path.dirname(os.path.dirname(args.app)), "bench", "webview_delivery")
    if not os.path.exists(exe):
        out["delivery"] = "not built"
        return
    r = subprocess.run([exe, "--count", "20"], env=env.child_env(), capture_output=True, text=True, timeout=600)
    out["delivery"] = r.stdout.strip()
    log(r.stdout)
    write(args, out)


def write(args, out):
    with open(args.result, "w") as f:
        json.dump(out, f, indent=1)


def inner(args):
    rig.private_tmp(args, args.keep_tmp, paths=("app", "result"))
    env = BenchEnv(os.path.join(os.path.dirname(args.result)), {})
    out = {"label": args.label}
    try:
        env.start_xvfb()
        only = args.only.split(",")
        for name, case in (("fill", case_fill), ("steady", case_steady), ("delivery", case_delivery)):
            if name in only or (name == "fill" and "latency" in only):
                try:
                    case(env, args, out)
                except Exception as e:  # one case's failure must not hide the others
                    log(f"FAIL {args.label} {name}: {e}")
                    traceback.print_exc()
                    rig.dump_logs(env)
                    out.setdefault("failed", []).append(name)
                    write(args, out)
    finally:
        env.close()
        write(args, out)
    return 1 if out.get("failed") else 0


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--minutes", type=float, default=5)
    p.add_argument("--only", default="fill,latency,steady")
    p.add_argument("--situations", default="idle,churn,playing,both")
    p.add_argument("--out", default=os.path.join(os.getcwd(), "bench-window-scale.txt"))
    p.add_argument("--inner", action="store_true")
    p.add_argument("--one", action="store_true")
    p.add_argument("--keep-tmp", default="")
    p.add_argument("--app")
    p.add_argument("--label")
    p.add_argument("--result")
    p.add_argument("builds", nargs="*")
    args = p.parse_args()
    if args.inner:
        sys.exit(inner(args))
    if args.one:
        forward = ["--app", args.app, "--label", args.label, "--result", args.result, "--minutes", str(args.minutes),
                   "--only", args.only, "--situations", args.situations]
        sys.exit(rig.in_private_namespace(__file__, "bench", "the window benchmarks", forward,
                                          rig.peer_setup(NIC, (PEER,)), tools=TOOLS))
    skip = rig.cannot_run("the window benchmarks", TOOLS)
    if skip is not None:
        sys.exit(skip)
    check(args.builds, "give at least one LABEL=EXECUTABLE")
    args.out = os.path.abspath(args.out)
    sys.exit(outer(args))


if __name__ == "__main__":
    main()
