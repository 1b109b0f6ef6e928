#!/usr/bin/python3
"""What the window rig's namespace leaves when its run is killed.

A child runs the rig's in_private_namespace with an inner script that
starts peers in the namespace (one of them a daemon in a session of its
own, as pulseaudio is) and reports the namespace and every process in it.
The child is then killed with SIGKILL. Nothing may stay: the processes end
and the namespace goes, by the run's guard, or, when the guard was killed
too, by the start of the next run (rig.remove_leftovers).

Exit codes: 0 passed, 1 failed, 77 skipped (not root, or ip missing).
"""
import argparse
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

import rig

NIC = ("nic0", "10.84.0.1")


def inner(report):
    """Inside the namespace: the peers, then the report, then wait."""
    ns = subprocess.run(["ip", "netns", "identify"], capture_output=True, text=True).stdout.strip()
    peers = [subprocess.Popen(["sleep", "600"]),
             subprocess.Popen(["setsid", "sleep", "601"]),
             subprocess.Popen(["/usr/bin/python3", "-c", "import time; time.sleep(602)"])]
    time.sleep(0.3)
    pids = [int(p) for p in subprocess.run(["ip", "netns", "pids", ns], capture_output=True,
                                            text=True).stdout.split()]
    with open(report + ".part", "w") as f:
        json.dump({"ns": ns, "pids": pids}, f)
    os.rename(report + ".part", report)
    for p in peers:
        p.wait()


def running(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return False
    return stat[stat.rindex(")") + 2] != "Z"


def leftovers(r, timeout):
    """What of run `r` is still there after up to `timeout` seconds."""
    until = time.monotonic() + timeout
    while True:
        left = [f"pid {p}" for p in r["pids"] if running(p)]
        if os.path.exists(f"/var/run/netns/{r['ns']}"):
            left.append(f"namespace {r['ns']}")
        if not left or time.monotonic() >= until:
            return left
        time.sleep(0.05)


def guards_of(ns):
    out = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/cmdline", "rb") as f:
                cmd = f.read()
        except OSError:
            continue
        if b"survane-guard" in cmd and ns.encode() in cmd:
            out.append(int(name))
    return out


def one_case(what, kill_guard, tmp):
    report = os.path.join(tmp, f"report-{int(kill_guard)}.json")
    child = subprocess.Popen(["/usr/bin/python3", os.path.abspath(__file__), "--child", report])
    until = time.monotonic() + 20
    while not os.path.exists(report):
        rig.check(child.poll() is None and time.monotonic() < until, f"{what}: the child reports its peers")
        time.sleep(0.05)
    with open(report) as f:
        r = json.load(f)
    rig.check(len(r["pids"]) >= 4, f"{what}: the inner script, its three peers: {r}")
    try:
        if kill_guard:
            guards = guards_of(r["ns"])
            rig.check(len(guards) == 1, f"{what}: one guard: {guards}")
            os.kill(guards[0], signal.SIGKILL)
        child.send_signal(signal.SIGKILL)
        child.wait()
        if kill_guard:
            # Only a run's start-up sweep can clean up now: this one, or that
            # of a window case starting beside it, which may come first.
            rig.remove_leftovers()
        left = leftovers(r, 5)
        rig.log(f"  leftovers, {what}: {', '.join(left) or 'none'}")
        rig.check(not left, f"{what}: nothing left: {left}")
    finally:
        # Leave the machine as found, whatever happened.
        for p in r["pids"]:
            try:
                os.kill(p, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if os.path.exists(f"/var/run/netns/{r['ns']}"):
            rig.remove_namespace(r["ns"])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--child")
    ap.add_argument("--inner", action="store_true")
    ap.add_argument("--keep-tmp")
    ap.add_argument("--report")
    args = ap.parse_args()
    if args.inner:
        inner(args.report)
        return 0
    if args.child:
        return rig.in_private_namespace(__file__, "leftover", "the rig's leftovers", ["--report", args.child],
                                        rig.one_link(NIC), tools=("ip",))
    skip = rig.cannot_run("the rig's leftovers", ("ip", "setsid"))
    if skip is not None:
        return skip
    tmp = tempfile.mkdtemp(prefix="survane-leftovers-")
    try:
        for what, kill_guard in (("the run killed", False), ("the run and its guard killed", True)):
            one_case(what, kill_guard, tmp)
    except rig.Failure as e:
        rig.log(f"FAIL: {e}")
        return 1
    finally:
        subprocess.run(["rm", "-rf", "--one-file-system", tmp])
    rig.log("PASS rig leftovers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
