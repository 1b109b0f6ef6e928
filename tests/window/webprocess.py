#!/usr/bin/python3
"""The web process ends under the page (a crash, the OOM killer): the shell
loads the page again, which reads its lists and subscribes as at start,
while the application and its discovery go on.

The real application with one announced SAP stream, under Xvfb in a private
network namespace; no WebDriver (its session ends with the web process).
The log (SURVANE_LOG=debug) shows the page's commands; a screenshot of the
window after the reload goes to the artefacts folder.

Exit codes: 0 passed, 1 failed, 77 skipped (not root, or a tool missing).
"""
import os
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rig  # noqa: E402
import tabs  # noqa: E402  (its SAP sender and namespace links)
from rig import check  # noqa: E402


def comm_of(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def web_processes(pid):
    return [p for p in rig.descendants(pid) if comm_of(p).startswith("WebKitWebProces")]


def commands_after(text, mark):
    """The commands the page ran after the first line containing `mark`."""
    at = text.find(mark)
    if at < 0:
        return []
    return [line.rsplit("command ", 1)[1] for line in text[at:].splitlines() if "lib::shell: command " in line]


def case_webprocess(env, args):
    sender = tabs.sap_sender()
    os.environ["SURVANE_LOG"] = "debug"
    app = rig.start_app(env, args.app)
    try:
        rig.wait_until(lambda: rig.viewable(env), 20, 0.1, "the window")
        rig.wait_until(lambda: "command list_streams" in rig.output_of(app), 20, 0.1, "the page's first lists")
        # WebKit may keep a second web process for a moment while the page
        # loads (a process swap); wait for the one that stays.
        web = rig.wait_until(lambda: (lambda w: w if len(w) == 1 else None)(web_processes(app.pid)), 10, 0.1,
                             "one web process")
        os.kill(web[0], signal.SIGKILL)

        mark = "the web process ended (it crashed)"
        rig.wait_until(lambda: mark in rig.output_of(app), 10, 0.1, "the shell's note of the ended web process")
        wanted = ("load_settings", "start_ip_discovery", "show_main_window", "list_streams", "list_clocks",
                  "list_devices")
        rig.wait_until(lambda: all(c in commands_after(rig.output_of(app), mark) for c in wanted), 20, 0.1,
                       f"the page's start-up again ({', '.join(wanted)})")
        check(app.poll() is None, "the application still runs")
        fresh = rig.wait_until(lambda: (lambda w: w if len(w) == 1 and w[0] != web[0] else None)(
            web_processes(app.pid)), 10, 0.1, f"a new web process in place of {web}")
        check(rig.viewable(env), "the window is still shown")
        shot = os.path.join(env.artifacts, "window-after-web-process-end.png")
        rig.wait_until(lambda: subprocess.run(["import", "-window", "root", shot], env=env.child_env()).returncode == 0,
                       5, 0.5, "a screenshot")
        rig.log(f"  screenshot {shot}")
    finally:
        code = rig.stop(app)
        sender.close()
    check(code == 0, f"the application ends with 0 after the reload: {code}")


if __name__ == "__main__":
    rig.single_case_main("webprocess", case_webprocess, "the web-process restart test", "wpr",
                         rig.peer_setup(tabs.NIC, (tabs.PEER,)))
