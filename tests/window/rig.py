#!/usr/bin/python3
"""Window tests of the real executable under Xvfb.

Every run of the application happens inside a private network namespace
that this script creates (unique name per run) and removes afterwards, with
a /tmp of its own (the single-instance socket lives there); the
namespace holds only lo and a veth pair of its own, so nothing reaches the
machine's own network. Xvfb, WebKitWebDriver and this script's WebDriver
client run inside the same namespace and talk over its loopback.

Cases:
  startup        process start -> window shown (xwininfo), three runs
  single         a second launch exits 0 and leaves one window; the state
                 file is written on exit
  instances      another user's instance running first takes nothing from
                 this user, whose second launch still hands over; a launch
                 in another network namespace runs an instance of its own
  forward        a second launch brings the running instance's hidden
                 window up
  restore        saved size and position come back; too small a size is
                 raised to the minimum
  frame          WebKitWebDriver: the page loads from the embedded assets,
                 calls show_main_window, the frame is present; the bridge
                 answers and rejects; foreign navigation is refused;
                 screenshots in two themes (dark, light); closing the view
                 ends the application
  keys           Ctrl+Q and Ctrl+W end the application
  events         events from another thread reach window.__survane_event;
                 frames of other origins never run; a dropped reply
                 rejects instead of hanging
  nodisplay      without a display the process ends with code 101
  guard          without show_main_window the process ends with code 5 and
                 the guard's message (short delay of the test variant); a
                 window saved full screen stays hidden meanwhile

Exit codes: 0 all passed, 1 a case failed, 77 skipped (not root, or a tool
missing).
"""
import argparse
import base64
import contextlib
import ctypes
import json
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.error
import urllib.request

SKIP = 77
TITLE = "Sonavel Survane"
NIC = ("nic0", "10.78.0.1")


def log(msg):
    print(msg, flush=True)


# --- outside: the namespace ------------------------------------------------

def cannot_run(what, tools):
    """SKIP, after saying why, when this run lacks root (to create a private
    network namespace) or one of `tools`; None when all is there."""
    if os.geteuid() != 0:
        log(f"SKIP: {what}: root is needed to create a private network namespace")
        return SKIP
    for tool in tools:
        if shutil.which(tool) is None:
            log(f"SKIP: {tool} not found (scripts/install-deps.sh installs it)")
            return SKIP
    return None


def remove_namespace(ns):
    """Ends everything still alive in `ns`, all of it started by this run,
    then removes the namespace."""
    for pid in subprocess.run(["ip", "netns", "pids", ns], capture_output=True, text=True).stdout.split():
        try:
            if int(pid) != os.getpid():
                os.kill(int(pid), signal.SIGKILL)
        except (ProcessLookupError, ValueError):
            pass
    subprocess.run(["ip", "netns", "del", ns])


# Namespace names: "survane-{tag}-{pid}.{start}-{8 hex digits}", after the
# process that made them; the older "survane-{tag}-{pid}-{hex}" has no
# start time. Scripts that add a second namespace name it after the first
# with a suffix ("-web").
NAMESPACE_NAME = re.compile(r"^survane-[a-z0-9]+-(\d+)(?:\.(\d+))?-[0-9a-f]{8}(?:-[a-z]+)?$")

# The clean-up of a run whose outer process ends without its own (a signal,
# a CTest time-out): it waits for the end of its standard input, a pipe
# whose only writer is the outer process, then ends everything in the
# namespace and removes it and its keep folder. The keep folder is only
# ever removed empty: inside the run it carries a bind mount of /tmp.
GUARD = """cat >/dev/null
for p in $(ip netns pids "$1" 2>/dev/null); do kill -KILL "$p" 2>/dev/null; done
ip netns del "$1" 2>/dev/null
rmdir -- "$2" 2>/dev/null
"""


