#!/usr/bin/env python3
"""Compares what a library exports with its committed record, so that a
change to the interface plug-ins and hosts link against is deliberate: the
functions it defines, and the size of each of its objects (a class's
virtual table grows with every virtual function). Weak functions and the
standard library's objects are left out: which of them a build emits is
the compiler's choice. With --update, writes the record instead.
Usage: exports_record.py LIBRARY RECORD [--update]"""

import subprocess
import sys

OBJECT_TYPES = set("BDRuV")


def exports(library):
    symbols = subprocess.run(["nm", "-D", "--defined-only", "--size-sort", "-S", "-C", library], check=True,
                             capture_output=True, text=True).stdout
    lines = set()
    for line in symbols.splitlines():
        _, size, kind, name = line.split(" ", 3)
        if kind == "T":
            lines.add("function " + name)
        elif kind in OBJECT_TYPES and not name.startswith(("typeinfo name for ", "std::")) and "for std::" not in name:
            lines.add(f"object {int(size, 16)} {name}")
    return sorted(lines)


def main():
    library, record = sys.argv[1], sys.argv[2]
    current = exports(library)
    if sys.argv[3:] == ["--update"]:
        with open(record, "w") as out:
            out.write("\n".join(current) + "\n")
        return
    with open(record) as recorded_file:
        recorded = recorded_file.read().splitlines()
    gone = sorted(set(recorded) - set(current))
    added = sorted(set(current) - set(recorded))
    for line in gone:
        print("- " + line)
    for line in added:
        print("+ " + line)
    update = f"update the record with {sys.argv[0]} {library} {record} --update"
    if gone:
        sys.exit(f"{library} no longer exports what {record} records (-), or not as it was: plug-ins and hosts "
                 "built before would fail. If that is deliberate, give BOXLOOM_INTERFACE in CMakeLists.txt a new "
                 f"number (unless it has one since the last release) and {update}")
    if added:
        sys.exit(f"{library} exports more than {record} records (+): {update}")

main()
