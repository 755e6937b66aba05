#!/usr/bin/env python3
"""Writes the seeds of v3c_fuzz from the generated V3C streams of
tests/data/make_v3c_fixtures.py: muxing seeds (case byte 0, then each frame
after a 2-byte length), demuxing seeds (case byte 1, a 'v3e1' entry, sample
sizes and samples) and box seeds (case byte 2, one box), as the target
describes them.

  make_v3c_seeds.py

The folder's contents are replaced."""

import os
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
FOLDER = os.path.join(HERE, "v3c_fuzz")
DATA = os.path.join(HERE, "..", "..", "data")


def frames(name):
    with open(os.path.join(DATA, name + ".v3c"), "rb") as f:
        stream = f.read()
    with open(os.path.join(DATA, name + ".frames")) as f:
        for line in f:
            offset, size, key = map(int, line.split())
            yield stream[offset:offset + size], key == 1


def box(kind, payload):
    return struct.pack(">I", 8 + len(payload)) + kind + payload


def full_box(kind, payload):
    return box(kind, bytes(4) + payload)


COMPRESSOR = bytes([10]) + b"V3C Coding" + bytes(21)
ENTRY_FIELDS = bytes(6) + b"\x00\x01"
NAL = bytes([0x48, 0x01, 0xAA])
V3CC = full_box(b"v3cC", b"\x21" + struct.pack(">H", 3) + b"\x01\x02\x03" + b"\x01\xa4\x02" +
                struct.pack(">H", 3) + NAL + struct.pack(">H", 3) + NAL)
V3E1 = box(b"v3e1", ENTRY_FIELDS + COMPRESSOR + V3CC)


def unit(header, payload):
    return struct.pack(">H", 4 + len(payload)) + header + payload


def main():
    shutil.rmtree(FOLDER, ignore_errors=True)
    os.makedirs(FOLDER)
    seeds = {}
    for precision in (1, 2, 4, 8):
        name = f"v3c_p{precision}"
        seeds[f"mux_{name}"] = b"\x00" + b"".join(struct.pack(">H", len(f)) + f for f, _ in frames(name))
    samples = [unit(b"\x08\x00\x00\x00", b"\x00\x03" + NAL), unit(b"\x08\x02\x00\x00", b"\x00\x03" + NAL),
               unit(b"\x18\x00\x00\x00", b"\x01\x02")]
    seeds["demux_v3e1"] = (b"\x01" + struct.pack(">H", len(V3E1)) + V3E1 + bytes([len(samples)]) +
                           b"".join(struct.pack(">H", 0x8000 | len(s)) for s in samples) + b"".join(samples))
    # Wide (top bit of the case byte): a first frame, then one of twenty
    # thousand geometry units, each piece a 4-byte repeat count, a 4-byte
    # length and the pattern.
    first = next(frames("v3c_p4"))[0]
    geometry = struct.pack(">I", 5) + b"\x18\x00\x00\x00\xaa"
    seeds["wide_mux_many_units"] = (b"\x80" + struct.pack(">II", 1, len(first)) + first +
                                    struct.pack(">II", 20000, len(geometry)) + geometry)
    seeds["box_v3cC"] = b"\x02" + V3CC
    seeds["box_v3tC"] = b"\x02" + full_box(b"v3tC", b"\x70\x09\x00\x02\x00\x01\x00\x02")
    seeds["box_vunt"] = b"\x02" + full_box(b"vunt", b"\x08\x84\x00\x00")
    seeds["box_v3e1"] = b"\x02" + V3E1
    seeds["box_v3t1"] = b"\x02" + box(b"v3t1", ENTRY_FIELDS + COMPRESSOR + full_box(b"v3tC", b"\x00\x00\x00"))
    for name, data in seeds.items():
        with open(os.path.join(FOLDER, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
