#!/usr/bin/python3
"""The Debian package as CPack builds it from this build folder: its file
name (the one the update check downloads and its installer check accepts),
its control fields (Depends naming the package of every program the code
and the postinst start), the files it puts in place (the executable, the desktop
entry, the icon), the postinst that grants cap_net_bind_service, and what
`cmake --install` puts under a scratch prefix.

The package is built in a scratch folder and unpacked with dpkg-deb -x into
a scratch root; nothing is installed on the machine. The unpacked executable
answers --version inside a network namespace of its own (`unshare -n`), and
the postinst is run against the unpacked executable; both need root and are
skipped without it, the rest runs as any user.

Exit codes: 0 passed, 1 failed, 77 skipped (cpack or dpkg-deb missing).
"""
import argparse
import configparser
import glob
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile

SKIP = 77
APP_ID = "com.tarvik.sonavel.survane"


# Every program that the application or its postinst starts, with the
# Debian package that provides it on Debian 12. The package's Depends must
# name each: net-tools, for one, has priority optional and is missing from
# many installs, and without arp no device gets a MAC.
PROGRAMS = {
    "/usr/sbin/arp": "net-tools",  # the MAC look-up of device admission
    "xdg-open": "xdg-utils",       # web pages and the downloaded installer
    "setcap": "libcap2-bin",       # the postinst's cap_net_bind_service
}
# The programs run only by macOS builds.
OTHER_PLATFORMS = {"open"}
# A constant that names a program the code starts: NAME_PROGRAM or OPENER.
PROGRAM_CONSTANT = re.compile(r'constexpr\b[^=;]*\b(?:[A-Z_]+_PROGRAM|OPENER)\s*=\s*"([^"]+)"')
# The first word of each command line of the postinst.
POSTINST_COMMAND = re.compile(r"^\s*(?:if\s+!?\s*|then\s+|!\s*)*([A-Za-z][\w.-]*)\b", re.M)
SHELL_WORDS = {"set", "if", "then", "fi", "else", "exit", "echo", "case", "esac", "true", "false"}


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


def run(*cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, check=True, **kw).stdout


def files_under(root):
    out = set()
    for dirpath, dirnames, filenames in os.walk(root):
        for name in filenames:
            out.add("/" + os.path.relpath(os.path.join(dirpath, name), root))
    return out


def programs_in_sources(source_dir):
    """The program names of the PROGRAM_CONSTANT constants under src/, left
    out those inside a macOS-only preprocessor branch."""
    found = set()
    for path in glob.glob(os.path.join(source_dir, "src", "**", "*.[ch]*"), recursive=True):
        apple = []  # per open #if: True while in its macOS-only branch
        for line in open(path, encoding="utf-8", errors="replace"):
            word = line.strip()
            if word.startswith("#if"):
                apple.append("__APPLE__" in word and "!" not in word)
            elif word.startswith("#else") or word.startswith("#elif"):
                if apple:
                    apple[-1] = False
            elif word.startswith("#endif"):
                if apple:
                    apple.pop()
            elif not any(apple):
                found.update(PROGRAM_CONSTANT.findall(line))
    return found - OTHER_PLATFORMS


def programs_in_postinst(script):
    return {w for w in POSTINST_COMMAND.findall(script) if w not in SHELL_WORDS}


def owning_package(program):
    """The installed package that owns `program` (dpkg -S, through /usr or
    not), or None when this machine lacks it."""
    path = program if os.path.isabs(program) else shutil.which(program, path="/usr/sbin:/usr/bin:/sbin:/bin")
    if path is None:
        return None
    for candidate in {path, os.path.realpath(path), re.sub(r"^/usr/", "/", path)}:
        got = subprocess.run(["dpkg", "-S", candidate], capture_output=True, text=True)
        if got.returncode == 0:
            return got.stdout.split(":", 1)[0].strip()
    return None


def check_programs(depends, started):
    """Every started program is known to PROGRAMS, its package agrees with
    dpkg where the program is installed, and Depends names that package."""
    for program in sorted(started):
        check(program in PROGRAMS, f"the code starts {program}: name its Debian package in PROGRAMS")
        package = PROGRAMS[program]
        owner = owning_package(program)
        check(owner is None or owner == package, f"{program} comes from {owner}, not {package}")
        check(package in depends, f"depends on {package} for {program}: {', '.join(depends)}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build-dir", required=True)
    ap.add_argument("--source-dir", required=True)
    ap.add_argument("--file", required=True)
    ap.add_argument("--download-url", required=True)
    ap.add_argument("--version", required=True)
    args = ap.parse_args()
    for tool in ("cpack", "dpkg-deb"):
        if shutil.which(tool) is None:
            print(f"SKIP: {tool} not found")
            return SKIP
    scratch = tempfile.mkdtemp(prefix="survane-package-")
    try:
        checks(args, scratch)
    except (Failure, subprocess.CalledProcessError) as e:
        detail = f"{e}\n{e.stdout}\n{e.stderr}" if isinstance(e, subprocess.CalledProcessError) else str(e)
        print(f"FAIL package: {detail}")
        return 1
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("PASS package")
    return 0


