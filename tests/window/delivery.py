#!/usr/bin/python3
"""Events and command results after idle spells, in the real shell.

WebKit lets its script context for messages go after ten idle seconds and
makes a new one for the next message. A shell that kept the context of a
held request and answered in it, after such a spell and a command that had
made the new context, had its answer serialised across the two contexts,
which crashed the application process inside JavaScriptCore with large
payloads. Each cycle here idles past those ten seconds with the page's event
request held, then posts a command that emits a multi-megabyte event while
another command runs, and checks that both arrive whole and that the
process still runs.

Runs the window probe (the real shell with a stand-in core) under Xvfb and
WebKitWebDriver in a private network namespace:

    delivery.py --app build/test/tests/survane_window_probe --artifacts DIR [--cycles N] [--idle S]
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rig  # noqa: E402
from rig import WebDriver, check, log  # noqa: E402

# WebKit's idle time before it replaces its message context, and a margin.
IDLE_S = 10.0 + 1.5


# The page's way to post a command; the older shell's script-message
# handler serves the same message, so one run can compare both builds.
POST = ("const post = window.__survane_invoke"
        " || ((m) => window.webkit.messageHandlers.survane.postMessage(m));")


def cycle(drv, n, size):
    """One emit of a `size`-character event behind an idle spell; the page's
    answer holds only lengths, never the payload."""
    got = drv.js_async(
        "const [n, size, done] = [arguments[0], arguments[1], arguments[arguments.length - 1]];"
        "const raw = JSON.stringify(Array.from({length: 64}, (_, i) => String(n) + 'x'.repeat(size / 64)));"
        "let seen = null;"
        "window.__survane_event = (name, p) => { if (name === 'big') seen = p; };"
        + POST +
        "const slow = post({cmd: 'app_version', args: {}});"
        "post({cmd: 'probe_emit', args: {event: 'big', raw}}).then(async () => {"
        "  const t0 = performance.now();"
        "  while (seen === null && performance.now() - t0 < 10000) await new Promise(r => setTimeout(r, 20));"
        "  const v = await slow;"
        "  done({items: seen ? seen.length : -1, first: seen ? seen[0].length : -1,"
        "        tag: seen ? seen[63].slice(0, String(n).length) : '', version: typeof v});"
        "}, e => done({error: String(e)}));", n, size)
    want = {"items": 64, "first": len(str(n)) + size // 64, "tag": str(n), "version": "string"}
    check(got == want, f"cycle {n}: the event arrived whole and the command answered: {got}")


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
            time.sleep(args.idle)
            cycle(drv, n, args.size)
            check(rig.ended(pids[0]) is False, f"the process still runs after cycle {n}")
            log(f"  cycle {n}: {args.size} characters after {args.idle:.1f} s idle")
    finally:
        drv.close()


if __name__ == "__main__":
    rig.single_case_main("delivery", case_delivery, "the idle-spell delivery case", "wdl", lambda ns, ip: None,
                         (("--cycles", int, 3), ("--idle", float, IDLE_S), ("--size", int, 4 << 20)))
