#!/usr/bin/env python3
"""Fails when a library exports a name that only the engine's internal
headers (the detail/ folders) declare: a class, a function at namespace
level, or the registry's private calls. Usage: internal_exports.py LIBRARY
INCLUDE_DIR..."""

import pathlib
import re
import subprocess
import sys

CLASS = re.compile(r"^(?:class|struct) ([A-Za-z_]\w*)(?: final)?\s*(?::|\{)")
FUNCTION = re.compile(r"^[A-Za-z][\w:<>,* &]*[ *&]([A-Za-z_]\w*)\(")
PREFIXES = ("vtable for ", "typeinfo for ", "typeinfo name for ", "VTT for ", "guard variable for ",
            "non-virtual thunk to ", "virtual thunk to ")
# The registry's public calls serve the suites that load plug-ins; the rest
# of it stays inside.
REGISTRY = "ExtensionManager"
REGISTRY_PRIVATE = re.compile(r"::ExtensionManager::(ExtensionManager|LoadLibrary|Register)$")


def internal_names(include_dirs):
    names = set()
    for include_dir in include_dirs:
        for header in pathlib.Path(include_dir).rglob("detail/**/*.h"):
            for line in header.read_text().splitlines():
                match = CLASS.match(line) or FUNCTION.match(line)
                if match:
                    names.add(match.group(1))
    names.discard(REGISTRY)
    return names


def exported_names(library):
    symbols = subprocess.run(["nm", "-D", "--defined-only", "-C", library], check=True, capture_output=True,
                             text=True).stdout
    for line in symbols.splitlines():
        name = line.split(" ", 2)[-1]
        for prefix in PREFIXES:
            if name.startswith(prefix):
                name = name[len(prefix):]
        yield line, name.split("(", 1)[0]


def main():
    library, include_dirs = sys.argv[1], sys.argv[2:]
    names = internal_names(include_dirs)
    if not names:
        sys.exit("no internal names found under " + " ".join(include_dirs))
    leaks = []
    for line, name in exported_names(library):
        parts = set(re.split(r"::|[<>, ]+", name))
        if parts & names or REGISTRY_PRIVATE.search(name):
            leaks.append(line)
    for leak in leaks:
        print("exported internal symbol:", leak)
    sys.exit(1 if leaks else 0)


main()