def checks(args, scratch):
    # The name: Debian's, the one the update check downloads, and one its
    # installer check accepts (a plain name ending in ".deb").
    check(args.file == f"sonavel-survane_{args.version}_{run('dpkg', '--print-architecture').strip()}.deb",
          f"Debian's file name: {args.file}")
    check(args.download_url.startswith("https://") and args.download_url.rsplit("/", 1)[1] == args.file,
          f"the default download URL names the package: {args.download_url}")
    header = open(os.path.join(args.build_dir, "generated", "http", "service_settings.h")).read()
    check(f'"{args.download_url}"' in header, "the core is built with that download URL")

    run("cpack", "-G", "DEB", "--config", os.path.join(args.build_dir, "CPackConfig.cmake"), "-B", scratch)
    deb = os.path.join(scratch, args.file)
    check(os.path.exists(deb), f"cpack wrote {args.file}: {os.listdir(scratch)}")
    print(f"  built {args.file} ({os.path.getsize(deb) // 1024} KiB)")

    fields = {k: run("dpkg-deb", "-f", deb, k).strip() for k in ("Package", "Version", "Architecture", "Depends")}
    check(fields["Package"] == "sonavel-survane" and fields["Version"] == args.version, f"control: {fields}")
    depends = [d.strip().split()[0] for d in fields["Depends"].split(",")]
    # PortAudio is linked from its static archive: the package needs the
    # ALSA and JACK libraries it calls instead.
    for need in ("libwebkit2gtk-4.1-0", "libgtk-3-0", "libasound2", "libcap2-bin", "xdg-utils"):
        check(need in depends, f"depends on {need}: {fields['Depends']}")
    check(any(d.startswith("libjack") for d in depends), f"depends on a JACK library: {fields['Depends']}")
    started = programs_in_sources(args.source_dir)
    check({"/usr/sbin/arp", "xdg-open"} <= started, f"the programs found in the sources: {sorted(started)}")
    postinst_script = open(os.path.join(args.source_dir, "cmake/package/postinst")).read()
    started |= programs_in_postinst(postinst_script)
    check("setcap" in started, f"the postinst's programs: {sorted(programs_in_postinst(postinst_script))}")
    check_programs(depends, started)

    root = os.path.join(scratch, "root")
    run("dpkg-deb", "-x", deb, root)
    exe = os.path.join(root, "usr/bin/survane")
    desktop = f"/usr/share/applications/{APP_ID}.desktop"
    icon = f"/usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg"
    check(files_under(root) == {"/usr/bin/survane", desktop, icon}, f"files: {sorted(files_under(root))}")
    mode = os.stat(exe).st_mode
    check(stat.S_IMODE(mode) == 0o755, f"executable mode {oct(mode)}")
    check(".debug_info" not in run("readelf", "-S", "-W", exe), "the executable is stripped")

    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(root + desktop, encoding="utf-8")
    e = entry["Desktop Entry"]
    check(e.get("Type") == "Application" and e.get("Name") == "Sonavel Survane", f"desktop entry: {dict(e)}")
    check(e.get("Exec") == "survane" and e.get("Icon") == APP_ID and e.get("StartupWMClass") == APP_ID,
          f"desktop entry starts the executable with the icon: {dict(e)}")
    if shutil.which("desktop-file-validate"):
        said = run("desktop-file-validate", root + desktop)
        check(said == "", f"desktop-file-validate: {said}")
    with open(root + icon, "rb") as got, open(os.path.join(args.source_dir, "ui/public/favicon.svg"), "rb") as want:
        check(got.read() == want.read(), "the icon is the page's logo")

    control = os.path.join(scratch, "control")
    run("dpkg-deb", "-e", deb, control)
    postinst = os.path.join(control, "postinst")
    check(os.access(postinst, os.X_OK), "an executable postinst")
    script = open(postinst).read()
    check("setcap cap_net_bind_service=+ep /usr/bin/survane" in script, f"postinst grants the capability: {script}")

    # `cmake --install` puts the same three files under its prefix and, run
    # directly (no DESTDIR) as root, grants the capability itself.
    prefix = os.path.join(scratch, "prefix")
    run("cmake", "--install", args.build_dir, "--prefix", prefix)
    want = {"/bin/survane", f"/share/applications/{APP_ID}.desktop", f"/share/icons/hicolor/scalable/apps/{APP_ID}.svg"}
    check(files_under(prefix) == want, f"installed files: {sorted(files_under(prefix))}")
    getcap = shutil.which("getcap") or "/sbin/getcap"

    if os.geteuid() != 0:
        print("  SKIP the capabilities, the unpacked executable's --version and the postinst: they need root")
        return
    caps = run(getcap, os.path.join(prefix, "bin/survane"))
    check("cap_net_bind_service=ep" in caps, f"cmake --install grants the capability: {caps!r}")
    # The unpacked executable runs; its version is the package's.
    out = run("unshare", "-n", "--", exe, "--version")
    check(out == f"Sonavel Survane {args.version}\n", f"--version: {out!r}")
    # The postinst, pointed at the unpacked executable, grants the capability.
    local = os.path.join(scratch, "postinst-local")
    with open(local, "w") as f:
        f.write(script.replace("/usr/bin/survane", exe))
    run("sh", local, "configure")
    caps = run(getcap, exe)
    check("cap_net_bind_service" in caps and "ep" in caps, f"getcap after postinst: {caps!r}")


if __name__ == "__main__":
    sys.exit(main())
