#!/usr/bin/python3
"""One pass through the five tabs in the real window: the application runs
under WebKitWebDriver and Xvfb inside a private network namespace that this
script creates and removes (loopback and one veth pair whose two ends both
live in it, no route out), with its own HOME and /tmp. A small sender on the
peer end of the pair announces one L24 stream by SAP (RFC 2974), so the
Transmitters tab lists a real row. Each tab is clicked in turn; its view's
own elements must appear, the tab must be the one marked active, and no
error panel may stand in the view's place. One screenshot per tab goes to the
artefacts folder.

Exit codes: 0 passed, 1 failed, 77 skipped (not root, or a tool missing).
"""

import rig  # the window rig's helpers: Env, WebDriver, waits
from rig import check

NIC = ("nic0", "10.81.0.1")
PEER = "10.81.0.2"
GROUP = "239.69.81.10"
SESSION = "Survane Tabs L24"

# Per tab: the view's section class and the elements that make it that view.
TABS = [
    ("transmitters", "Transmitters", "view-transmitters",
     [".view-transmitters .stream-list", ".view-transmitters .details", ".filter-tab"]),
    ("receivers", "Receivers", "view-receivers",
     [".view-receivers .stream-list", ".view-receivers .details", ".filter-tab"]),
    ("router", "Router", "view-router",
     [".view-router table.matrix", ".view-router select.router-protocol", ".view-router .router-col-filter",
      ".view-router .router-row-filter"]),
    ("clocks", "Clocks", "view-clocks",
     [".view-clocks table.clock-table", ".view-clocks .chips .chip", ".view-clocks .details"]),
    ("devices", "Devices", "view-devices",
     [".view-devices table.device-table", ".view-devices .details"]),
]

TAB_STATE = r"""
const [id, wanted] = arguments;
const tab = document.getElementById(`tab-${id}`);
const views = [...document.querySelectorAll('.view-host > section.view')];
return {
  tab: tab ? {label: tab.textContent.trim(), active: tab.classList.contains('active'),
              selected: tab.getAttribute('aria-selected')} : null,
  active: [...document.querySelectorAll('.tabbar .tab.active')].map(t => t.id),
  views: views.map(v => [...v.classList]),
  missing: wanted.filter(s => !document.querySelector(s)),
  errorPanel: document.querySelector('.error-panel')?.innerText ?? null,
  rows: [...document.querySelectorAll('.stream-row')].map(r => [r.querySelector('.row-name')?.textContent,
                                                                 r.querySelector('.row-nic')?.textContent]),
};
"""


def sap_packet():
    """A SAP announcement (message id hash 0x5a17) of one L24/48000/2 stream."""
    return rig.sap_packet(PEER, 0x5A17, f"v=0\r\no=- 81 1 IN IP4 {PEER}\r\ns={SESSION}\r\nc=IN IP4 {GROUP}/32\r\n"
                          "t=0 0\r\nm=audio 5004 RTP/AVP 96\r\na=rtpmap:96 L24/48000/2\r\na=ptime:1\r\n")


def sap_sender():
    return rig.SapAnnouncer(PEER, sap_packet())


def case_tabs(env, args):
    sender = sap_sender()
    drv = rig.WebDriver(env)
    try:
        rig.open_page(drv, args.app)
        rig.wait_until(lambda: drv.js("return document.getElementById('tab-transmitters')?.textContent.trim()")
                       == "Transmitters", 5, 0.05, "the English tab labels")

        for tab_id, label, view, wanted in TABS:
            drv.js("document.getElementById(`tab-${arguments[0]}`).click();", tab_id)

            def ready():
                st = drv.js(TAB_STATE, tab_id, wanted)
                if st["errorPanel"] is not None:
                    return st  # fails below, without waiting out the time-out
                return st if len(st["views"]) == 1 and view in st["views"][0] and not st["missing"] else None
            try:
                st = rig.wait_until(ready, 10, 0.05, f"the {label} view with its elements")
            except rig.Failure as e:
                raise rig.Failure(f"{e}: {drv.js(TAB_STATE, tab_id, wanted)}") from None
            check(st["errorPanel"] is None, f"{label}: an error panel in place of the view: {st['errorPanel']!r}")
            check(st["tab"] == {"label": label, "active": True, "selected": "true"},
                  f"{label}: the tab is marked active: {st['tab']}")
            check(st["active"] == [f"tab-{tab_id}"], f"{label}: the only active tab: {st['active']}")

            if tab_id == "transmitters":
                # The announced stream arrives as a row with its session name;
                # selecting it shows its SDP in the details.
                rows = rig.wait_until(lambda: drv.js(TAB_STATE, tab_id, wanted)["rows"], 15, 0.1,
                                      f"the row of {SESSION!r}")
                check(rows == [[SESSION, NIC[0]]], f"one row, the announced stream on {NIC[0]}: {rows}")
                drv.js("[...document.querySelectorAll('.stream-row')]"
                       ".find(r => r.querySelector('.row-name').textContent === arguments[0]).click();", SESSION)
                sdp = rig.wait_until(lambda: drv.js("return document.querySelector('.view-transmitters .sdp pre')"
                                                    "?.textContent ?? ''"), 5, 0.05, "the SDP of the selected stream")
                check(f"s={SESSION}" in sdp and f"c=IN IP4 {GROUP}/32" in sdp, f"the SDP as announced: {sdp!r}")
            rig.shot(env, drv, f"tab-{tab_id}")
    finally:
        drv.close()
        sender.close()


if __name__ == "__main__":
    rig.single_case_main("tabs", case_tabs, "the window tab test", "tab", rig.peer_setup(NIC, (PEER,)))
