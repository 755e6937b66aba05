#!/usr/bin/env python3
"""Rewrites every sequence parameter set of an H.264 Annex B stream without
its VUI, so that the stream states no reorder depth and a decoder must assume
the most its level allows. Usage: strip_h264_vui.py IN OUT."""
import sys

HIGH_PROFILES = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135}


class Bits:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def u(self, n):
        value = 0
        for _ in range(n):
            value = (value << 1) | ((self.data[self.pos >> 3] >> (7 - (self.pos & 7))) & 1)
            self.pos += 1
        return value

    def ue(self):
        zeros = 0
        while self.u(1) == 0:
            zeros += 1
        return (1 << zeros) - 1 + self.u(zeros)


def unescape(data):
    out, zeros = bytearray(), 0
    for byte in data:
        if zeros >= 2 and byte == 3:
            zeros = 0
            continue
        out.append(byte)
        zeros = zeros + 1 if byte == 0 else 0
    return bytes(out)


def escape(data):
    out, zeros = bytearray(), 0
    for byte in data:
        if zeros >= 2 and byte <= 3:
            out.append(3)
            zeros = 0
        out.append(byte)
        zeros = zeros + 1 if byte == 0 else 0
    return bytes(out)


def without_vui(nal):
    rbsp = unescape(nal)
    bits = Bits(rbsp)
    bits.u(8)
    profile = bits.u(8)
    bits.u(16)
    bits.ue()
    if profile in HIGH_PROFILES:
        chroma = bits.ue()
        if chroma == 3:
            bits.u(1)
        bits.ue()
        bits.ue()
        bits.u(1)
        if bits.u(1):
            raise SystemExit("scaling matrices are not expected")
    bits.ue()
    if bits.ue() == 0:
        bits.ue()
    bits.ue()
    bits.u(1)
    bits.ue()
    bits.ue()
    if bits.u(1) == 0:
        bits.u(1)
    bits.u(1)
    if bits.u(1):
        for _ in range(4):
            bits.ue()
    kept = bits.pos
    text = "".join(format(byte, "08b") for byte in rbsp)[:kept] + "01"
    text += "0" * (-len(text) % 8)
    return escape(bytes(int(text[k:k + 8], 2) for k in range(0, len(text), 8)))


def main():
    stream = open(sys.argv[1], "rb").read()
    starts = [k for k in range(len(stream) - 2) if stream[k:k + 3] == b"\0\0\1"]
    out = bytearray()
    for index, start in enumerate(starts):
        end = starts[index + 1] if index + 1 < len(starts) else len(stream)
        nal = stream[start + 3:end].rstrip(b"\0") if index + 1 < len(starts) else stream[start + 3:end]
        out += b"\0\0\0\1" + (without_vui(nal) if nal[0] & 0x1F == 7 else nal)
    open(sys.argv[2], "wb").write(out)


main()
