#!/usr/bin/env python3
"""Writes the seeds of mux_track_fuzz: its eight control bytes (codec and
outputs, cut durations, throwing callback calls, failing write stretch),
then four bytes a frame (flags, duration, seed, spare), as the target
describes them.

  make_mux_track_seeds.py

The folder's contents are replaced."""

import os
import random
import shutil

FOLDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "mux_track_fuzz")

H264, AAC = 0, 1
TRACK_FILE, SEGMENTS, THROWING_CALLBACK, WIDE_TIMES = 2, 4, 8, 16


def frames(count, audio=False, key_every=5, size_class=3, rng=random.Random(7)):
    out = b""
    for index in range(count):
        key = 1 if audio or index % key_every == 0 else 0
        flags = key | size_class << 1 | (index % 3) << 5
        out += bytes([flags, 21 if audio else 33, rng.randrange(256), rng.randrange(256)])
    return out


def control(outputs, durations, throwing_calls=0, fail_from=0, fail_frames=0, fail_limit=0):
    return bytes([outputs, *durations, throwing_calls, fail_from, fail_frames, fail_limit])


SEEDS = {
    "h264_files": control(H264 | TRACK_FILE | SEGMENTS, (3, 4, 5)) + frames(40),
    "h264_callback_throws": control(H264 | THROWING_CALLBACK, (2, 3, 5), 0b00100100) + frames(30),
    "h264_trackfile_full_disk": control(H264 | TRACK_FILE, (2, 4, 5), 0, 12, 4, 3) + frames(40),
    "h264_segments_full_disk": control(H264 | SEGMENTS, (2, 4, 5), 0, 9, 3, 1) + frames(40),
    "aac_all_outputs": control(AAC | TRACK_FILE | SEGMENTS | THROWING_CALLBACK, (2, 3, 4), 0b10000010, 20, 6, 2)
    + frames(60, audio=True, size_class=4),
    "aac_trackfile": control(AAC | TRACK_FILE, (3, 4, 6)) + frames(50, audio=True),
    "h264_wide_times": control(H264 | TRACK_FILE | SEGMENTS | THROWING_CALLBACK | WIDE_TIMES, (1, 2, 3), 0b01000000, 5,
                               2, 8) + frames(25, key_every=3),
    "h264_every_frame_cut": control(H264 | TRACK_FILE | SEGMENTS | THROWING_CALLBACK, (0, 0, 0), 0b00010001, 4, 6, 1)
    + frames(20, key_every=2, size_class=2),
}


def main():
    shutil.rmtree(FOLDER, ignore_errors=True)
    os.makedirs(FOLDER)
    for name, data in SEEDS.items():
        with open(os.path.join(FOLDER, name), "wb") as seed:
            seed.write(data)


if __name__ == "__main__":
    main()
