#!/usr/bin/python3
"""The README's fuzzer command lines. libFuzzer writes every new input it
finds into the first corpus folder it is given and only reads the others;
a command that names the seeds folder first fills the tracked fuzz/seeds/
with hundreds of files in seconds. Each `build/fuzz/fuzz_*` command in the
README must name a folder below the build folder first (as CTest does,
build/fuzz/corpus/NAME), name only targets that fuzz/CMakeLists.txt
defines, and give the seeds only after the corpus.

Exit codes: 0 passed, 1 failed.
"""
import argparse
import os
import re
import shlex
import sys


def fuzz_commands(readme):
    """(line number, words) of each command line that runs a fuzz target."""
    for number, line in enumerate(readme.splitlines(), 1):
        text = line.strip().split("#", 1)[0]
        if re.match(r"(\S*/)?build/fuzz/fuzz_\w+\b", text):
            yield number, shlex.split(text)


def problems_of(words, targets):
    target = os.path.basename(words[0])
    folders = [w for w in words[1:] if not w.startswith("-")]
    out = []
    if target not in targets:
        out.append(f"{target} is not a fuzz target of fuzz/CMakeLists.txt")
    if not folders:
        out.append("no corpus folder: libFuzzer would write into the working folder")
    elif not folders[0].startswith("build/"):
        out.append(f"the first folder {folders[0]} is where libFuzzer writes; it must lie below build/")
    seeds = [i for i, f in enumerate(folders) if f.startswith("fuzz/seeds")]
    if seeds and seeds[0] == 0:
        out.append("the tracked seeds folder comes first")
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source-dir", required=True)
    args = ap.parse_args()
    with open(os.path.join(args.source_dir, "README.md")) as f:
        readme = f.read()
    with open(os.path.join(args.source_dir, "fuzz", "CMakeLists.txt")) as f:
        targets = set(re.findall(r"^fuzz_target\((\w+)", f.read(), re.M))
    commands = list(fuzz_commands(readme))
    if not commands:
        print("FAIL the README shows no command that runs a fuzz target for longer")
        return 1
    failed = 0
    for number, words in commands:
        found = problems_of(words, targets)
        if found:
            failed += 1
            print(f"FAIL README.md:{number}: {' '.join(words)}: " + "; ".join(found))
        else:
            print(f"PASS README.md:{number}: {' '.join(words)}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
