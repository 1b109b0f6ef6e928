#!/usr/bin/python3
"""The Router with a Dante device, and the player bar and details in German,
as WebKitGTK draws them in the real window: the application runs under
WebKitWebDriver and Xvfb inside a private network namespace that this script
creates and removes (loopback and one veth pair whose two ends both live in
it), with its own HOME and /tmp.

Peers on the pair's other end: the fake Dante device (a process of its own:
four receive channels, one transmit channel), advertised by python3-zeroconf
as _netaudio-arc._udp, and a small SAP sender (RFC 2974) of one L24 stream.

Checks: each Router column header is a narrow column whose label reads
bottom to top inside it (WebKitGTK draws no vertical writing mode in a table
cell); in German the player bar keeps its controls on one line and uncut at
the minimum window size, and the details show the core's rows in German with
one source row. Screenshots: the Router with its columns expanded, the
Transmitters tab in German with a stream selected.

Exit codes: 0 passed, 1 failed, 77 skipped (not root, or a tool missing).
"""
import json
import os
import subprocess
import threading

import rig  # the window rig's helpers: Env, WebDriver, waits
from rig import check

SOURCE_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
NIC = ("nic0", "10.83.0.1")
PEER = "10.83.0.2"
GROUP = "239.69.83.10"
SESSION = "Survane Router L24"
DANTE = "WindowDante"

# The header geometry that both engines must draw (the page tests run the same check in Chromium).
ROUTER_HEAD_FAULTS = r"""
const out = [];
const heads = [...document.querySelectorAll('.matrix .col-head')];
if (heads.length === 0) out.push('no column headers');
for (const th of heads) {
  const name = th.textContent.trim();
  const cell = th.getBoundingClientRect();
  const label = th.querySelector('.col-label').getBoundingClientRect();
  if (cell.width > 40) out.push(`${name}: the column is ${cell.width}px wide`);
  if (label.height <= label.width) out.push(`${name}: the label is not upright (${label.width}x${label.height})`);
  if (label.left < cell.left - 1 || label.right > cell.right + 1 || label.top < cell.top - 1 || label.bottom > cell.bottom + 1)
    out.push(`${name}: the label leaves its cell`);
  const chevron = th.querySelector('.chevron')?.getBoundingClientRect();
  const text = th.querySelector('.col-label > span:not(.muted)')?.getBoundingClientRect();
  if (chevron && text && chevron.top < text.bottom - 1) out.push(`${name}: the chevron is not below the name`);
}
return out;
"""

PLAYER_BAR_FAULTS = r"""
const bar = document.querySelector('.player-bar');
const out = [];
if (bar.scrollWidth > bar.clientWidth + 1) out.push(`the bar overflows: ${bar.scrollWidth} > ${bar.clientWidth}`);
for (const el of bar.querySelectorAll('button, .player-field > span, .player-stream, .player-no-device')) {
  const name = el.className || el.tagName;
  const r = document.createRange();
  r.selectNodeContents(el);
  const tops = new Set([...r.getClientRects()].filter((x) => x.width > 0).map((x) => Math.round(x.top)));
  if (tops.size > 1) out.push(`${name}: ${tops.size} lines`);
  const cuttable = el.matches('.player-stream, .player-no-device');
  if (el.scrollHeight > el.clientHeight + 1) out.push(`${name}: cut at the bottom`);
  if (!cuttable && el.scrollWidth > el.clientWidth + 1) out.push(`${name}: cut at the side`);
  if (cuttable && el.scrollWidth > el.clientWidth + 1 && el.title !== el.textContent) out.push(`${name}: cut without its title`);
}
return out;
"""

DETAIL_LABELS = "return [...document.querySelectorAll('.view-transmitters .detail-row dt')].map((d) => d.textContent);"


def sap_packet():
    """A SAP announcement (message id hash 0x5a83) of one L24/48000/2 stream."""
    return rig.sap_packet(PEER, 0x5A83, f"v=0\r\no=- 83 1 IN IP4 {PEER}\r\ns={SESSION}\r\nc=IN IP4 {GROUP}/32\r\n"
                          "t=0 0\r\nm=audio 5004 RTP/AVP 96\r\na=rtpmap:96 L24/48000/2\r\na=ptime:1\r\n")


