#!/usr/bin/python3
"""PTP as an unprivileged user: UDP 319 and 320 are privileged ports on
Linux, so the executable carries cap_net_bind_service. The application runs
under WebKitWebDriver and Xvfb inside a private network namespace that this
script creates and removes (loopback and one veth pair whose two ends both
live in it), as user 65534 (setpriv), from a copy of the executable that has
the capability. linuxptp's ptp4l is a PTPv2 grandmaster (domain 3) on the
peer end; its clock must reach the Clocks tab, and WebKit's own helper
processes must run for the page to be there at all. Then the same copy
without the capability: the PTP listeners are refused their ports, the
warning says so on standard error (SURVANE_LOG=warn), no clock appears, and
the Clocks tab names both refused ports with the reason and the capability.

Exit codes: 0 passed, 1 failed, 77 skipped (not root, or a tool missing).
"""
import os
import shutil
import subprocess
import tempfile

import rig  # the window rig's helpers: Env, WebDriver, waits
from rig import check, log

NIC = ("nic0", "10.82.0.1")
PEER = "10.82.0.2"
NOBODY = 65534
CAP_NET_BIND_SERVICE = 10

CLOCK_ROWS = r"""
return [...document.querySelectorAll('.view-clocks table.clock-table tbody tr')].map(r => r.innerText);
"""


class Nobody:
    """A folder that user 65534 may use: a copy of the executable, a home,
    and a launcher that drops to that user (keeping only what the copy's
    file capabilities give)."""

    def __init__(self, app, capability):
        self.root = tempfile.mkdtemp(prefix="survane-nobody-")
        os.chmod(self.root, 0o755)
        self.app = os.path.join(self.root, "survane")
        shutil.copy(app, self.app)
        os.chmod(self.app, 0o755)
        if capability:
            subprocess.run(["setcap", "cap_net_bind_service=+ep", self.app], check=True)
        self.home = os.path.join(self.root, "home")
        os.makedirs(self.home)
        os.chown(self.home, NOBODY, NOBODY)
        self.launcher = os.path.join(self.root, "launch")
        with open(self.launcher, "w") as f:
            f.write("#!/bin/sh\n"
                    f"exec env HOME={self.home} XDG_CONFIG_HOME={self.home}/.config "
                    f"XDG_CACHE_HOME={self.home}/.cache XDG_DATA_HOME={self.home}/.local/share "
                    f"setpriv --reuid={NOBODY} --regid={NOBODY} --clear-groups --inh-caps=-all "
                    f"{self.app} \"$@\"\n")
        os.chmod(self.launcher, 0o755)

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


def start_ptp4l(env):
    return subprocess.Popen(
        ["/usr/sbin/ptp4l", "-i", "peer0", "-S", "-4", "-E", "-q", "--domainNumber", "3", "--priority1", "100",
         "--clockClass", "6", "--logAnnounceInterval", "0", "--uds_address", os.path.join(env.tmp, "ptp4l.sock")],
        stdout=subprocess.DEVNULL, stderr=open(os.path.join(env.tmp, "ptp4l.log"), "w"))


