#!/usr/bin/env python3
"""How often `vlftool show` opens its film list, counted by strace.

Usage: film_source_opens_test.py BIN_DIR

Converts the sample catalogue beside the programs into a binary, an XML, a
JSON and an SQLite film list and runs `vlftool show` on each under strace,
counting the opens of that file. A film list is opened once: its format is
told from its first bytes and its reader takes the open file (a binary file
is read twice through that one descriptor). SQLite opens a database by its
name itself, so a database's count is printed, not checked.

Exit code 77 (skipped) when strace is missing or cannot trace here.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

CHECKED = {"vlf": 1, "xvlf": 1, "json": 1}


def main():
    bin_dir = os.path.abspath(sys.argv[1])
    vlftool = os.path.join(bin_dir, "vlftool")
    if shutil.which("strace") is None:
        print("strace is not installed", file=sys.stderr)
        return 77
    env = {"PATH": os.environ.get("PATH", ""), "LC_ALL": "C.UTF-8"}
    with tempfile.TemporaryDirectory() as scratch:
        if subprocess.run(["strace", "-o", os.devnull, "true"]).returncode != 0:
            print("strace cannot trace here", file=sys.stderr)
            return 77
        subprocess.run([os.path.join(bin_dir, "veskxml2vlf"), "-q", "-o", "film.vlf",
                        os.path.join(bin_dir, "list-all.xml")], cwd=scratch, env=env, check=True)
        for ext in ("xvlf", "json", "sqlite"):
            subprocess.run([vlftool, "convert", "film.vlf", "film." + ext], cwd=scratch, env=env,
                           check=True)
        failures = []
        for ext in ("vlf", "xvlf", "json", "sqlite"):
            name = "film." + ext
            log = os.path.join(scratch, "trace." + ext)
            # LeakSanitizer cannot run under a tracer; the leak check is the other tests'.
            traced_env = dict(env, ASAN_OPTIONS="detect_leaks=0")
            subprocess.run(["strace", "-f", "-qq", "-e", "trace=open,openat,openat2,creat",
                            "-o", log, vlftool, "show", name],
                           cwd=scratch, env=traced_env, check=True, stdout=subprocess.DEVNULL)
            # The name as given or made absolute (SQLite does), nothing longer.
            opened = re.compile(r'"(?:[^"]*/)?' + re.escape(name) + r'"')
            with open(log) as f:
                opens = sum(1 for line in f if opened.search(line))
            print(f"vlftool show {name}: {opens} open(s)")
            if ext in CHECKED and opens != CHECKED[ext]:
                failures.append(f"{name} opened {opens} times, not {CHECKED[ext]}")
        for failure in failures:
            print("FAIL:", failure, file=sys.stderr)
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
