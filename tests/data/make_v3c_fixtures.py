#!/usr/bin/env python3
"""Writes the V3C sample streams of the V3C plug-in's tests.

No V3C encoder is packaged here, so the streams are put together as
ISO/IEC 23090-5 Annex C lays them out: a sample-stream header byte, then V3C
units, each its size in the stream's precision, a four-byte unit header and a
payload. Frames carry a V3C parameter set (on every other frame), one
atlas-data unit per atlas holding an atlas NAL sample stream (atlas sequence
and frame parameter sets on key frames, a tile layer on every frame) and the
occupancy, geometry and attribute video units of each atlas, whose payloads
are HEVC access units encoded by ffmpeg with libx265.

One stream per unit-size precision, 1 to 8 bytes, with one to three atlases
and NAL-unit-size precisions 1 to 4. Beside each stream "<name>.frames" lists
per frame its byte offset and length in the stream and its key flag; the
first frame includes the header byte.

Run from anywhere: python3 tests/data/make_v3c_fixtures.py
"""

import hashlib
import os
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
FRAMES = 4
SIZE = 64

PARAMETER_SET, ATLAS_DATA, OCCUPANCY, GEOMETRY, ATTRIBUTE = 0, 1, 2, 3, 4
ASPS, AFPS, TRAIL_R, IDR_N_LP = 36, 37, 1, 17


class BitWriter:
    def __init__(self):
        self.bits = []

    def u(self, width, value):
        self.bits += [(value >> (width - 1 - i)) & 1 for i in range(width)]

    def ue(self, value):
        code = value + 1
        self.u(code.bit_length() - 1, 0)
        self.u(code.bit_length(), code)

    def byte_aligned(self):
        self.u(1, 1)
        while len(self.bits) % 8:
            self.bits.append(0)
        return bytes(int("".join(map(str, self.bits[i:i + 8])), 2) for i in range(0, len(self.bits), 8))


def parameter_set(atlas_count):
    w = BitWriter()
    # profile_tier_level(): HEVC Main10 codec group, no sub-profiles or constraints
    for width, value in ((1, 0), (7, 1), (8, 0), (8, 0), (16, 0), (4, 15), (12, 0xFFF), (8, 30), (6, 0), (1, 0), (1, 0)):
        w.u(width, value)
    w.u(4, 0)                      # vps_v3c_parameter_set_id
    w.u(8, 0)                      # vps_reserved_zero_8bits
    w.u(6, atlas_count - 1)
    for atlas in range(atlas_count):
        w.u(6, atlas)              # vps_atlas_id
        w.ue(SIZE)
        w.ue(SIZE)
        w.u(4, 0)                  # vps_map_count_minus1
        w.u(1, 0)                  # auxiliary video
        w.u(1, 1)                  # occupancy video
        w.u(1, 1)                  # geometry video
        w.u(1, 1)                  # attribute video
        for width, value in ((8, 0), (8, 0), (5, 7), (1, 0)):            # occupancy_information
            w.u(width, value)
        for width, value in ((8, 0), (5, 7), (1, 0), (5, 9)):            # geometry_information
            w.u(width, value)
        for width, value in ((7, 1), (4, 0), (8, 0), (6, 2), (6, 0), (5, 7), (1, 0)):  # attribute_information
            w.u(width, value)
    w.u(1, 0)                      # vps_extension_present_flag
    return w.byte_aligned()


def unit_header(unit_type, atlas=0):
    if unit_type == PARAMETER_SET:
        return bytes(4)
    value = unit_type << 27 | atlas << 17
    return value.to_bytes(4, "big")


def nal_unit(nal_type, seed, length):
    body = hashlib.sha256(seed.encode()).digest() * (length // 32 + 1)
    return bytes([(nal_type << 1) & 0x7E, 0x01]) + body[:length]


def atlas_data(atlas, frame, key, width):
    units = []
    if key:
        units += [nal_unit(ASPS, f"asps{atlas}", 9), nal_unit(AFPS, f"afps{atlas}", 5)]
    units.append(nal_unit(IDR_N_LP if key else TRAIL_R, f"tile{atlas}.{frame}", 20 + 7 * frame))
    payload = bytes([(width - 1) << 5])
    for unit in units:
        payload += len(unit).to_bytes(width, "big") + unit
    return payload


def encode(source, directory, name):
    path = os.path.join(directory, name + ".hevc")
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
                    "-i", f"{source}{':' if '=' in source else '='}size={SIZE}x{SIZE}:rate=30", "-frames:v", str(FRAMES), "-c:v", "libx265",
                    "-x265-params", "info=0:aud=1:keyint=2:min-keyint=2:scenecut=0:bframes=0:log-level=error",
                    "-f", "hevc", path], check=True)
    with open(path, "rb") as f:
        stream = f.read()
    # Access units begin at their delimiters (NAL unit type 35).
    starts = []
    index = stream.find(b"\x00\x00\x01\x46")
    while index >= 0:
        starts.append(index - 1 if index > 0 and stream[index - 1] == 0 else index)
        index = stream.find(b"\x00\x00\x01\x46", index + 4)
    units = [stream[a:b] for a, b in zip(starts, starts[1:] + [len(stream)])]
    assert len(units) == FRAMES, (name, len(units))
    return units


def write_stream(name, precision, atlas_count, nal_width, videos):
    vps = parameter_set(atlas_count)
    frames = []
    for frame in range(FRAMES):
        key = frame % 2 == 0
        units = []
        if key:
            units.append((PARAMETER_SET, 0, vps))
        for atlas in range(atlas_count):
            units.append((ATLAS_DATA, atlas, atlas_data(atlas, frame, key, nal_width)))
            for unit_type in (OCCUPANCY, GEOMETRY, ATTRIBUTE):
                units.append((unit_type, atlas, videos[unit_type][frame]))
        body = b""
        for unit_type, atlas, payload in units:
            size = 4 + len(payload)
            assert size < 256 ** precision, (name, size)
            body += size.to_bytes(precision, "big") + unit_header(unit_type, atlas) + payload
        frames.append((body, key))
    data = bytes([(precision - 1) << 5])
    lines = []
    for index, (body, key) in enumerate(frames):
        start = 0 if index == 0 else len(data)
        data += body
        lines.append(f"{start} {len(data) - start} {int(key)}\n")
    with open(os.path.join(HERE, name + ".v3c"), "wb") as f:
        f.write(data)
    with open(os.path.join(HERE, name + ".frames"), "w") as f:
        f.writelines(lines)


def main():
    with tempfile.TemporaryDirectory() as directory:
        small = {OCCUPANCY: encode("color=c=black", directory, "occupancy"),
                 GEOMETRY: encode("color=c=gray", directory, "geometry"),
                 ATTRIBUTE: encode("color=c=red", directory, "attribute")}
        textured = dict(small)
        textured[ATTRIBUTE] = encode("testsrc", directory, "texture")
        for precision in range(1, 9):
            videos = small if precision == 1 else textured
            atlas_count = 1 + (precision - 1) % 3
            nal_width = 1 + (precision - 1) % 4
            write_stream(f"v3c_p{precision}", precision, atlas_count, nal_width, videos)


if __name__ == "__main__":
    main()