def start_time(pid):
    """The start time of `pid` in clock ticks since boot, None when there
    is no such process."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return None
    return stat[stat.rindex(")") + 2:].split()[19]


def owner_gone(ns):
    """True when `ns` is a name of ours whose owner no longer runs (its pid
    is gone or belongs to a later process)."""
    m = NAMESPACE_NAME.match(ns)
    if m is None:
        return False
    pid, start = m.group(1), m.group(2)
    now = start_time(pid)
    return now is None if start is None else now != start


def remove_leftovers():
    """Removes the namespaces, with what runs inside them, and the keep
    folders of earlier runs whose owner died before its clean-up ran."""
    listed = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout.split("\n")
    for ns in (line.split()[0] for line in listed if line.strip()):
        if owner_gone(ns):
            log(f"removing {ns}, left by a run that was killed")
            remove_namespace(ns)
            try:
                os.rmdir(f"/run/{ns}")
            except OSError:
                pass


def start_guard(ns, keep):
    """Starts the clean-up guard of `ns` in a session of its own, outside
    this process tree ("setsid -f" forks), so that a kill of the tree
    misses it. Returns the write end of its input: closing it, or the end
    of this process, sets it going."""
    guard = subprocess.Popen(["setsid", "-f", "/bin/sh", "-c", GUARD, "survane-guard", ns, keep],
                             stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    guard.wait()
    return guard.stdin


def builds_side_by_side(script, builds, out, forward, report):
    """For every LABEL=EXECUTABLE of `builds`, runs `script --one --app EXE
    --label LABEL --result OUT.LABEL.json *forward` with /usr/bin/python3, all
    at the same time; then prints report({label: result}) and writes it to
    `out`. A build whose run wrote no result reports {}. Returns 0, 1 when a
    run failed, or SKIP when one skipped."""
    os.makedirs(os.path.dirname(out) or ".", exist_ok=True)
    procs = []
    for spec in builds:
        label, _, exe = spec.partition("=")
        check(label and exe and os.path.exists(exe), f"LABEL=EXECUTABLE, got {spec!r}")
        result = f"{out}.{label}.json"
        log(f"{label}: {exe}")
        procs.append((label, result, subprocess.Popen(
            [sys.executable, os.path.abspath(script), "--one", "--app", os.path.abspath(exe), "--label", label,
             "--result", result, *forward])))
    results, code = {}, 0
    for label, result, proc in procs:
        rc = proc.wait()
        if rc == SKIP:
            return SKIP
        if rc != 0:
            code = 1
        try:
            with open(result) as f:
                results[label] = json.load(f)
        except (OSError, ValueError):
            results[label] = {}
    text = report(results)
    print(text)
    with open(out, "w") as f:
        f.write(text + "\n")
    return code


def in_private_namespace(script, tag, what, forward, setup, tools=("ip", "Xvfb", "WebKitWebDriver")):
    """Runs `script --inner --keep-tmp KEEP *forward` with /usr/bin/python3
    inside a new private network namespace (lo up, then `setup(ns, ip)` adds
    its links), then ends what is still alive in it and removes it. Returns
    the script's exit code, or SKIP without root, a tool or a namespace.
    A guard does the same when this process is killed first, and the
    leftovers of earlier killed runs are removed before."""
    skip = cannot_run(what, tools + ("setsid",))
    if skip is not None:
        return skip
    remove_leftovers()
    ns = f"survane-{tag}-{os.getpid()}.{start_time(os.getpid())}-{random.randrange(1 << 30):08x}"
    keep = f"/run/{ns}"
    guard = start_guard(ns, keep)
    if subprocess.run(["ip", "netns", "add", ns]).returncode != 0:
        guard.close()
        log("SKIP: cannot create a network namespace")
        return SKIP
    try:
        ip = lambda *a: subprocess.run(["ip", "-n", ns, *a], check=True)
        ip("link", "set", "lo", "up")
        setup(ns, ip)
        os.makedirs(keep, exist_ok=True)
        return subprocess.run(["ip", "netns", "exec", ns, "/usr/bin/python3", os.path.abspath(script), "--inner",
                               "--keep-tmp", keep, *forward]).returncode
    finally:
        remove_namespace(ns)
        try:
            os.rmdir(keep)
        except OSError:
            pass
        guard.close()


def peer_link(ns, ip, nic, peers):
    """A namespace set-up step: a veth link `nic[0]` holding `nic[1]`/24,
    its other end "peer0" holding each address of `peers`, both up, and the
    multicast route on `nic[0]`. Both ends live in `ns`: packets that cross
    the pair carry a local source address, which the kernel drops unless
    told otherwise."""
    ip("link", "add", nic[0], "type", "veth", "peer", "name", "peer0")
    ip("addr", "add", nic[1] + "/24", "dev", nic[0])
    for addr in peers:
        ip("addr", "add", addr + "/24", "dev", "peer0")
    ip("link", "set", nic[0], "up")
    ip("link", "set", "peer0", "up")
    ip("route", "add", "224.0.0.0/4", "dev", nic[0])
    for key in (f"net.ipv4.conf.{nic[0]}.accept_local=1", "net.ipv4.conf.all.rp_filter=0",
                f"net.ipv4.conf.{nic[0]}.rp_filter=0"):
        subprocess.run(["ip", "netns", "exec", ns, "sysctl", "-q", "-w", key], check=True)


def one_link(nic):
    """A namespace set-up: one veth link `nic[0]` holding `nic[1]`/24, both
    ends inside (the kernel may lack the dummy type)."""
    def setup(ns, ip):
        ip("link", "add", nic[0], "type", "veth", "peer", "name", nic[0] + "p")
        ip("addr", "add", nic[1] + "/24", "dev", nic[0])
        ip("link", "set", nic[0], "up")
    return setup


def peer_setup(nic, peers):
    """A namespace set-up: peer_link with these addresses on the peer end."""
    return lambda ns, ip: peer_link(ns, ip, nic, peers)


def peer_namespace(ns, ip, peer_ns, nic, peers, prefix=24, mac=None):
    """A namespace set-up step: a new namespace `peer_ns` (lo up) joined to
    `ns` by a veth pair, `nic[0]` in `ns` holding `nic[1]`/`prefix` and
    "peer0" in `peer_ns` holding each address of `peers` (and the MAC `mac`
    when given), both up, each with the multicast route. Packets between
    the two cross a real link, as between two hosts. The caller removes
    `peer_ns` (remove_namespace)."""
    check(subprocess.run(["ip", "netns", "add", peer_ns]).returncode == 0, f"cannot create {peer_ns}")
    peer = lambda *a: subprocess.run(["ip", "-n", peer_ns, *a], check=True)
    peer("link", "set", "lo", "up")
    ip("link", "add", nic[0], "type", "veth", "peer", "name", "peer0", "netns", peer_ns)
    ip("addr", "add", f"{nic[1]}/{prefix}", "dev", nic[0])
    if mac:
        peer("link", "set", "peer0", "address", mac.lower())
    for addr in peers:
        peer("addr", "add", f"{addr}/{prefix}", "dev", "peer0")
    ip("link", "set", nic[0], "up")
    peer("link", "set", "peer0", "up")
    ip("route", "add", "224.0.0.0/4", "dev", nic[0])
    peer("route", "add", "224.0.0.0/4", "dev", "peer0")


CLONE_NEWNET = 0x40000000


def enter_netns(ns):
    """Moves the calling thread, and only it, into the named network
    namespace (setns(2)); sockets it opens afterwards belong there,
    whichever thread uses them later."""
    libc = ctypes.CDLL(None, use_errno=True)
    fd = os.open(f"/run/netns/{ns}", os.O_RDONLY)
    try:
        if libc.setns(fd, CLONE_NEWNET) != 0:
            err = ctypes.get_errno()
            raise OSError(err, f"setns {ns}: {os.strerror(err)}")
    finally:
        os.close(fd)


def thread_in_netns(ns, fn, *args):
    """Starts fn(*args) on a daemon thread of its own inside `ns`."""
    def body():
        enter_netns(ns)
        fn(*args)
    t = threading.Thread(target=body, daemon=True)
    t.start()
    return t


def in_netns(ns, fn, *args):
    """fn(*args) run on a thread inside `ns`: its result, or its exception
    raised here."""
    box = {}

    def body():
        try:
            box["value"] = fn(*args)
        except BaseException as e:  # handed to the caller
            box["error"] = e
    thread_in_netns(ns, body).join()
    if "error" in box:
        raise box["error"]
    return box.get("value")


def outer(args):
    forward = ["--app", args.app, "--probe", args.probe, "--artifacts", args.artifacts,
               "--guard-ms", str(args.guard_ms)]
    if args.only:
        forward += ["--only", args.only]
    return in_private_namespace(__file__, "win", "window tests", forward, one_link(NIC),
                                tools=("ip", "Xvfb", "WebKitWebDriver", "xwininfo", "xdotool"))


# --- inside: helpers -------------------------------------------------------

class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


def wait_until(fn, timeout, step=0.02, what="condition"):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        v = fn()
        if v:
            return v
        time.sleep(step)
    raise Failure(f"timed out waiting for {what}")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Env:
    def __init__(self, artifacts):
        self.tmp = tempfile.mkdtemp(prefix="survane-window-")
        self.artifacts = artifacts
        os.makedirs(artifacts, exist_ok=True)
        self.display = None
        self.xvfb = None
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(self.home)

    def start_xvfb(self):
        r, w = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=open(os.path.join(self.tmp, "xvfb.log"), "w"))
        os.close(w)
        with os.fdopen(r) as f:
            num = f.readline().strip()
        check(num.isdigit(), "Xvfb reported no display")
        self.display = ":" + num

    def child_env(self):
        env = {k: v for k, v in os.environ.items()
               if k not in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")}
        env.update({
            "DISPLAY": self.display,
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
        })
        return env

    def close(self):
        if self.xvfb:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(5)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
        shutil.rmtree(self.tmp, ignore_errors=True)


def windows(env, title=TITLE):
    """(id, viewable) of every X window with this exact title."""
    out = subprocess.run(["xwininfo", "-root", "-tree"], env=env.child_env(), capture_output=True,
                         text=True).stdout
    found = []
    needle = f'"{title}"'
    for line in out.splitlines():
        line = line.strip()
        if not line.startswith("0x") or needle not in line:
            continue
        wid = line.split()[0]
        info = subprocess.run(["xwininfo", "-id", wid], env=env.child_env(), capture_output=True,
                              text=True).stdout
        found.append((wid, "Map State: IsViewable" in info))
    return found


def viewable(env):
    return [w for w, v in windows(env) if v]


def start_app(env, binary, extra=()):
    log_path = os.path.join(env.tmp, f"app-{time.monotonic_ns()}.log")
    proc = subprocess.Popen([binary, *extra], env=env.child_env(), cwd=env.tmp,
                            stdout=open(log_path, "w"), stderr=subprocess.STDOUT)
    proc.log_path = log_path
    return proc


def output_of(proc):
    with open(proc.log_path) as f:
        return f.read()


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            return proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    return proc.returncode


def proc_stat(pid):
    """The fields of /proc/PID/stat after the command name: [0] the state,
    [1] the parent, [11] and [12] user and system ticks."""
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()


def descendants(pid):
    """Every process below `pid`, whatever sits between (WebKit may start
    its helpers through a sandbox launcher)."""
    kids = {}
    for d in os.listdir("/proc"):
        if d.isdigit():
            try:
                kids.setdefault(int(proc_stat(d)[1]), []).append(int(d))
            except (OSError, IndexError, ValueError):
                pass
    out, todo = [], [pid]
    while todo:
        for k in kids.get(todo.pop(), []):
            out.append(k)
            todo.append(k)
    return out


def web_process(app):
    """The WebKit web process below the application `app`, or None."""
    for p in descendants(app):
        try:
            with open(f"/proc/{p}/comm") as f:
                if f.read().startswith("WebKitWebProces"):
                    return p
        except OSError:
            pass
    return None


class ProcessMeter:
    """Threads, descriptors, resident memory (MB) and CPU (% of one core
    since the previous look) of one process."""
    TICK = os.sysconf("SC_CLK_TCK")
    PAGE_KB = os.sysconf("SC_PAGE_SIZE") // 1024

    def __init__(self, pid):
        self.pid = pid
        self.last = None

    def sample(self):
        """{"threads", "fds", "mb", "cpu"} (cpu None at the first look), or
        None once the process has gone."""
        try:
            f = proc_stat(self.pid)
            ticks = int(f[11]) + int(f[12])
            now = time.monotonic()
            with open(f"/proc/{self.pid}/statm") as s:
                rss = int(s.read().split()[1]) * self.PAGE_KB
            out = {"threads": len(os.listdir(f"/proc/{self.pid}/task")),
                   "fds": len(os.listdir(f"/proc/{self.pid}/fd")), "mb": rss / 1024, "cpu": None}
        except (OSError, IndexError, ValueError):
            return None
        if self.last is not None and now > self.last[1]:
            out["cpu"] = 100.0 * (ticks - self.last[0]) / self.TICK / (now - self.last[1])
        self.last = (ticks, now)
        return out


# --- inside: peers ---------------------------------------------------------

SAP_ANNOUNCE = ("239.255.255.255", 9875)  # SAP's group and port (RFC 2974)


def sap_packet(origin, msg_hash, sdp, deletion=False):
    """A SAP packet (RFC 2974: version 1, IPv4 origin, no authentication,
    payload type application/sdp) carrying the SDP text `sdp`; an
    announcement, or with `deletion` the T bit set."""
    header = bytes([0x24 if deletion else 0x20, 0, (msg_hash >> 8) & 0xFF, msg_hash & 0xFF])
    return header + socket.inet_aton(origin) + b"application/sdp\0" + sdp.encode()


def multicast_sender(source, loop=True):
    """A UDP socket bound to `source` that sends multicast from it with TTL
    1; without `loop`, no copy comes back to this host's own listeners, so
    only the one that crosses the veth pair counts."""
    tx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    tx.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(source))
    tx.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
    if not loop:
        tx.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 0)
    tx.bind((source, 0))
    return tx


class SapAnnouncer:
    """Sends one SAP packet from `source` every half second on a thread, so
    a listener meets it whenever it has joined the group. Only the copy
    that crosses the namespace pair counts (no loopback)."""

    def __init__(self, source, packet):
        self.tx = multicast_sender(source, loop=False)
        self.packet = packet
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stop.is_set():
            self.tx.sendto(self.packet, SAP_ANNOUNCE)
            self.stop.wait(0.5)

    def close(self):
        self.stop.set()
        self.thread.join(2)
        self.tx.close()


def ffmpeg_sap_sender(log_path, group, title, codec="pcm_s24be", port=5004):
    """ffmpeg announcing one stereo 1 kHz stream named `title` by SAP and
    sending its RTP (1 ms packets) to `group`:`port`."""
    return subprocess.Popen(
        ["ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
         "sine=frequency=1000:sample_rate=48000:samples_per_frame=48", "-ac", "2", "-c:a", codec,
         "-metadata", f"title={title}", "-f", "sap",
         f"sap://{group}:{port}?announce_addr={SAP_ANNOUNCE[0]}&announce_port={SAP_ANNOUNCE[1]}&ttl=1&same_port=1"],
        stdout=subprocess.DEVNULL, stderr=open(log_path, "w"))


def damaged(valid):
    """Random bytes, a truncation or a few flipped bytes of the datagram
    `valid`, one of the three at random."""
    kind = random.randrange(3)
    if kind == 0:
        return os.urandom(random.randrange(0, 1400))
    if kind == 1:
        return valid[:random.randrange(0, len(valid))]
    out = bytearray(valid)
    for _ in range(random.randrange(1, 6)):
        out[random.randrange(len(out))] = random.randrange(256)
    return bytes(out)


def start_pulse(tmp, sink):
    """A PulseAudio null sink named `sink`, reached through an ALSA
    configuration of our own (ALSA_CONFIG_PATH), so PortAudio sees one
    virtual output and none of the machine's devices. Returns the process
    and the application's variables."""
    d = os.path.join(tmp, "pulse")
    os.makedirs(d, exist_ok=True)
    sock = os.path.join(d, "pulse.sock")
    with open(os.path.join(d, "pulse.pa"), "w") as f:
        f.write(f"load-module module-null-sink sink_name={sink} rate=48000 format=float32le channels=2\n"
                f"load-module module-native-protocol-unix socket={sock} auth-anonymous=1\n"
                f"set-default-sink {sink}\n")
    with open(os.path.join(d, "asound.conf"), "w") as f:
        f.write(f'pcm.!default {{\n  type pulse\n  server "unix:{sock}"\n}}\n')
    proc = subprocess.Popen(
        ["pulseaudio", "-n", "-F", os.path.join(d, "pulse.pa"), "--daemonize=no", "--exit-idle-time=-1",
         "--disable-shm=yes", "--use-pid-file=no", "--log-target=stderr"],
        env={**os.environ, "HOME": d, "XDG_RUNTIME_DIR": d}, stdout=subprocess.DEVNULL,
        stderr=open(os.path.join(tmp, "pulse.log"), "w"))
    wait_until(lambda: os.path.exists(sock), 5, 0.05, "the PulseAudio socket")
    return proc, {"ALSA_CONFIG_PATH": os.path.join(d, "asound.conf"), "JACK_NO_START_SERVER": "1",
                  "PULSE_CLIENTCONFIG": "/dev/null"}


