#!/usr/bin/env python3
"""Writes the seeds of mux_long_chunk_fuzz: its four control bytes (outputs,
frames a chunk lasts and chunks a fragment lasts, throwing callback calls,
the frame Close comes after, byte budget), then two bytes a frame (flags,
size value), as the target describes them. The seeds make chunks that rise
past 4 MiB and fall below it again, spares of a MiB or more that meet a long
chunk, a frame too large for the long storage before it, chunks past the
callback buffer's least room (10 MiB), Close after a long chunk, and frames
refused at a cut; one seed keeps to short chunks and costs little.

  make_mux_long_chunk_seeds.py

The folder's seeds are replaced; inputs saved from runs that found a fault
(named *_saved) stay, so that every run replays them."""

import os

from make_mux_track_seeds import write_seeds

FOLDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "mux_long_chunk_fuzz")

KiB, MiB = 1 << 10, 1 << 20
TRACK_FILE, SEGMENTS, THROWING_CALLBACK = 1, 2, 4
ALL_OUTPUTS = TRACK_FILE | SEGMENTS | THROWING_CALLBACK

# Indexes into the target's tables.
CHUNK_FRAMES = [1, 2, 3, 4, 6, 8, 12, 16]
FRAGMENT_CHUNKS = [1, 2, 4, 16]
BUDGETS = [16 * KiB, 64 * KiB, 256 * KiB, 1 * MiB, 2 * MiB, 4608 * KiB, 6 * MiB, 11 * MiB]
# Size classes: the step of each class that sizes a frame of its own.
STEPS = {0: 1, 1: 256, 2: 4 * KiB, 3: 16 * KiB, 4: 32 * KiB}
NEAR_LAST, DOUBLED, HALVED = 5, 6, 7

KEY, LATE = 0x01, 0x02
AFTER_EVERY_FRAME = 255


def control(outputs, chunk_frames, fragment_chunks=1, throwing_calls=0, close_after=AFTER_EVERY_FRAME,
            budget=6 * MiB):
    return bytes([outputs | CHUNK_FRAMES.index(chunk_frames) << 3 | FRAGMENT_CHUNKS.index(fragment_chunks) << 6,
                  throwing_calls, close_after, BUDGETS.index(budget)])


def frame(size, key=False, late=False):
    """A frame of a payload of `size` bytes, in the finest class whose
    steps reach it; the size must be a whole number of that step."""
    for size_class, step in STEPS.items():
        if size <= 256 * step:
            assert size % step == 0 and size >= step, size
            return bytes([(KEY if key else 0) | (LATE if late else 0) | size_class << 2, size // step - 1])
    raise ValueError(size)


def relative(size_class, value=128, key=False, late=False):
    """A frame sized from the one before: near it (value - 128 bytes away),
    doubled or halved."""
    return bytes([(KEY if key else 0) | (LATE if late else 0) | size_class << 2, value])


def frames(sizes, key_every):
    return b"".join(frame(size, key=index % key_every == 0) for index, size in enumerate(sizes))


SEEDS = {
    # Chunks of two frames: short, then of nearly a MiB (a spare of more
    # than a MiB), long (that spare let go, the storage kept), then short in
    # the long storage, and tiny.
    "rising_and_falling": control(ALL_OUTPUTS, 2, 2, throwing_calls=0b01000100)
    + frames([40 * KiB] * 2 + [448 * KiB] * 2 + [2064 * KiB] * 2 + [256 * KiB] * 2 + [100] * 4, key_every=4),
    # A chunk of 10 MiB passes the callback buffer's least room; the chunks
    # after it are smaller again.
    "callback_buffer_grows": control(THROWING_CALLBACK, 4, 1, throwing_calls=0b00100010, budget=11 * MiB)
    + frames([2576 * KiB] * 4 + [64 * KiB] * 2 + [512] * 2, key_every=4),
    # One-frame chunks: a chunk of 4 MiB leaves long storage, and the frame
    # after it is too large to be moved into it, so that storage is let go;
    # then small frames, one doubled and halved.
    "frame_larger_than_long_storage": control(SEGMENTS, 1, 2, budget=11 * MiB)
    + frames([4 * MiB, 4128 * KiB, 4 * KiB], key_every=2) + relative(DOUBLED) + relative(HALVED)
    + frames([1 * KiB] * 4, key_every=2),
    # Close while a chunk is made in long storage, then a frame given to
    # the closed track.
    "close_after_long_chunk": control(ALL_OUTPUTS, 2, 1, throwing_calls=0b10000000, close_after=3)
    + frames([2064 * KiB] * 2 + [64] * 2 + [1 * MiB], key_every=2),
    # Frames given first at the time of the frame before, at the cuts of a
    # long chunk and of short ones.
    "refused_at_cuts": control(TRACK_FILE | THROWING_CALLBACK, 1, 2, throwing_calls=0b00010000, budget=4608 * KiB)
    + frame(4128 * KiB, key=True) + frame(4 * KiB, late=True) + frame(100, key=True, late=True)
    + frame(256 * KiB, late=True) + frames([1 * KiB] * 3, key_every=2),
    # Chunks of three frames, of 864 KiB and of 4 MiB in turn: the spare of
    # the short chunks meets the long one, and the long storage the short.
    "spare_and_long_in_turn": control(SEGMENTS | THROWING_CALLBACK, 3, 2, throwing_calls=0b00000001)
    + frames([288 * KiB] * 3 + [1376 * KiB] * 3 + [288 * KiB] * 3 + [4 * KiB] * 3, key_every=3),
    # Around 4 MiB by bytes: chunks of two frames a byte below and at the
    # size from which storage serves the next chunk (each sample is 5 bytes
    # more than its payload: its length and the slice's header).
    "near_one_storage": control(0, 2, 1, budget=11 * MiB)
    + frame(2 * MiB, key=True) + relative(NEAR_LAST, 128 - 11) + frame(2 * MiB, key=True)
    + relative(NEAR_LAST, 128 - 10) + frames([64] * 4, key_every=2),
    # One-frame chunks about a MiB, rising and falling: spares of a MiB and
    # less taken and given up, within a small budget.
    "chunks_about_a_mib": control(TRACK_FILE, 1, 2, budget=2 * MiB)
    + frames([768 * KiB, 900 * KiB, 4 * KiB, 64 * KiB, 256 * KiB], key_every=2),
    # Short chunks only, cut at every frame, within a small budget: cheap.
    "short_chunks": control(ALL_OUTPUTS, 1, 4, throwing_calls=0b00110010, budget=64 * KiB)
    + frames([100, 2 * KiB, 16 * KiB, 256, 1 * KiB] * 6, key_every=5),
}


def main():
    write_seeds(FOLDER, SEEDS)


if __name__ == "__main__":
    main()
