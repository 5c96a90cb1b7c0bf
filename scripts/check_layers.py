#!/usr/bin/env python3
"""Checks every #include of the sources against the layers.

Usage: check_layers.py [--layers FILE] [SOURCE_DIR]

Each folder of SOURCE_DIR (default: the one above this script) with C++
sources must be named in the layer list (default: layers.txt beside this
script), and each of its sources may include headers of its own folder and of
the folders the list gives it; test files (a name pattern of the list) may
include those the pattern adds. An include that reaches another folder is
reported as FILE:LINE, and the exit code is 1. Build folders (holding a
CMakeCache.txt) and hidden ones are passed over.
"""

import argparse
import fnmatch
import os
import re
import sys

SOURCE_SUFFIXES = (".cpp", ".cc", ".cxx", ".h", ".hh", ".hpp", ".inc", ".ipp")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


class Layers:
    """The layer list: folder -> folders it may include; pattern -> folders."""

    def __init__(self, path):
        self.path = path
        self.folders = {}
        self.patterns = {}
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                line = line.split("#", 1)[0].strip()
                if not line:
                    continue
                name, sep, uses = line.partition(":")
                name = name.strip()
                if not sep or not name:
                    raise ValueError(f"{path}:{number}: not 'folder: folders': {line}")
                target = self.patterns if any(c in name for c in "*?[") else self.folders
                if name in target:
                    raise ValueError(f"{path}:{number}: {name} is listed twice")
                target[name] = set(uses.split())
        for name, uses in list(self.folders.items()) + list(self.patterns.items()):
            unknown = sorted(uses - set(self.folders))
            if unknown:
                raise ValueError(f"{path}: {name} uses {', '.join(unknown)}, not listed")

    def allowed(self, folder, file_name):
        """The folders a file of `folder` named `file_name` may include."""
        allowed = {folder} | self.folders[folder]
        for pattern, uses in self.patterns.items():
            if fnmatch.fnmatchcase(file_name, pattern):
                allowed |= uses
        return allowed


def is_build_folder(path):
    return os.path.exists(os.path.join(path, "CMakeCache.txt"))


def sources(folder_path):
    """The C++ sources below a folder, build folders passed over."""
    for root, dirs, files in os.walk(folder_path):
        dirs[:] = sorted(d for d in dirs if not d.startswith(".")
                         and not is_build_folder(os.path.join(root, d)))
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.join(root, name)


def check(source_dir, layers):
    """Returns (problems, files checked, includes checked)."""
    problems = []
    files = includes = 0
    for folder in sorted(os.listdir(source_dir)):
        folder_path = os.path.join(source_dir, folder)
        if (folder.startswith(".") or not os.path.isdir(folder_path)
                or is_build_folder(folder_path)):
            continue
        folder_sources = list(sources(folder_path))
        if folder_sources and folder not in layers.folders:
            problems.append(f"{folder}/: a folder with sources that {layers.path} does not list")
            continue
        for path in folder_sources:
            files += 1
            relative = os.path.relpath(path, source_dir)
            allowed = layers.allowed(folder, os.path.basename(path))
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    quoted, header = match.group(1) == '"', match.group(2)
                    top = header.split("/", 1)[0] if "/" in header else None
                    if top is None or (not quoted and top not in layers.folders):
                        continue  # beside the file, or a library's header
                    includes += 1
                    if top not in layers.folders:
                        problems.append(f"{relative}:{number}: includes \"{header}\": "
                                        f"{top}/ is no folder of {layers.path}")
                    elif top not in allowed:
                        problems.append(
                            f"{relative}:{number}: includes \"{header}\": {folder} may not "
                            f"use {top} (it uses {', '.join(sorted(allowed))})")
    return problems, files, includes


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description="Checks every #include against the layers.")
    parser.add_argument("--layers", default=os.path.join(here, "layers.txt"))
    parser.add_argument("source_dir", nargs="?", default=os.path.dirname(here))
    args = parser.parse_args(argv)
    try:
        layers = Layers(args.layers)
    except (OSError, ValueError) as e:
        print(f"check_layers: {e}", file=sys.stderr)
        return 2
    problems, files, includes = check(args.source_dir, layers)
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) or folder(s) against the layers of {layers.path}")
        return 1
    print(f"{includes} includes of {files} files follow the layers of {layers.path}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