# --- WebDriver client ------------------------------------------------------

class WebDriver:
    def __init__(self, env):
        self.port = free_port()
        self.proc = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env.child_env(),
                                     stdout=open(os.path.join(env.tmp, "driver.log"), "a"),
                                     stderr=subprocess.STDOUT)
        self.base = f"http://127.0.0.1:{self.port}"
        wait_until(self._ready, 10, 0.05, "WebKitWebDriver")
        self.sid = None

    def _ready(self):
        try:
            return self.call("GET", "/status", timeout=1) is not None
        except (OSError, Failure):
            return False

    def call(self, method, path, body=None, timeout=30):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            detail = e.read().decode(errors="replace")
            raise Failure(f"{method} {path}: HTTP {e.code} {detail}")

    def session(self, binary):
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": ["--automation"]}}}}
        self.sid = self.call("POST", "/session", caps, timeout=60)["sessionId"]

    def s(self, method, path, body=None, timeout=30):
        return self.call(method, f"/session/{self.sid}{path}", body, timeout)

    def js(self, script, *args):
        return self.s("POST", "/execute/sync", {"script": script, "args": list(args)})

    def js_async(self, script, *args):
        return self.s("POST", "/execute/async", {"script": script, "args": list(args)})

    def screenshot(self):
        """The page as PNG bytes. WebKit's driver answers after the next frame
        the page paints, and a still page painted on the CPU paints none, so a
        one-pixel mark in a corner changes each animation frame until the shot
        is taken."""
        self.js("const m = document.createElement('div'); m.id = 'rig-repaint';"
                "m.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';"
                "document.body.appendChild(m); let n = 0;"
                "const tick = () => { if (!m.isConnected) return;"
                " m.style.background = n++ % 2 ? 'rgba(0,0,0,0.01)' : 'transparent'; requestAnimationFrame(tick); };"
                "requestAnimationFrame(tick);")
        try:
            return base64.b64decode(self.s("GET", "/screenshot"))
        finally:
            self.js("document.getElementById('rig-repaint')?.remove();")

    def invoke(self, cmd, args=None, raw=None):
        """{'ok': value} or {'err': message} of one command through the bridge."""
        body = raw if raw is not None else {"cmd": cmd, "args": args or {}}
        return self.js_async(
            "const done = arguments[arguments.length - 1];"
            "window.__survane_invoke(arguments[0])"
            ".then(v => done({ok: v === undefined ? null : v}),"
            "      e => done({err: (e && e.message !== undefined) ? e.message : String(e)}));", body)

    def app_pids(self, binary):
        """Processes of this binary whose parent is the driver."""
        pids = []
        for d in os.listdir("/proc"):
            if not d.isdigit():
                continue
            try:
                ppid = int(proc_stat(d)[1])
                exe = os.readlink(f"/proc/{d}/exe")
            except (OSError, ValueError, IndexError):
                continue
            if ppid == self.proc.pid and os.path.realpath(exe) == os.path.realpath(binary):
                pids.append(int(d))
        return pids

    def close(self):
        if self.sid:
            try:
                self.call("DELETE", f"/session/{self.sid}", timeout=10)
            except (Failure, OSError):
                pass
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()


