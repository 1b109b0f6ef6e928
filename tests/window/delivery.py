#!/usr/bin/python3
"""Events and command results across idle spells, in the real shell.

WebKit lets its script context for messages go after ten idle seconds and
makes a new one for the next message. A shell that kept the context of a
held request (the event pull, a command still running) and answered in it
after such a spell had the answer serialised in the new context and then
destroyed the old one's virtual machine when it let the request go, which
crashed the application process inside JavaScriptCore. Each cycle here
posts a command answered only after an idle spell longer than those ten
seconds, then, just before that answer, another command and a
multi-megabyte event through the event request held meanwhile, and checks
that all three arrive whole and that the process still runs.

Runs the window probe (the real shell with a stand-in core) under Xvfb and
WebKitWebDriver in a private network namespace:

    delivery.py --app build/test/tests/survane_window_probe --artifacts DIR [--cycles N] [--idle S] [--size N]
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rig  # noqa: E402
from rig import WebDriver, check, log  # noqa: E402

# WebKit's idle time before it replaces its message context, and a margin.
IDLE_S = 10.0 + 2.0


# The page's way to post a command; the older shell's script-message
# handler serves the same message, so one run can compare both builds.
POST = ("const post = window.__survane_invoke"
        " || ((m) => window.webkit.messageHandlers.survane.postMessage(m));")


def cycle(drv, n, size, idle):
    """One cycle: a command whose answer comes after an idle spell, a
    command that WebKit gets after its context has gone, and a
    `size`-character event through the request held meanwhile. The page's
    answer holds only sizes, never the payloads."""
    got = drv.js_async(
        "const [n, size, idle, done] = [arguments[0], arguments[1], arguments[2],"
        "  arguments[arguments.length - 1]];"
        + POST +
        "const streams = Array.from({length: 500}, (_, i) => ({id: 'aes67:' + n + ':' + i, name: 'S ' + i,"
        "  ['k' + n + '_' + i]: i, legs: [{label: 'A', destination: '239.1.1.1', port: 5004}]}));"
        "let seen = null;"
        "window.__survane_event = (name, p) => { if (name === 'big') seen = p; };"
        "const later = post({cmd: 'probe_later', args: {ms: Math.round(idle * 1000), payload: streams}});"
        "setTimeout(() => {"
        "  const raw = JSON.stringify(Array.from({length: 64}, () => String(n) + 'x'.repeat(size / 64)));"
        "  const version = post({cmd: 'app_version', args: {}});"
        "  post({cmd: 'probe_emit', args: {event: 'big', raw}}).then(async () => {"
        "    const t0 = performance.now();"
        "    while (seen === null && performance.now() - t0 < 10000) await new Promise(r => setTimeout(r, 20));"
        "    const [v, l] = await Promise.all([version, later]);"
        "    done({items: seen ? seen.length : -1, first: seen ? seen[0].length : -1,"
        "          tag: seen ? seen[63].slice(0, String(n).length) : '', version: typeof v,"
        "          later: l.length, key: l[499]['k' + n + '_499'], leg: l[7].legs[0].port});"
        "  }, e => done({error: String(e)}));"
        "}, Math.round((idle - 0.5) * 1000));", n, size, idle)
    want = {"items": 64, "first": len(str(n)) + size // 64, "tag": str(n), "version": "string",
            "later": 500, "key": 499, "leg": 5004}
    check(got == want, f"cycle {n}: the answers and the event arrived whole: {got}")


def case_delivery(env, args):
    drv = WebDriver(env)
    try:
        drv.session(args.app)
        shown = drv.js_async("const done = arguments[arguments.length - 1];" + POST +
                             "post({cmd: 'show_main_window', args: {}}).then(() => done(true), e => done(String(e)));")
        check(shown is True, f"show_main_window: {shown}")
        pids = drv.app_pids(args.app)
        check(len(pids) == 1, f"one probe process: {pids}")
        for n in range(args.cycles):
            cycle(drv, n, args.size, args.idle)
            check(rig.ended(pids[0]) is False, f"the process still runs after cycle {n}")
            log(f"  cycle {n}: {args.size} characters after {args.idle:.1f} s idle")
    finally:
        drv.close()


if __name__ == "__main__":
    rig.single_case_main("delivery", case_delivery, "the idle-spell delivery case", "wdl", lambda ns, ip: None,
                         (("--cycles", int, 3), ("--idle", float, IDLE_S), ("--size", int, 4 << 20)))