def status_of(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value.split()
    return fields


def with_capability(env, args):
    nobody = Nobody(args.app, capability=True)
    drv = None
    try:
        got = subprocess.run(["getcap", nobody.app], capture_output=True, text=True).stdout
        check("cap_net_bind_service" in got, f"the copy carries the capability: {got!r}")
        drv = rig.WebDriver(env)
        drv.session(nobody.launcher)
        rig.wait_until(lambda: rig.frame_ready(drv), 30, 0.1, "the frame (WebKit's helpers run)")
        pids = drv.app_pids(nobody.app)
        check(len(pids) == 1, f"one application process, found {pids}")
        st = status_of(pids[0])
        check(st["Uid"] == [str(NOBODY)] * 4, f"runs as user {NOBODY}: {st['Uid']}")
        eff = int(st["CapEff"][0], 16)
        check(eff == 1 << CAP_NET_BIND_SERVICE, f"only cap_net_bind_service is effective: {eff:#x}")
        rig.set_language(drv, "en")
        drv.js("document.getElementById('tab-clocks').click();")
        rows = rig.wait_until(lambda: [r for r in drv.js(CLOCK_ROWS) if PEER in r], 30, 0.2,
                              "ptp4l's grandmaster in the Clocks tab")
        clocks = drv.invoke("list_clocks").get("ok") or []
        ptp = [c for c in clocks if c.get("protocol") == "ptpv2" and c.get("domain") == 3]
        check(ptp and ptp[0].get("nic") == NIC[0], f"the PTPv2 clock of domain 3 on {NIC[0]}: {clocks}")
        log(f"  clock row: {rows[0]!r}")
        rig.shot(env, drv, "clocks-unprivileged")
    finally:
        if drv:
            drv.close()
        nobody.close()


def without_capability(env, args):
    nobody = Nobody(args.app, capability=False)
    try:
        child = env.child_env()
        child["SURVANE_LOG"] = "warn"
        out_path = os.path.join(env.tmp, "nocap.log")
        app = subprocess.Popen([nobody.launcher], env=child, cwd=nobody.root, stdout=open(out_path, "w"),
                               stderr=subprocess.STDOUT)
        try:
            want = f"PTP on 224.0.1.129:319 via {NIC[0]} failed ("

            def warned():
                with open(out_path) as f:
                    text = f.read()
                return text if want in text and f"PTP on 224.0.1.129:320 via {NIC[0]} failed (" in text else None
            text = rig.wait_until(warned, 30, 0.2, "the warning about the PTP ports")
            line = next(l for l in text.splitlines() if want in l)
            check("Permission denied" in line, f"the warning gives the reason: {line!r}")
            check(" WARN sonavel_survane_lib::clock" in line, f"a warning of the clock discovery: {line!r}")
            log(f"  without the capability: {line}")
        finally:
            code = rig.stop(app)
        check(code == 0, f"exit {code}")
        clocks_tab_says_why(env, nobody)
    finally:
        nobody.close()


REFUSALS = r"""
const box = document.querySelector('.view-clocks .clock-refusals');
return box && {
  rows: [...box.querySelectorAll('li')].map(li => [li.dataset.nic, Number(li.dataset.port), li.innerText]),
  hint: box.querySelector('.refusals-hint')?.innerText ?? null,
  shown: box.getBoundingClientRect().height > 0,
  clocks: document.querySelectorAll('.view-clocks table.clock-table tbody tr').length,
};
"""


def clocks_tab_says_why(env, nobody):
    """The Clocks tab names the refused PTP ports and why, instead of an
    empty list that reads as "no grandmaster"; the Livewire clock listener,
    on an unprivileged port, is not among them."""
    drv = rig.WebDriver(env)
    try:
        drv.session(nobody.launcher)
        rig.wait_until(lambda: rig.frame_ready(drv), 30, 0.1, "the frame")
        rig.set_language(drv, "en")
        drv.js("document.getElementById('tab-clocks').click();")
        # Both ends of the veth pair are usable interfaces of the namespace.
        want = [[nic, port] for nic in sorted((NIC[0], "peer0")) for port in (319, 320)]
        got = rig.wait_until(lambda: (lambda r: r if r and [x[:2] for x in r["rows"]] == want else None)(
            drv.js(REFUSALS)), 20, 0.2, f"the refused PTP ports {want} on the Clocks tab")
        for nic, port, text in got["rows"]:
            check(text == f"PTP 224.0.1.129:{port} · {nic}: Permission denied (os error 13)", f"the row says why: {text!r}")
        check(got["shown"] and got["clocks"] == 0, f"shown, and no clock is listed: {got}")
        check(got["hint"] and "cap_net_bind_service" in got["hint"], f"the hint names the capability: {got['hint']!r}")
        log(f"  Clocks tab: {got['rows'][0][2]!r}; hint {got['hint'][:60]!r}...")
        rig.shot(env, drv, "clocks-no-capability")
    finally:
        drv.close()


def case_ptp_capability(env, args):
    ptp4l = start_ptp4l(env)
    try:
        with_capability(env, args)
        without_capability(env, args)
    finally:
        ptp4l.terminate()
        ptp4l.wait(5)


if __name__ == "__main__":
    rig.single_case_main("ptp-capability", case_ptp_capability, "the PTP capability test", "ptpcap",
                         rig.peer_setup(NIC, (PEER,)))
