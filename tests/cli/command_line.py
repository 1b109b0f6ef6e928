#!/usr/bin/python3
"""The executable's command line: --help, --version and unknown options
answer and end before any window, single-instance hand-over or network
activity; SURVANE_LOG attaches a stderr sink at its level.

Each case runs the real executable inside a network namespace of its own
(`unshare -n`, only lo, down) and a /tmp of its own, with no display: a
launch that went on would end with code 101 ("cannot open the display") and
leave the single-instance lock file in its /tmp, so both show a case that
did not end where it should.

Exit codes: 0 all passed, 1 a case failed, 77 skipped (not root).
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77

USAGE_START = "Usage: survane [--automation]\n       survane --help | --version\n"
DISPLAY_NAME = "Sonavel Survane"
VERSION = "Sonavel Survane 35.10.27\n"


def unknown(opt):
    return f"survane: unknown option '{opt}'\nTry 'survane --help' for more information.\n"


DISPLAY_FAILS = "running the application failed: cannot open the display\n"

# arguments, exit code, stdout (a string to equal, or a callable), stderr,
# whether the launch went on to the start-up (and so claimed the instance)
CASES = [
    (["--help"], 0, lambda o: o.startswith(USAGE_START) and "--automation" in o, "", False),
    (["-h"], 0, lambda o: o.startswith(USAGE_START), "", False),
    (["--version"], 0, VERSION, "", False),
    (["--version", "--help"], 0, VERSION, "", False),
    (["--automation", "--version"], 0, VERSION, "", False),
    (["file.txt", "--help"], 0, lambda o: o.startswith(USAGE_START), "", False),
    (["--bogus"], 2, "", unknown("--bogus"), False),
    (["-x"], 2, "", unknown("-x"), False),
    (["--help=1"], 2, "", unknown("--help=1"), False),
    (["--versions"], 2, "", unknown("--versions"), False),
    (["--automation", "--bogus", "--help"], 2, "", unknown("--bogus"), False),
    # What still starts: no options, --automation, plain arguments and
    # anything after "--". Without a display these end with code 101.
    ([], 101, "", DISPLAY_FAILS, True),
    (["--automation"], 101, "", DISPLAY_FAILS, True),
    (["a-file", "-"], 101, "", DISPLAY_FAILS, True),
    (["--", "--bogus"], 101, "", DISPLAY_FAILS, True),
]

# SURVANE_LOG: a stderr sink at that level, nothing without it. A launch
# without a display still creates the default MAC filter (info) first.
MAC_FILTER_LINE = " INFO sonavel_survane_lib::device::macfilter: created default MAC filter at "
LOG_CASES = [
    ("info", lambda e: MAC_FILTER_LINE in e and e.endswith(DISPLAY_FAILS)),
    ("debug", lambda e: MAC_FILTER_LINE in e),
    ("warn", lambda e: e == DISPLAY_FAILS),
    ("", lambda e: e == DISPLAY_FAILS),
    ("chatty", lambda e: e == "survane: SURVANE_LOG='chatty' is not one of error, warn, info, debug, trace; "
                              "no diagnostics\n" + DISPLAY_FAILS),
]

# settings.json: what it holds, whether the start warns that it is damaged.
SETTINGS_WARNING = " WARN sonavel_survane_lib::config: "
SETTINGS_DEFAULTS = "); the defaults apply until the next save keeps it aside"
SETTINGS_CASES = [
    ("cut short", b'{"language": "de", ', True),
    ("not UTF-8", b'{"language": "\xff"}', True),
    ("valid", b'{"language": "de"}', False),
    ("empty", b"", False),
]


def run_case(app, argv, tmp, extra_env=None, settings=None):
    """Runs the executable with its own network namespace and its own /tmp
    (a fresh folder bound there in a mount namespace of its own, holding the
    home and the runtime folder too); gives the exit code, both outputs and
    the files the single-instance guard left."""
    own_tmp = tempfile.mkdtemp(dir=tmp)
    os.chmod(own_tmp, 0o1777)
    inside = lambda path: "/tmp/" + os.path.relpath(path, own_tmp)
    runtime = tempfile.mkdtemp(dir=own_tmp)
    os.chmod(runtime, 0o700)
    home = tempfile.mkdtemp(dir=own_tmp)
    if settings is not None:
        folder = os.path.join(home, ".config", "com.tarvik.sonavel.survane")
        os.makedirs(folder)
        with open(os.path.join(folder, "settings.json"), "wb") as f:
            f.write(settings)
    env = {"PATH": "/usr/bin:/bin", "HOME": inside(home), "XDG_RUNTIME_DIR": inside(runtime), "LANG": "C.UTF-8",
           **(extra_env or {})}
    # The executable is reached through a descriptor: the bind hides it
    # when it lies below /tmp.
    exe = os.open(app, os.O_RDONLY)
    try:
        p = subprocess.run(["unshare", "-n", "-m", "--propagation", "private", "--", "/bin/sh", "-c",
                            f'mount --bind "$0" /tmp && exec /proc/self/fd/{exe} "$@"', own_tmp, *argv],
                           env=env, capture_output=True, text=True, timeout=60, pass_fds=(exe,))
    finally:
        os.close(exe)
    files = sorted(os.path.relpath(os.path.join(d, n), own_tmp) for d, _, names in os.walk(own_tmp) for n in names
                   if n.startswith("com.tarvik.sonavel.survane."))
    return p.returncode, p.stdout, p.stderr, files

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True)
    ap.add_argument("--project-version", help="CMake's project version, which --version must show")
    args = ap.parse_args()
    if os.geteuid() != 0:
        print("SKIP: the command-line cases need root to run the executable in a network namespace of its own")
        return SKIP
    if shutil.which("unshare") is None:
        print("SKIP: unshare not found")
        return SKIP
    failed = 0
    tmp = tempfile.mkdtemp(prefix="survane-cli-")
    try:
        for argv, code, out, err, started in CASES:
            got_code, got_out, got_err, files = run_case(os.path.abspath(args.app), argv, tmp)
            problems = []
            if got_code != code:
                problems.append(f"exit {got_code}, want {code}")
            if not (out(got_out) if callable(out) else got_out == out):
                problems.append(f"stdout {got_out!r}")
            if got_err != err:
                problems.append(f"stderr {got_err!r}, want {err!r}")
            if bool(files) != started:
                problems.append(f"guard files {files}: the launch {'did not start' if started else 'went on'}")
            if problems:
                failed += 1
                print(f"FAIL {argv}: " + "; ".join(problems))
            else:
                print(f"PASS {argv}: exit {got_code}")
        if args.project_version:
            want = f"{DISPLAY_NAME} {args.project_version}\n"
            _, got_out, _, _ = run_case(os.path.abspath(args.app), ["--version"], tmp)
            if got_out != want:
                failed += 1
                print(f"FAIL --version shows {got_out!r}, CMake's project version gives {want!r}")
            else:
                print("PASS --version shows CMake's project version")
        for value, err in LOG_CASES:
            got_code, _, got_err, _ = run_case(os.path.abspath(args.app), [], tmp, {"SURVANE_LOG": value})
            if got_code != 101 or not err(got_err):
                failed += 1
                print(f"FAIL SURVANE_LOG={value!r}: exit {got_code}, stderr {got_err!r}")
            else:
                print(f"PASS SURVANE_LOG={value!r}")
        # A damaged settings.json is said at start, before any window.
        for what, settings, warned in SETTINGS_CASES:
            got_code, _, got_err, _ = run_case(os.path.abspath(args.app), [], tmp, {"SURVANE_LOG": "warn"}, settings)
            lines = [l for l in got_err.splitlines() if SETTINGS_WARNING in l]
            if got_code != 101 or len(lines) != (1 if warned else 0) or \
                    (warned and not lines[0].endswith(SETTINGS_DEFAULTS)):
                failed += 1
                print(f"FAIL settings.json {what}: exit {got_code}, stderr {got_err!r}")
            else:
                print(f"PASS settings.json {what}: {lines[0] if lines else 'no warning'}")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