# --- cases -----------------------------------------------------------------

def case_startup(env, args):
    times = []
    for _ in range(3):
        t0 = time.monotonic()
        app = start_app(env, args.app)
        try:
            wait_until(lambda: viewable(env) or app.poll() is not None, 30, 0.005, "the window")
            check(app.poll() is None, f"the application ended early: {output_of(app)}")
            times.append((time.monotonic() - t0) * 1000)
        finally:
            code = stop(app)
        check(code == 0, f"SIGTERM should end the application like a close (exit {code})")
    times.sort()
    log(f"  start to window shown: {', '.join(f'{t:.0f} ms' for t in times)} (median {times[1]:.0f} ms)")
    with open(os.path.join(env.artifacts, "startup-ms.txt"), "w") as f:
        f.write(" ".join(f"{t:.0f}" for t in times) + "\n")


def instance_folder():
    """The single-instance folder: private to the user, below this run's own
    /tmp, whatever XDG_RUNTIME_DIR holds."""
    return f"/tmp/com.tarvik.sonavel.survane-{os.geteuid()}"


def socket_files():
    folder = instance_folder()
    return sorted(n for n in os.listdir(folder) if n.endswith(".sock")) if os.path.isdir(folder) else []


def lock_file():
    ns = os.stat("/proc/self/ns/net").st_ino
    return os.path.join(instance_folder(), f"com.tarvik.sonavel.survane.{ns}.lock")


def case_single(env, args):
    first = start_app(env, args.app)
    try:
        wait_until(lambda: viewable(env), 30, 0.02, "the first window")
        t0 = time.monotonic()
        second = start_app(env, args.app, ["ignored-argument"])
        code = second.wait(15)
        took = time.monotonic() - t0
        check(code == 0, f"the second launch exited with {code}: {output_of(second)}")
        log(f"  second launch handed over and ended in {took * 1000:.0f} ms")
        time.sleep(0.3)
        check(first.poll() is None, "the first instance must keep running")
        # GTK's hidden group-leader window carries the title too; count shown ones.
        wins = windows(env)
        check(len([w for w, shown in wins if shown]) == 1, f"expected one shown window, found {wins}")
    finally:
        code = stop(first)
    check(code == 0, f"first instance exit {code}")
    state = os.path.join(env.home, ".config", "com.tarvik.sonavel.survane", ".window-state.json")
    check(os.path.exists(state), "the window state is saved on exit")
    with open(state) as f:
        saved = json.load(f)
    check(saved.get("width", 0) >= 1280 and saved.get("height", 0) >= 800, f"saved state {saved}")
    check("visible" not in saved, "visibility is not saved")
    check(socket_files() == [], f"the socket file is removed on exit: {socket_files()}")
    check(os.path.exists(lock_file()), "the lock file stays for the next instance")


