#!/usr/bin/env python3
"""Writes the seeds of av1_handler_fuzz from the AV1 fixtures of
tests/data/make_av1_fixtures.sh: temporal units to mux, the 'av01' entry
ffmpeg wrote with samples to demux, and OBU headers and sequence header
payloads for the syntax readers, laid out as the target describes them.

  make_av1_handler_seeds.py

The folder's contents are replaced."""

import os
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
FOLDER = os.path.join(HERE, "av1_handler_fuzz")
DATA = os.path.join(HERE, "..", "..", "data")
STEMS = ["av1_aom_8bit", "av1_aom_10bit_tiles", "av1_svt_8bit"]
MUX, DEMUX, SYNTAX = 0, 1, 2
# The top bit of the case byte: units of a 4-byte repeat count, a 4-byte
# length and a pattern repeated that many times.
WIDE = 0x80


def read(name):
    with open(os.path.join(DATA, name), "rb") as file:
        return file.read()


def obu_length(stream, begin):
    position = begin + 1 + (1 if stream[begin] & 0x04 else 0)
    size, shift = 0, 0
    while True:
        byte = stream[position]
        position += 1
        size |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            return position - begin, position - begin + size


def obus(stream):
    begin = 0
    while begin < len(stream):
        header, whole = obu_length(stream, begin)
        yield stream[begin:begin + header], stream[begin + header:begin + whole]
        begin += whole


def temporal_units(stream):
    units = []
    for header, payload in obus(stream):
        if (header[0] >> 3) & 0x0F == 2 or not units:
            units.append(b"")
        units[-1] += header + payload
    return units


def piece(data):
    return struct.pack(">H", len(data)) + data


def av01_entry(mp4):
    at = mp4.index(b"av01") - 4
    return mp4[at:at + struct.unpack(">I", mp4[at:at + 4])[0]]


def seeds():
    for stem in STEMS:
        units = temporal_units(read(stem + ".obu"))[:4]
        yield "mux_" + stem, bytes([MUX]) + b"".join(piece(unit) for unit in units)
        samples = [unit[2:] for unit in units]
        sizes = b"".join(struct.pack(">H", len(s) | (0x8000 if i == 0 else 0)) for i, s in enumerate(samples))
        yield "demux_" + stem, (bytes([DEMUX]) + piece(av01_entry(read(stem + ".mp4"))) + bytes([len(samples)])
                                + sizes + b"".join(samples))
        pieces = [header for header, _ in obus(units[0])]
        pieces += [payload for header, payload in obus(units[0]) if (header[0] >> 3) & 0x0F == 1]
        yield "syntax_" + stem, bytes([SYNTAX]) + b"".join(piece(p) for p in pieces)
    # A first unit, then one of a hundred thousand OBUs of two bytes each.
    first = temporal_units(read(STEMS[0] + ".obu"))[0]
    yield "wide_mux_tiny_obus", (bytes([WIDE | MUX]) + struct.pack(">II", 1, len(first)) + first
                                 + struct.pack(">II", 100000, 2) + b"\x7a\x00")


def main():
    shutil.rmtree(FOLDER, ignore_errors=True)
    os.makedirs(FOLDER)
    for name, data in seeds():
        with open(os.path.join(FOLDER, name), "wb") as file:
            file.write(data)


if __name__ == "__main__":
    main()
