#!/usr/bin/python3
"""The player without an output device, in the real window: the application
runs under WebKitWebDriver and Xvfb inside a private network namespace that
this script creates and removes (loopback and one veth pair whose two ends
both live in it), with no sound card, an ALSA configuration whose default
names a card that does not exist, no JACK server and no PulseAudio, so
PortAudio finds no output at all. ffmpeg
announces one L24 stream by SAP and sends it by RTP. Playing it must say
plainly that no output device was found, while the metering goes on (the
signal light is lit by level messages with signal). A screenshot of the
player bar goes to the artefacts folder.

Exit codes: 0 passed, 1 failed, 77 skipped (not root, or a tool missing).
"""
import os
import shutil
import subprocess

import rig  # the window rig's helpers: Env, WebDriver, waits
from rig import check, log

NIC = ("nic0", "10.83.0.1")
PEER = "10.83.0.2"
GROUP = "239.69.83.10"
TITLE = "Survane No Output L24"
HINT = "No output device found: the stream is metered but not heard"

PLAYER = r"""
const hint = document.querySelector('.player-bar .player-no-device');
return {
  hint: hint ? hint.textContent : null,
  hintShown: hint ? hint.getBoundingClientRect().width > 0 : false,
  role: hint ? hint.getAttribute('role') : null,
  options: document.querySelectorAll('.player-device option').length,
  active: document.querySelector('.player-bar .activity.on') !== null,
  stopEnabled: !(document.querySelector('.player-stop')?.disabled ?? true),
};
"""


def case_no_output(env, args):
    for tool in ("ffmpeg",):
        if shutil.which(tool) is None:
            raise rig.Failure(f"{tool} not found (scripts/install-deps.sh installs it)")
    # No sound card (this run's mount namespace hides the machine's), and an
    # ALSA configuration whose only PCM, the default, names a card that does
    # not exist; no JACK server and no PulseAudio either.
    if os.path.isdir("/dev/snd"):
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=755", "tmpfs", "/dev/snd"], check=True)
    asound = os.path.join(env.tmp, "asound.conf")
    with open(asound, "w") as f:
        f.write("pcm.!default {\n  type hw\n  card 99\n}\n")
    base = env.child_env
    env.child_env = lambda: {**base(), "ALSA_CONFIG_PATH": asound, "JACK_NO_START_SERVER": "1",
                             "PULSE_SERVER": "unix:/nonexistent"}
    sender = rig.ffmpeg_sap_sender(os.path.join(env.tmp, "ffmpeg.log"), GROUP, TITLE)
    drv = rig.WebDriver(env)
    try:
        rig.open_page(drv, args.app)
        check(drv.invoke("list_output_devices") == {"ok": []}, "the core lists no output device")
        rig.wait_until(lambda: drv.js("return [...document.querySelectorAll('.stream-row .row-name')]"
                                      ".some(n => n.textContent === arguments[0])", TITLE), 20, 0.1,
                       f"the row of {TITLE!r}")
        drv.js("[...document.querySelectorAll('.stream-row')]"
               ".find(r => r.querySelector('.row-name').textContent === arguments[0]).click();", TITLE)
        # The player takes the selection on its next render; play only then.
        rig.wait_until(lambda: drv.js("return document.querySelector('.player-bar .player-stream')?.textContent")
                       == TITLE, 5, 0.05, "the player to hold the selected stream")
        drv.js("document.querySelector('.player-play').click();")
        st = rig.wait_until(lambda: (lambda s: s if s["active"] else None)(drv.js(PLAYER)), 20, 0.05,
                            "the signal light (levels with signal)")
        check(st["hint"] == HINT and st["hintShown"] and st["role"] == "status",
              f"the player says that no output device was found: {st}")
        check(st["options"] == 0 and st["stopEnabled"], f"nothing to choose, and the monitor runs: {st}")
        # The metering goes on: level messages keep arriving.
        got = drv.js_async(
            "const done = arguments[arguments.length - 1]; let n = 0;"
            "const prev = window.__survane_event;"
            "window.__survane_event = (name, p) => { if (name === 'monitor:levels') n++; prev(name, p); };"
            "setTimeout(() => { window.__survane_event = prev; done(n); }, 1000);")
        check(got >= 5, f"level messages in one second: {got}")
        log(f"  {st['hint']!r}; {got} level messages in one second")
        rig.shot(env, drv, "player-no-output")
        drv.js("document.querySelector('.player-stop').click();")
    finally:
        drv.close()
        sender.terminate()
        sender.wait(5)


if __name__ == "__main__":
    rig.single_case_main("no-output", case_no_output, "the no-output window test", "noout",
                        rig.peer_setup(NIC, (PEER,)))