def case_instances(env, args):
    # The guard is per user and per network namespace. Another user's
    # instance, running first, neither takes this user's launches nor lets
    # two of them run side by side; a launch in another network namespace
    # runs an instance (and a window) of its own.
    nobody_home = tempfile.mkdtemp(prefix="survane-nobody-")
    os.chmod(nobody_home, 0o755)
    os.chown(nobody_home, 65534, 65534)
    as_nobody = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--",
                 "env", f"HOME={nobody_home}", f"XDG_CONFIG_HOME={nobody_home}/.config",
                 f"XDG_CACHE_HOME={nobody_home}/.cache", f"XDG_DATA_HOME={nobody_home}/.local/share"]
    running = []

    def launch(argv):
        log_path = os.path.join(env.tmp, f"app-{time.monotonic_ns()}.log")
        proc = subprocess.Popen(argv, env=env.child_env(), cwd="/", stdout=open(log_path, "w"),
                                stderr=subprocess.STDOUT)
        proc.log_path = log_path
        return proc

    try:
        # what, command, whether it must run an instance of its own
        for what, argv, own in [
            ("user 65534", as_nobody + [args.app], True),
            ("this user", [args.app], True),
            ("this user again", [args.app], False),
            ("this user in another network namespace", ["unshare", "-n", "--", args.app], True),
        ]:
            proc = launch(argv)
            if own:
                running.append(proc)
                want = len(running)
                wait_until(lambda: len(viewable(env)) == want or proc.poll() is not None, 30, 0.02,
                           f"the window of {what}")
                check(proc.poll() is None, f"{what} runs on (exit {proc.poll()}): {output_of(proc)}")
            else:
                try:
                    code = proc.wait(15)
                except subprocess.TimeoutExpired:
                    running.append(proc)
                    raise Failure(f"{what} runs a second instance instead of handing over") from None
                check(code == 0, f"{what} hands over and ends (exit {code}): {output_of(proc)}")
                time.sleep(0.3)
                check(len(viewable(env)) == len(running), f"no window of its own for {what}")
            check(all(p.poll() is None for p in running), f"every instance keeps running after {what}")
    finally:
        codes = [stop(p) for p in reversed(running)]
        shutil.rmtree(nobody_home, ignore_errors=True)
    check(codes and all(c == 0 for c in codes), f"exit codes {codes}")


def case_relaunch(env, args):
    # A launch right after the running window was asked to close (SIGTERM,
    # like a close), with discovery running: the ending instance takes no
    # more launches, so the new one waits for it to end and opens its own
    # window instead of handing over to a window that is going.
    for trial in range(3):
        first = start_app(env, args.app)
        second = None
        try:
            wait_until(lambda: viewable(env) or first.poll() is not None, 30, 0.02, "the first window")
            check(first.poll() is None, f"the first instance ended early: {output_of(first)}")
            time.sleep(0.5)  # discovery has started on the page's request
            first.send_signal(signal.SIGTERM)
            time.sleep(0.05)
            t0 = time.monotonic()
            second = start_app(env, args.app)
            check(first.wait(10) == 0, f"the first instance ends with 0: {output_of(first)}")
            wait_until(lambda: viewable(env) or second.poll() is not None, 30, 0.02, "the relaunched window")
            check(second.poll() is None,
                  f"trial {trial}: the relaunch ended (exit {second.poll()}) instead of opening a window: "
                  f"{output_of(second)}")
            log(f"  trial {trial}: relaunched window shown {(time.monotonic() - t0) * 1000:.0f} ms after the launch")
        finally:
            stop(first)
            if second is not None:
                code = stop(second)
                check(code == 0, f"the relaunched instance exit {code}")


def case_runtime_folder(env, args):
    # su, sudo and some ssh sessions leave XDG_RUNTIME_DIR unset: a launch
    # there still belongs to the instance that a launch with it started,
    # and the other way round.
    runtime = os.path.join(env.tmp, "runtime")
    os.makedirs(runtime, mode=0o700)
    for what, first_env, second_env in [("with, then without", runtime, None),
                                        ("without, then with", None, runtime)]:
        def launch(folder, extra=()):
            e = env.child_env()
            if folder:
                e["XDG_RUNTIME_DIR"] = folder
            log_path = os.path.join(env.tmp, f"app-{time.monotonic_ns()}.log")
            proc = subprocess.Popen([args.app, *extra], env=e, cwd=env.tmp, stdout=open(log_path, "w"),
                                    stderr=subprocess.STDOUT)
            proc.log_path = log_path
            return proc
        first = launch(first_env)
        second = None
        try:
            wait_until(lambda: viewable(env) or first.poll() is not None, 30, 0.02, "the first window")
            check(first.poll() is None, f"{what}: the first instance ended early: {output_of(first)}")
            second = launch(second_env, ["ignored-argument"])
            try:
                code = second.wait(15)
            except subprocess.TimeoutExpired:
                raise Failure(f"{what} XDG_RUNTIME_DIR: the second launch runs an instance of its own") from None
            check(code == 0, f"{what}: the second launch hands over and ends (exit {code}): {output_of(second)}")
            time.sleep(0.3)
            check(len(viewable(env)) == 1, f"{what}: one window, found {viewable(env)}")
        finally:
            if second is not None:
                stop(second)
            code = stop(first)
        check(code == 0, f"{what}: first instance exit {code}")
        ours = [n for n in os.listdir(runtime) if n.startswith("com.tarvik.sonavel.survane")]
        check(ours == [], f"the guard keeps nothing in the runtime folder: {ours}")


def case_forward(env, args):
    # The probe's page never shows its window; a second launch must bring
    # the running instance's window up.
    first = start_app(env, args.probe)
    try:
        time.sleep(1.0)
        check(first.poll() is None and viewable(env) == [], "the probe's window starts hidden")
        second = start_app(env, args.probe)
        check(second.wait(10) == 0, f"second launch: {output_of(second)}")
        wait_until(lambda: viewable(env), 3, 0.02, "the running window brought forward")
        check(first.poll() is None, "the first instance keeps running")
    finally:
        code = stop(first)
    check(code == 0, f"exit {code}")
    check("exit hook ran\n" in output_of(first), "the exit hook runs after the loop")


def state_path(env):
    return os.path.join(env.home, ".config", "com.tarvik.sonavel.survane", ".window-state.json")


def write_state(env, state):
    os.makedirs(os.path.dirname(state_path(env)), exist_ok=True)
    with open(state_path(env), "w") as f:
        json.dump(state, f)


def geometry(env, wid):
    info = subprocess.run(["xwininfo", "-id", wid], env=env.child_env(), capture_output=True, text=True).stdout
    g = {}
    for line in info.splitlines():
        key, _, value = line.strip().partition(":")
        if key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
            g[key] = int(value)
    return g


def case_restore(env, args):
    write_state(env, {"width": 1400, "height": 900, "x": 50, "y": 60, "maximized": False, "fullscreen": False})
    app = start_app(env, args.app)
    try:
        wins = wait_until(lambda: viewable(env), 30, 0.02, "the window")
        g = geometry(env, wins[0])
        check(g.get("Width") == 1400 and g.get("Height") == 900, f"restored size {g}")
        check(g.get("Absolute upper-left X") == 50 and g.get("Absolute upper-left Y") == 60,
              f"restored position {g}")
    finally:
        code = stop(app)
    check(code == 0, f"exit {code}")
    with open(state_path(env)) as f:
        saved = json.load(f)
    check((saved["width"], saved["height"], saved["x"], saved["y"]) == (1400, 900, 50, 60), f"saved again {saved}")
    # A size below the minimum is raised to 1280 x 800.
    write_state(env, {"width": 640, "height": 480})
    app = start_app(env, args.app)
    try:
        wins = wait_until(lambda: viewable(env), 30, 0.02, "the window")
        g = geometry(env, wins[0])
        check(g.get("Width") == 1280 and g.get("Height") == 800, f"minimum size {g}")
    finally:
        stop(app)


