#!/usr/bin/python3
"""The menu drawers in the real window: the application runs under
WebKitWebDriver and Xvfb inside a private network namespace that this script
creates and removes (loopback and one veth pair, no route out), with its own
HOME and /tmp. Each of the six drawers, and Credits, EULA and the version
history from About, opens and closes; the manual and FAQ pages come from the
embedded assets and render in the system web view. News finds no route out
and says so. A real right click (XTEST) on the frame and inside the manual,
FAQ and history pages opens no context menu. Screenshots go to the artefacts
folder.

Exit codes: 0 passed, 1 failed, 77 skipped (not root, or a tool missing).
"""
import os
import subprocess
import time

import rig  # the window rig's helpers: Env, WebDriver, waits
from rig import check

NIC = ("nic0", "10.80.0.1")

FAQ_ANCHORS = ["monitor", "mdns-tab", "config-folder"]
MANUAL_ANCHORS = [
    "overview", "requirements", "topbar", "about", "tabbar", "bottombar", "filter", "stream-list", "favourites",
    "stream-details", "monitor", "redundant-streams", "metering", "receivers", "receiver-details",
    "compatible-streams", "router", "clocks", "devices", "news", "faq", "feedback", "configuration", "appearance",
    "updates", "troubleshooting",
]

OPEN_FROM_MENU = r"""
document.querySelector('.menu-button').click();
await new Promise(r => setTimeout(r, 50));
document.querySelector(`.menu-list [data-drawer="${arguments[0]}"]`).click();
"""

DRAWER = r"""
const d = document.querySelector('.drawer');
const f = d && d.querySelector('.drawer-page');
let page = null;
if (f && f.contentDocument && f.contentDocument.readyState === 'complete' &&
    f.contentDocument.location.href !== 'about:blank' && f.contentDocument.querySelector('main')) {
  const doc = f.contentDocument;
  page = {url: doc.location.href, title: doc.title, lang: doc.documentElement.lang,
          sections: [...doc.querySelectorAll('main > section')].map(s => s.id),
          height: doc.documentElement.scrollHeight, navWidth: doc.querySelector('nav')?.getBoundingClientRect().width ?? 0};
}
return d ? {id: d.getAttribute('data-drawer'), text: d.innerText, width: d.getBoundingClientRect().width, page} : null;
"""


def drawer(drv, want, page=False, timeout=10):
    def ready():
        d = drv.js(DRAWER)
        if not d or d["id"] != want:
            return None
        return d if (not page or d["page"]) else None
    return rig.wait_until(ready, timeout, 0.1, f"the {want} drawer")


def menus(env):
    """Ids of the mapped menu windows (GTK maps a menu as a child of the root
    and types it as a popup menu; tooltips and the main window do not count)."""
    run = lambda *a: subprocess.run(a, env=env.child_env(), capture_output=True, text=True).stdout
    ids = [line.split()[0] for line in run("xwininfo", "-root", "-children").splitlines()
           if line.strip().startswith("0x")]
    return {w for w in ids
            if "MENU" in run("xprop", "-id", w, "_NET_WM_WINDOW_TYPE")
            and "Map State: IsViewable" in run("xwininfo", "-id", w)}


def right_click_opens_no_menu(env, drv, what, selector):
    """A real right click through XTEST in the middle of the element; WebDriver's
    synthesised clicks would not reach WebKit's own context menu."""
    x, y = drv.js("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                  "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];", selector)
    wid = rig.viewable(env)[0]
    xdo = lambda *a: subprocess.run(["xdotool", *a], env=env.child_env(), capture_output=True, text=True)
    before = menus(env)
    xdo("mousemove", "--window", wid, str(x), str(y))
    xdo("click", "3")
    time.sleep(0.6)
    popups = menus(env) - before
    if popups:
        # The whole screen, menu included (WebDriver's screenshot holds only the page).
        path = os.path.join(env.artifacts, f"window-context-menu-{what.replace(' ', '-')}.png")
        subprocess.run(["import", "-window", "root", path], env=env.child_env(), capture_output=True)
        xdo("key", "Escape")
    check(not popups, f"a right click in {what} opens no context menu (new menu windows {sorted(popups)})")


