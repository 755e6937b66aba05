#!/usr/bin/env python3
"""Writes the seeds of gpu_decode_fuzz: a control byte (bit 0 HEVC, bit 1
low latency, bits 2-3 a ring of 4 << n buffers), then the first access units of the decoder's test streams,
each after its 2-byte big-endian length, as the target describes them.

  make_gpu_decode_seeds.py

The folder's seeds are replaced; inputs saved from runs that found a fault
(named *_saved) stay, so that every run replays them."""

import os

HERE = os.path.dirname(os.path.abspath(__file__))
FOLDER = os.path.join(HERE, "gpu_decode_fuzz")
DATA = os.path.join(HERE, "..", "..", "data")
HEVC, LOW_LATENCY, RING_8, RING_32 = 1, 2, 4, 12
UNITS = 4
SAVED = "_saved"


def nal_units(stream):
    starts = []
    found = stream.find(b"\x00\x00\x01")
    while found >= 0:
        starts.append(found + 3)
        found = stream.find(b"\x00\x00\x01", found + 3)
    for index, start in enumerate(starts):
        end = starts[index + 1] - 3 if index + 1 < len(starts) else len(stream)
        yield stream[start:end].rstrip(b"\x00")


# A unit ends with its picture's slice; the streams have one slice a picture.
def access_units(stream, hevc):
    unit = b""
    for nal in nal_units(stream):
        unit += b"\x00\x00\x00\x01" + nal
        kind = (nal[0] >> 1) & 0x3F if hevc else nal[0] & 0x1F
        if (kind < 32) if hevc else (1 <= kind <= 5):
            yield unit
            unit = b""


def seed(name, control, parameter_sets_after=False):
    with open(os.path.join(DATA, name), "rb") as file:
        units = list(access_units(file.read(), control & HEVC))[:UNITS]
    if parameter_sets_after:
        # The first unit's parameter sets again after its picture, where
        # FFmpeg's HEVC frame threads would read them while the next
        # picture's thread copies them.
        picture = units[0].rfind(b"\x00\x00\x00\x01")
        units[0] += units[0][:picture]
    return bytes([control]) + b"".join(len(unit).to_bytes(2, "big") + unit for unit in units)


os.makedirs(FOLDER, exist_ok=True)
for name in os.listdir(FOLDER):
    if not name.endswith(SAVED):
        os.remove(os.path.join(FOLDER, name))
for name, stream, control in [
    ("h264", "codec_h264.h264", 0),
    ("hevc", "codec_hevc.hevc", HEVC),
    ("h264_low_latency", "decode_h264_ipp.h264", LOW_LATENCY),
    ("h264_no_reorder_depth_ring_8", "decode_h264_novui.h264", RING_8),
    ("hevc_ring_32", "codec_hevc.hevc", HEVC | RING_32),
]:
    with open(os.path.join(FOLDER, name), "wb") as file:
        file.write(seed(stream, control))
with open(os.path.join(FOLDER, "hevc_parameter_sets_after_picture"), "wb") as file:
    file.write(seed("codec_hevc.hevc", HEVC, parameter_sets_after=True))