def case_keys(env, args):
    # Real key presses through XTEST; WebDriver's synthesised keys go to the
    # page, not to the window. Ctrl+Q quits, Ctrl+W closes the window.
    for key in ("ctrl+q", "ctrl+w"):
        press_ends_app(env, args, key)


def press_ends_app(env, args, key):
    app = start_app(env, args.app)
    try:
        wins = wait_until(lambda: viewable(env), 30, 0.02, "the window")
        time.sleep(0.5)
        xdo = lambda *a: subprocess.run(["xdotool", *a], env=env.child_env(), capture_output=True, text=True)
        xdo("windowfocus", "--sync", wins[0])
        xdo("key", "--clearmodifiers", key)
        code = app.wait(10)
    except subprocess.TimeoutExpired:
        raise Failure(f"{key} did not end the application")
    finally:
        stop(app)
    check(code == 0, f"exit {code}")


FRAME_PROBE = r"""
const root = document.documentElement;
const app = document.getElementById('app');
return {
  title: document.title,
  url: location.href,
  theme: root.getAttribute('data-theme'),
  mode: root.getAttribute('data-mode'),
  lang: root.getAttribute('lang'),
  appChildren: app ? app.children.length : -1,
  text: app ? app.innerText : '',
  tabs: document.querySelectorAll('[role="tab"]').length,
  stylesheets: document.styleSheets.length,
  scripts: [...document.scripts].map(s => s.src).filter(Boolean),
  visibility: document.visibilityState,
};
"""


def ended(pid):
    """True once the process is a zombie or gone (its parent may reap it
    between two looks)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except (OSError, IndexError):
        return True


def frame_ready(drv):
    try:
        f = drv.js(FRAME_PROBE)
    except Failure:
        return None
    return f if f["appChildren"] > 0 and "35.1027" in f["text"] else None


@contextlib.contextmanager
def frame_of(env, binary, what="the frame"):
    """A WebDriver session on `binary` whose frame has loaded; the driver
    ends with the block."""
    drv = WebDriver(env)
    try:
        drv.session(binary)
        wait_until(lambda: frame_ready(drv), 30, 0.1, what)
        yield drv
    finally:
        drv.close()


def open_page(drv, binary, what="the frame with the version", splash_s=10, older=False):
    """Opens a session on `binary`, waits for the frame with the version and
    for the splash to fade out (it covers the views till then), and sets
    English labels whatever the machine's locale. With `older`, a build
    without a splash or a language choice passes too."""
    drv.session(binary)
    wait_until(lambda: frame_ready(drv), 30, 0.1, what)
    wait_until(lambda: drv.js("const s = document.querySelector('.splash');"
                              "if (s === null) return arguments[0];"
                              "return s.classList.contains('gone') && getComputedStyle(s).visibility === 'hidden';",
                              older), splash_s, 0.05, "the splash to leave")
    set_language(drv, "en", older)


def set_language(drv, code, older=False):
    """Chooses the page's language as the menu's select does; with `older`,
    a page without the select is left as it is."""
    drv.js("const s = document.querySelector('.language-select');"
           "if (s === null && arguments[1]) return; s.value = arguments[0];"
           "s.dispatchEvent(new Event('change', {bubbles: true}));", code, older)


NOTICES = r"""
return [...document.querySelectorAll('.notices .notice.error')].map(n => [
  n.querySelector('.notice-title').innerText, n.querySelector('.notice-text')?.innerText ?? '',
  n.getBoundingClientRect().height > 0]);