class Peers:
    """The fake Dante device, its zeroconf advertisement and the SAP sender."""

    def __init__(self, fake_dante, tmp):
        self.procs = []
        self.dante = subprocess.Popen([fake_dante, PEER], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      stderr=open(os.path.join(tmp, "dante.log"), "w"), text=True)
        self.procs.append(self.dante)
        check(self.dante.stdout.readline().strip() == "ready", "the fake Dante device did not start")
        threading.Thread(target=lambda: [None for _ in self.dante.stdout], daemon=True).start()
        config = os.path.join(tmp, "zeroconf.json")
        with open(config, "w") as f:
            json.dump([{"type": "_netaudio-arc._udp.local.", "instance": f"{DANTE}._netaudio-arc._udp.local.",
                        "port": 4440, "server": f"{DANTE}.local.", "address": PEER}], f)
        zc = subprocess.Popen(["/usr/bin/python3", os.path.join(SOURCE_ROOT, "tests/ruvo/peers/zeroconf_peer.py"),
                               PEER, config], stdout=subprocess.PIPE,
                              stderr=open(os.path.join(tmp, "zeroconf.log"), "w"), text=True)
        self.procs.append(zc)
        check(zc.stdout.readline().strip() == "ready", "the zeroconf peer did not start")
        self.sap = rig.SapAnnouncer(PEER, sap_packet())

    def close(self):
        self.sap.close()
        for p in self.procs:
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(3)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()


def case_views(env, args):
    global SOURCE_ROOT
    SOURCE_ROOT = rig.under_keep(SOURCE_ROOT, args.keep_tmp)
    peers = Peers(args.fake_dante, env.tmp)
    drv = rig.WebDriver(env)
    try:
        rig.open_page(drv, args.app)
        rig.wait_until(lambda: drv.js("return document.getElementById('tab-router')?.textContent.trim()")
                       == "Router", 5, 0.05, "the English tab labels")

        # The Router: the Dante device as a column (its transmit channel) and as a row.
        drv.js("document.getElementById('tab-router').click();")
        rig.wait_until(lambda: drv.js("return [...document.querySelectorAll('.col-head')]"
                                      ".some((e) => e.textContent.includes(arguments[0])) &&"
                                      "document.querySelectorAll('.rx-row').length > 0", DANTE),
                       60, 0.2, f"{DANTE} as a column and a row of the Router")
        drv.js("document.querySelector('.all-cols').click(); document.querySelector('.all-rows').click();")
        rig.wait_until(lambda: drv.js("return document.querySelectorAll('.col-head.channel').length > 0"), 5, 0.05,
                       "the expanded channel columns")
        faults = drv.js(ROUTER_HEAD_FAULTS)
        rig.shot(env, drv, "router")
        check(faults == [], f"the Router's column headers: {faults}")

        # German: the Transmitters tab with the announced stream selected.
        rig.set_language(drv, "de")
        drv.js("document.getElementById('tab-transmitters').click();")
        rig.wait_until(lambda: drv.js("return [...document.querySelectorAll('.stream-row .row-name')]"
                                      ".some((e) => e.textContent === arguments[0])", SESSION),
                       15, 0.1, f"the row of {SESSION!r}")
        faults = drv.js(PLAYER_BAR_FAULTS)
        check(faults == [], f"the German player bar with nothing selected: {faults}")
        drv.js("[...document.querySelectorAll('.stream-row')]"
               ".find(r => r.querySelector('.row-name').textContent === arguments[0]).click();", SESSION)
        labels = rig.wait_until(lambda: (lambda l: l if "Sitzung" in l else None)(drv.js(DETAIL_LABELS)), 5, 0.05,
                                "the German detail rows")
        for english in ("Session", "Multicast source", "Discovery", "Source"):
            check(english not in labels, f"no English label {english!r} in the details: {labels}")
        check(labels.count("Quelle") == 1, f"one source row: {labels}")
        check("Erkennung" in labels, f"the core's Discovery row in German: {labels}")
        faults = drv.js(PLAYER_BAR_FAULTS)
        rig.shot(env, drv, "details-de")
        check(faults == [], f"the German player bar with a stream selected: {faults}")
    finally:
        drv.close()
        peers.close()


if __name__ == "__main__":
    rig.single_case_main("views", case_views, "the window views test", "views", rig.peer_setup(NIC, (PEER,)),
                         paths=("fake_dante",))