def close(drv):
    drv.js("document.querySelector('.drawer-close').click();")


def case_drawers(env, args):
    drv = rig.WebDriver(env)
    try:
        drv.session(args.app)
        rig.wait_until(lambda: rig.frame_ready(drv), 30, 0.1, "the frame with the version")
        drv.js("localStorage.setItem('avb.theme', 'illetes'); localStorage.setItem('avb.mode', 'dark');")
        right_click_opens_no_menu(env, drv, "the frame", ".tabbar")

        for name in ("about", "news", "manual", "faq", "feedback", "configuration"):
            drv.js_async("const done = arguments[arguments.length - 1];"
                         "(async () => {" + OPEN_FROM_MENU + "})().then(() => done(true), e => done(String(e)));", name)
            d = drawer(drv, name, page=name in ("manual", "faq"))
            if name == "about":
                rig.wait_until(lambda: "35.1027" in (drv.js(DRAWER) or {}).get("text", ""), 10, 0.1,
                               "About with the version from app_version")
            if name == "news":
                d = rig.wait_until(lambda: (lambda x: x if x and "No Internet connection." in x["text"] or
                                            (x and "Keine Internetverbindung." in x["text"]) else None)(drv.js(DRAWER)),
                                   15, 0.2, "News without a route out")
            if name == "manual":
                p = d["page"]
                check(p["url"].startswith("survane://localhost/user_manual_") and p["url"].endswith(".html"),
                      f"manual from the embedded assets: {p['url']}")
                check(p["sections"] == MANUAL_ANCHORS, f"the 26 sections in order: {p['sections']}")
                check(p["height"] > 3000 and 250 <= p["navWidth"] <= 270, f"the manual renders: {p}")
            if name == "faq":
                p = d["page"]
                check(p["title"] == "Sonavel Survane — FAQ" and p["sections"] == FAQ_ANCHORS, f"FAQ page: {p}")
            rig.shot(env, drv, f"drawer-{name}")
            if name in ("manual", "faq"):
                right_click_opens_no_menu(env, drv, f"the {name} page", ".drawer-page")
            close(drv)
            rig.wait_until(lambda: drv.js("return document.querySelector('.drawer') === null"), 5, 0.05,
                           f"{name} closed")

        # Credits, EULA and the history open from About and return to it.
        drv.js_async("const done = arguments[arguments.length - 1];"
                     "(async () => {" + OPEN_FROM_MENU + "})().then(() => done(true), e => done(String(e)));", "about")
        drawer(drv, "about")
        for sub, sel in (("credits", ".about-credits"), ("eula", ".about-eula"), ("history", ".about-version")):
            drv.js("document.querySelector(arguments[0]).click();", sel)
            d = drawer(drv, sub, page=sub == "history")
            if sub == "credits":
                check("WebKitGTK" in d["text"] and "Preact" in d["text"], "Credits lists the libraries")
            if sub == "history":
                check(d["page"]["url"] == "survane://localhost/history.html", f"history page {d['page']}")
            rig.shot(env, drv, f"drawer-{sub}")
            if sub == "history":
                right_click_opens_no_menu(env, drv, "the history page", ".drawer-page")
            close(drv)
            drawer(drv, "about")

        # The manual follows a language switch at once.
        drv.js("document.querySelector('.drawer-close').click();")
        rig.wait_until(lambda: drv.js(DRAWER) is None, 5, 0.05, "the About drawer to close")
        rig.set_language(drv, "fr")
        drv.js_async("const done = arguments[arguments.length - 1];"
                     "(async () => {" + OPEN_FROM_MENU + "})().then(() => done(true), e => done(String(e)));", "manual")
        d = rig.wait_until(lambda: (lambda x: x if x and x["page"] and x["page"]["lang"] == "fr" else None)(drv.js(DRAWER)),
                           10, 0.1, "the French manual")
        check(d["page"]["title"] == "Sonavel Survane — Manuel d'utilisation", f"French title {d['page']['title']!r}")
        rig.shot(env, drv, "manual-fr")
    finally:
        drv.close()


if __name__ == "__main__":
    rig.single_case_main("drawers", case_drawers, "the window drawer tests", "drw", rig.one_link(NIC))