"""


def case_damaged_settings(env, args):
    # A settings.json cut short: the page starts with the defaults and says
    # so in a notice (the start logs it too); the file stays until the first
    # save, which keeps it aside.
    folder = os.path.join(env.home, ".config", "com.tarvik.sonavel.survane")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "settings.json")
    damaged = '{"language": "fr", "reannounceMinutes": '
    with open(path, "w") as f:
        f.write(damaged)
    drv = WebDriver(env)
    try:
        drv.session(args.app)
        wait_until(lambda: frame_ready(drv), 30, 0.1, "the frame")
        wait_until(lambda: drv.js("const s = document.querySelector('.splash');"
                                  "return s === null || s.classList.contains('gone');"), 10, 0.05, "the splash to leave")
        found = wait_until(lambda: [n for n in drv.js(NOTICES) if n[1].startswith(path)], 10, 0.1,
                           "a notice about the damaged settings.json")
        title, text, shown = found[0]
        check(shown and text.startswith(f"{path} could not be read (") and
              text.endswith("); the defaults apply until the next save keeps it aside"), f"the notice: {found}")
        check(title, f"the notice has a title: {found}")
        check(drv.js("return document.documentElement.lang") != "fr", "the damaged file's language is not applied")
        with open(path) as f:
            check(f.read() == damaged, "the damaged file stays until a save")
        log(f"  notice: {title!r}: {text[:90]!r}...")
        shot(env, drv, "settings-damaged", settle=0.2)
        # The first save keeps the damaged file aside and writes the new one.
        set_language(drv, "de")
        kept = wait_until(lambda: [n for n in os.listdir(folder) if n.startswith("settings.json.damaged-")], 10, 0.1,
                          "the damaged file kept aside")
        with open(os.path.join(folder, kept[0])) as f:
            check(f.read() == damaged, "the kept file holds the damaged text")
        with open(path) as f:
            check(json.load(f).get("language") == "de", "settings.json holds the saved choice")
    finally:
        drv.close()
        shutil.rmtree(folder, ignore_errors=True)


def case_frame(env, args):
    drv = WebDriver(env)
    try:
        drv.session(args.app)
        frame = wait_until(lambda: frame_ready(drv), 30, 0.1, "the frame with the version")
        check(frame["url"] == "survane://localhost/index.html", f"page url {frame['url']}")
        check(frame["title"] == TITLE, f"title {frame['title']!r}")
        check(frame["theme"] == "illetes" and frame["mode"] == "dark", f"default theme/mode {frame}")
        check(frame["stylesheets"] >= 1, "the style sheet loaded")
        check(any(s.startswith("survane://localhost/assets/") for s in frame["scripts"]),
              f"the bundle comes from the embedded assets: {frame['scripts']}")
        check("Survane" in frame["text"], "the product word in the top bar")
        check(frame["tabs"] >= 5, f"five tabs, found {frame['tabs']}")
        wait_until(lambda: viewable(env), 10, 0.05, "the window shown by show_main_window")
        check(drv.js("return document.visibilityState") == "visible", "the page sees itself visible")
        rect = drv.s("GET", "/window/rect")
        check(rect["width"] >= 1280 and rect["height"] >= 800, f"window rect {rect}")

        # The bridge: answers, rejections and malformed messages.
        check(drv.invoke("app_version") == {"ok": "35.1027"}, "app_version")
        nics = drv.invoke("list_nics")
        check(nics == {"ok": [{"name": NIC[0], "ip": NIC[1]}]}, f"list_nics {nics}")
        check(drv.invoke("show_main_window") == {"ok": None}, "show_main_window twice")
        for name in ("list_streamz", "App_version", "app_versio", "x" * 25):
            got = drv.invoke(name)
            check(got == {"err": f"Command {name} not found"}, f"{name}: {got}")
        got = drv.invoke(None, raw="app_version")
        check(got == {"err": "invalid command message: not an object"}, f"string message: {got}")
        got = drv.invoke(None, raw={"cmd": "app_version", "args": [1]})
        check(got == {"err": "invalid command message: \"args\" is not an object"}, f"array args: {got}")

        # Foreign origins never load: a link, a script navigation, a new window.
        drv.js("location.href = 'http://192.0.2.1/';")
        time.sleep(0.5)
        check(drv.s("GET", "/url") == "survane://localhost/index.html", "navigation away was refused")
        drv.js("window.open('http://192.0.2.1/', '_blank');")
        time.sleep(0.3)
        check(len(drv.s("GET", "/window/handles")) == 1, "no second window")
        types = drv.js_async(
            "const done = arguments[arguments.length - 1];"
            "const paths = ['/favicon.svg', '/index.html', '/assets/inter-latin-wght-normal-Dx4kXJAl.woff2',"
            "  ...[...document.querySelectorAll('link[rel=stylesheet]')].map(l => new URL(l.href).pathname),"
            "  ...[...document.scripts].filter(s => s.src).map(s => new URL(s.src).pathname)];"
            "Promise.all(paths.map(p => fetch(p).then(r => [p, r.status, r.headers.get('content-type')])))"
            "  .then(done, e => done(String(e)));")
        check(isinstance(types, list) and len(types) >= 5, f"asset fetches: {types}")
        for path, status, ctype in types:
            ext = path.rsplit(".", 1)[-1]
            want = {"svg": "image/svg+xml; charset=utf-8", "html": "text/html; charset=utf-8",
                    "woff2": "font/woff2", "css": "text/css; charset=utf-8",
                    "js": "text/javascript; charset=utf-8"}[ext]
            check(status == 200 and ctype == want, f"{path}: {status} {ctype}")
        check(drv.js("return fetch('survane://localhost/no-such-file').then(() => 'ok', () => 'refused')")
              in ("refused",), "a missing asset fails")

        # Two themes, dark and light: stored in browser storage, applied by
        # the pre-paint script on reload.
        for theme, mode in (("illetes", "dark"), ("deia", "light")):
            drv.js("window.__before_reload = true;"
                   "localStorage.setItem('avb.theme', arguments[0]); localStorage.setItem('avb.mode', arguments[1]);"
                   "location.reload();", theme, mode)
            f = wait_until(lambda: frame_ready(drv) if drv.js("return window.__before_reload === undefined") else None,
                           20, 0.1, "the reloaded frame")
            check(f["theme"] == theme and f["mode"] == mode, f"after reload {f['theme']}/{f['mode']}")
            time.sleep(0.5)  # fonts and transitions settle
            png = drv.screenshot()
            check(png[:8] == b"\x89PNG\r\n\x1a\n" and len(png) > 5000, "a screenshot")
            path = os.path.join(env.artifacts, f"frame-{theme}-{mode}.png")
            with open(path, "wb") as out:
                out.write(png)
            log(f"  screenshot {path}")

        # Closing the view ends the application.
        pids = drv.app_pids(args.app)
        check(len(pids) == 1, f"one application process under the driver, found {pids}")
        try:
            drv.s("DELETE", "/window", timeout=10)
        except (Failure, OSError):
            pass
        wait_until(lambda: ended(pids[0]), 10, 0.05, "the application to end after the view closed")
        drv.sid = None
    finally:
        drv.close()


def case_events(env, args):
    drv = WebDriver(env)
    try:
        drv.session(args.probe)
        # The probe's page never asks for the window itself; do it at once,
        # before its short guard runs out.
        check(drv.invoke("show_main_window") == {"ok": None}, "show_main_window")
        payload = [{"id": "s1", "name": "Studio A \u00e9\u2028", "port": 5004}, None, 1.5]
        got = drv.js_async(
            "const done = arguments[arguments.length - 1];"
            "window.__survane_event = (name, p) => done({name, p});"
            "window.__survane_invoke("
            "  {cmd: 'probe_emit', args: {event: 'ip:streams', payload: arguments[0]}});", payload)
        check(got == {"name": "ip:streams", "p": payload}, f"event delivered: {got}")
        # A payload that is not one JSON value runs nothing and reaches no
        # handler; the next good one still arrives, in order, with its
        # quotes, backslashes, line ends and control characters intact.
        tricky = '["\'", "\\\\", "\\"", "a\\nb\\u0000", "\u2028\u2029", "</script>", {"k": -1.5e3}]'
        got = drv.js_async(
            "const [bad, done] = [arguments[0], arguments[arguments.length - 1]];"
            "const seen = [];"
            "window.__survane_event = (name, p) => { seen.push([name, p]);"
            "  if (name === 'last') done({seen, leaked: window.__leaked === true}); };"
            "const emit = (args) => window.__survane_invoke({cmd: 'probe_emit', args});"
            "(async () => { for (const raw of bad) { await emit({event: 'bad', raw});"
            "  await new Promise(r => setTimeout(r, 100)); }"
            "  await emit({event: 'last', raw: arguments[1]}); })();",
            ["window.__leaked = true", "[] ; window.__leaked = true", "1, window.__leaked = true", "{", "",
             "undefined", "\"a\" + (window.__leaked = true)", "'); window.__leaked = true; ('",
             "[1]\n; window.__leaked = true"],
            tricky)
        check(got == {"seen": [["last", json.loads(tricky)]], "leaked": False},
              f"non-JSON payloads refused, then delivery goes on: {got}")
        # A frame of another origin never runs: its script would post a
        # command that emits "leak".
        got = drv.js_async(
            "const done = arguments[arguments.length - 1];"
            "let leaked = false;"
            "window.__survane_event = (name) => { if (name === 'leak') leaked = true; };"
            "const post = \"(window.__survane_invoke || parent.__survane_invoke)("
            "{cmd: 'probe_emit', args: {event: 'leak', payload: 1}})\";"
            "for (const src of ['data:text/html,<script>' + post + '</script>', 'http://192.0.2.1/']) {"
            "  const f = document.createElement('iframe'); f.src = src; document.body.appendChild(f); }"
            "const same = document.createElement('iframe');"
            "same.srcdoc = '<script>' + post.replace('leak', 'same') + '</script>';"
            "let same_seen = false;"
            "const prev = window.__survane_event;"
            "window.__survane_event = (name, p) => { if (name === 'same') same_seen = true; prev(name, p); };"
            "document.body.appendChild(same);"
            "setTimeout(() => done({leaked, same_seen}), 1500);")
        check(got == {"leaked": False, "same_seen": True},
              f"foreign frames refused, own srcdoc frame served: {got}")
        got = drv.invoke("probe_drop")
        check(got == {"err": "command probe_drop gave no result"}, f"dropped reply: {got}")
        time.sleep(max(0.0, args.guard_ms / 1000 + 0.5))
        check(len(drv.app_pids(args.probe)) == 1, "the guard leaves a shown window alone")
    finally:
        drv.close()


def case_nodisplay(env, args):
    env_no_x = env.child_env()
    del env_no_x["DISPLAY"]
    log_path = os.path.join(env.tmp, "nodisplay.log")
    with open(log_path, "w") as out:
        code = subprocess.run([args.app], env=env_no_x, cwd=env.tmp, stdout=out, stderr=subprocess.STDOUT,
                              timeout=30).returncode
    with open(log_path) as f:
        text = f.read()
    check(code == 101, f"exit {code}: {text}")
    check("running the application failed: cannot open the display\n" in text, f"message: {text!r}")
    check(socket_files() == [], f"the socket file is released: {socket_files()}")


def case_guard(env, args):
    # A window saved full screen is restored so, but stays hidden until the
    # page asks; this page never does.
    write_state(env, {"fullscreen": True, "maximized": True})
    t0 = time.monotonic()
    app = start_app(env, args.probe)
    try:
        code = app.wait(args.guard_ms / 1000 + 20)
    except subprocess.TimeoutExpired:
        stop(app)
        raise Failure("the guard did not end the process")
    took = time.monotonic() - t0
    out = output_of(app)
    secs = args.guard_ms // 1000
    # The guard ends the process at once and its socket file stays behind;
    # the next launch takes a stale file over.
    check(len(socket_files()) == 1, f"the guard leaves its socket file: {socket_files()}")
    started = start_app(env, args.app)
    try:
        wait_until(lambda: viewable(env), 30, 0.02, "a window despite the stale socket file")
    finally:
        stop(started)
    check(code == 5, f"exit code {code}, output: {out}")
    check(took >= args.guard_ms / 1000 - 0.2, f"ended too early ({took:.1f} s)")
    want = (f"{TITLE} could not bring up its window within {secs} seconds and will close.\n\n"
            "Please start it again. If this keeps happening, check that WebKitGTK (package "
            "libwebkit2gtk-4.1-0) is installed and working.\n")
    check(want in out, f"guard message missing: {out!r}")
    check(viewable(env) == [], "no window was shown")
    log(f"  ended with code 5 after {took:.1f} s")


CASES = [("startup", case_startup), ("single", case_single), ("instances", case_instances),
         ("relaunch", case_relaunch), ("runtime-folder", case_runtime_folder),
         ("damaged-settings", case_damaged_settings),
         ("forward", case_forward),
         ("restore", case_restore),
         ("frame", case_frame), ("keys", case_keys),
         ("events", case_events), ("nodisplay", case_nodisplay), ("guard", case_guard)]


def under_keep(path, keep):
    """Where `path` is reached after private_tmp: paths under the machine's
    /tmp move below `keep`."""
    return keep + path[len("/tmp"):] if path == "/tmp" or path.startswith("/tmp/") else path


def private_tmp(args, keep, paths=("app", "probe", "artifacts")):
    """Gives this run its own /tmp, so that the single-instance socket
    fallback folder) and the X socket meet no other run's. `ip netns
    exec` has put us in a mount namespace of our own; the machine's /tmp
    stays reachable at `keep` for paths given on the command line."""
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)
    subprocess.run(["mount", "--bind", "/tmp", keep], check=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/tmp"], check=True)
    for name in paths:
        setattr(args, name, under_keep(getattr(args, name), keep))


def dump_logs(env):
    """Prints the end of every log the run wrote, after a failure."""
    for logname in sorted(os.listdir(env.tmp)):
        if logname.endswith(".log"):
            with open(os.path.join(env.tmp, logname), errors="replace") as f:
                tail = f.read()[-3000:]
            if tail.strip():
                log(f"--- {logname} ---\n{tail}")


def shot(env, drv, name, settle=0.3):
    """Saves a screenshot of the window as artefact window-NAME.png."""
    time.sleep(settle)
    png = drv.screenshot()
    check(png[:8] == b"\x89PNG\r\n\x1a\n" and len(png) > 5000, f"a screenshot of {name}")
    path = os.path.join(env.artifacts, f"window-{name}.png")
    with open(path, "wb") as out:
        out.write(png)
    log(f"  screenshot {path}")


def single_case_main(name, case, what, tag, setup, options=(), paths=()):
    """The whole of a script with one case: outside, a private namespace made
    by `setup`; inside, a private /tmp, Xvfb and `case(env, args)`.
    `options` are the case's own (flag, type, default), passed inside.
    `paths` names further required file arguments (such as "fake_dante" for
    --fake-dante), passed inside and moved with /tmp like --app."""
    p = argparse.ArgumentParser()
    p.add_argument("--app", required=True)
    p.add_argument("--artifacts", required=True)
    p.add_argument("--inner", action="store_true")
    p.add_argument("--keep-tmp", default="")
    for flag, kind, default in options:
        p.add_argument(flag, type=kind, default=default)
    for path in paths:
        p.add_argument("--" + path.replace("_", "-"), type=os.path.abspath, required=True)
    args = p.parse_args()
    args.app, args.artifacts = os.path.abspath(args.app), os.path.abspath(args.artifacts)
    args.probe = args.app  # private_tmp moves app, probe and artefacts when they lie under /tmp
    if not args.inner:
        own = [a for flag, _, _ in options for a in (flag, str(getattr(args, flag.lstrip("-").replace("-", "_"))))]
        own += [a for path in paths for a in ("--" + path.replace("_", "-"), getattr(args, path))]
        sys.exit(in_private_namespace(sys.argv[0], tag, what,
                                      ["--app", args.app, "--artifacts", args.artifacts, *own], setup))
    private_tmp(args, args.keep_tmp, ("app", "probe", "artifacts", *paths))
    env = Env(args.artifacts)
    try:
        env.start_xvfb()
        t0 = time.monotonic()
        try:
            case(env, args)
        except Exception as e:
            log(f"FAIL {name}: {e}")
            dump_logs(env)
            sys.exit(1)
        log(f"PASS {name} ({time.monotonic() - t0:.1f} s)")
    finally:
        env.close()
    sys.exit(0)


def inner(args):
    private_tmp(args, args.keep_tmp)
    env = Env(args.artifacts)
    passed = failed = 0
    try:
        env.start_xvfb()
        for name, fn in CASES:
            if args.only and name not in args.only.split(","):
                continue
            t0 = time.monotonic()
            try:
                fn(env, args)
                passed += 1
                log(f"PASS {name} ({time.monotonic() - t0:.1f} s)")
            except Exception as e:  # one case's failure must not hide the others
                failed += 1
                log(f"FAIL {name}: {e}")
                if not isinstance(e, Failure):
                    traceback.print_exc()
                dump_logs(env)
    finally:
        env.close()
    log(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--app", required=True)
    p.add_argument("--probe", required=True)
    p.add_argument("--artifacts", required=True)
    p.add_argument("--guard-ms", type=int, default=8000)
    p.add_argument("--only", default="")
    p.add_argument("--inner", action="store_true")
    p.add_argument("--keep-tmp", default="")
    args = p.parse_args()
    args.app, args.probe = os.path.abspath(args.app), os.path.abspath(args.probe)
    args.artifacts = os.path.abspath(args.artifacts)
    sys.exit(inner(args) if args.inner else outer(args))


if __name__ == "__main__":
    main()
