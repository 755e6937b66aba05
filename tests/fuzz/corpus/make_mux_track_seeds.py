#!/usr/bin/env python3
"""Writes the seeds of mux_track_fuzz: its fourteen control bytes (codec,
outputs and protection, cut durations, throwing callback calls, failing
write stretch, decode order, durations, jumps, frame rate and timescales,
first time, the bound that jumps and pauses land near), then two bytes a
frame (flags, seed), as the target describes them. Every
seed holds the 96 frames the target takes, so that a short run mutates
whole tracks.

  make_mux_track_seeds.py

The folder's seeds are replaced; inputs saved from runs that found a fault
(named *_saved) stay, so that every run replays them."""

import os
import random

FOLDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "mux_track_fuzz")
FRAMES = 96
SAVED = "_saved"

H264, AAC = 0, 1
TRACK_FILE, SEGMENTS, THROWING_CALLBACK, TIMESCALE_ON_FRAMES = 2, 4, 8, 16
CENC, CBCS = 0x20, 0x60

# Indexes into the target's tables.
IN_ORDER, ONE_B, TWO_B, TWO_B_BACKWARDS, PYRAMID_4, PYRAMID_8, PYRAMID_16, LEADING_B = range(8)
DISPLAY, ROUNDED, TICK_LESS, FASTER_RATE = range(4)
BACK_HALF_FRAME, BACK_TWO_AND_A_HALF_FRAMES, FORWARD, BACK_TO_FIRST = range(4)
FPS_25, FPS_29_97, FPS_23_976, FPS_50, FPS_60, FPS_10, FPS_59_94, FPS_24 = range(8)
TS_1000, TS_90000, TS_25, TS_29_97, TS_30, TS_48000, TS_MICRO, TS_600 = range(8)
MEDIA_90000, MEDIA_25, MEDIA_1000, MEDIA_30000, MEDIA_600, MEDIA_48000, MEDIA_24, MEDIA_10M = range(8)
FROM_ZERO, ONE_FRAME, TWO_FRAMES, TEN_SECONDS, PAST_32_BITS, PAST_40_BITS, PAST_62_BITS, TOP_OF_64_BITS = range(8)
# The sequence parameter sets by the reordering they state.
REORDERS_2, REORDERS_0, REORDERS_1, REORDERS_4 = range(4)

KEY, SETS, JUMP, JITTER = 0x01, 0x08, 0x40, 0x80
# In the decode order byte: the jumps are pauses.
PAUSES = 0x80
# The bounds, in media ticks, and what they are measured from.
NO_BOUND, LARGEST_OFFSET, LONGEST_CHUNK, PAST_33_BITS = range(4)
LENGTH, LATEST_TIME, CHUNK_START, ZERO = range(4)
# In a jump's or pause's seed: it lands near the bound.
NEAR_BOUND = 0x40
# In a pause's seed: it begins two places after the next one, so that
# B-frames after it are presented before it.
PAUSE_TWO_PLACES_ON = 0x20


def control(outputs, durations, throwing_calls=0, fail=(0, 0, 0), order=IN_ORDER, duration=DISPLAY,
            jump=BACK_HALF_FRAME, rate=FPS_25, timescale=TS_1000, media=MEDIA_90000, first=FROM_ZERO,
            pauses=False, bound=NO_BOUND, anchor=LENGTH, delta=0):
    return bytes([outputs, *durations, throwing_calls, *fail,
                  order | duration << 3 | jump << 5 | (PAUSES if pauses else 0), rate | timescale << 3,
                  media | first << 3, bound | anchor << 2]) + (delta & 0xFFFF).to_bytes(2, "big")


def frames(key_every=12, size_class=1, sets=REORDERS_2, events=None, seed=7):
    """events maps a frame's index to the flags it adds and the sequence
    parameter set it carries, if any."""
    rng = random.Random(seed)
    out = b""
    for index in range(FRAMES):
        flags = size_class << 1 | (KEY if index % key_every == 0 else 0) | sets << 4
        extra, new_sets = (events or {}).get(index, (0, None))
        if new_sets is not None:
            flags = (flags & ~0x30) | SETS | KEY | new_sets << 4
        out += bytes([flags | extra, rng.randrange(256)])
    return out


def with_seeds(data, seeds):
    """The frames with the seeds of some replaced: seeds maps a frame's
    index to its seed."""
    out = bytearray(data)
    for index, seed in seeds.items():
        out[2 * index + 1] = seed
    return bytes(out)


def lookalike_frames():
    """Frames of one size and seed, so that only their numbers tell them apart."""
    return bytes([KEY | 2 << 1, 0x21] + [0x04, 0x21] * (FRAMES - 1))


SEEDS = {
    "h264_files": control(H264 | TRACK_FILE | SEGMENTS, (3, 4, 5), order=PYRAMID_4) + frames(key_every=8),
    "h264_callback_throws": control(H264 | THROWING_CALLBACK, (2, 3, 5), 0b00100100, order=TWO_B) + frames(),
    "h264_trackfile_full_disk": control(H264 | TRACK_FILE, (2, 4, 5), fail=(12, 4, 3)) + frames(),
    "h264_segments_full_disk": control(H264 | SEGMENTS, (2, 4, 5), fail=(9, 3, 1), order=ONE_B) + frames(),
    "aac_all_outputs": control(AAC | TRACK_FILE | SEGMENTS | THROWING_CALLBACK, (2, 3, 4), 0b10000010,
                               fail=(20, 6, 2), rate=FPS_50, timescale=TS_48000, media=MEDIA_48000)
    + frames(size_class=2),
    "aac_trackfile": control(AAC | TRACK_FILE, (3, 4, 6), timescale=TS_48000, media=MEDIA_48000) + frames(),
    "h264_every_frame_cut": control(H264 | TRACK_FILE | SEGMENTS | THROWING_CALLBACK, (0, 0, 0), 0b00010001,
                                    fail=(4, 6, 1), order=PYRAMID_4, duration=TICK_LESS, timescale=TS_90000)
    + frames(key_every=4, size_class=0),
    "lookalike_frames_with_failures": control(H264 | TRACK_FILE | SEGMENTS | THROWING_CALLBACK, (1, 2, 3),
                                              0b01010101, fail=(30, 10, 2)) + lookalike_frames(),
    # Times far from 0, carried by the frames, some past what 64-bit media
    # ticks hold.
    "h264_far_times": control(H264 | TRACK_FILE | SEGMENTS | TIMESCALE_ON_FRAMES, (1, 2, 3), order=TWO_B,
                              timescale=TS_90000, first=PAST_40_BITS) + frames(),
    "h264_top_of_64_bits": control(H264 | TIMESCALE_ON_FRAMES, (2, 3, 4), order=ONE_B, timescale=TS_90000,
                                   first=TOP_OF_64_BITS) + frames(),
    # B-frames from 0 at a coarse media timescale: the first frames take
    # whole ticks of it.
    "h264_b_frames_from_zero_coarse": control(H264 | SEGMENTS, (2, 3, 4), order=TWO_B, media=MEDIA_25)
    + frames(),
    "h264_pyramid_29_97_rounded": control(H264 | TRACK_FILE, (2, 3, 5), order=PYRAMID_4, duration=ROUNDED,
                                          rate=FPS_29_97, timescale=TS_1000) + frames(key_every=16),
    "h264_leading_b_frames_23_976": control(H264 | SEGMENTS, (2, 3, 4), order=LEADING_B, duration=FASTER_RATE,
                                            rate=FPS_23_976, timescale=TS_29_97, media=MEDIA_600) + frames(),
    # Reordered deeper than the stream states, then a splice to a set that
    # allows it.
    "h264_deeper_than_stated_then_splice": control(H264 | THROWING_CALLBACK, (1, 3, 4), 0b00001000,
                                                   order=PYRAMID_8, rate=FPS_60, timescale=TS_90000)
    + frames(sets=REORDERS_2, events={40: (0, REORDERS_4), 72: (0, REORDERS_1)}),
    # Splices between a stream in decode order and a reordering one, before
    # the first cut and later.
    "h264_splices_plain_and_reordering": control(H264 | TRACK_FILE | SEGMENTS, (3, 4, 5), order=TWO_B,
                                                 timescale=TS_90000, first=ONE_FRAME)
    + frames(sets=REORDERS_0, events={5: (0, REORDERS_2), 30: (0, REORDERS_0), 51: (0, REORDERS_1),
                                      77: (0, REORDERS_0)}),
    "h264_pyramid_16_splice": control(H264 | SEGMENTS, (3, 5, 6), order=PYRAMID_16, rate=FPS_59_94,
                                      timescale=TS_MICRO, media=MEDIA_30000, first=TWO_FRAMES)
    + frames(sets=REORDERS_4, events={33: (0, REORDERS_0), 49: (0, REORDERS_4)}),
    # Clocks that jump back with B-frames, and the frames after.
    "h264_jumps_back": control(H264 | TRACK_FILE, (2, 3, 5), order=TWO_B, jump=BACK_TWO_AND_A_HALF_FRAMES,
                               rate=FPS_25, timescale=TS_90000, first=TEN_SECONDS)
    + frames(events={20: (JUMP, None), 47: (JUMP, None), 48: (JUMP, None)}),
    "h264_jumps_back_half_a_frame": control(H264 | SEGMENTS, (1, 2, 4), order=PYRAMID_4, jump=BACK_HALF_FRAME,
                                            rate=FPS_50, timescale=TS_90000, media=MEDIA_90000, first=ONE_FRAME)
    + frames(events={9: (JUMP, None), 30: (JUMP, None), 61: (JUMP, None)}),
    "h264_restarts_at_first_time": control(H264 | SEGMENTS | THROWING_CALLBACK, (2, 4, 5), 0b00000110,
                                           order=PYRAMID_4, jump=BACK_TO_FIRST, rate=FPS_24, timescale=TS_600,
                                           media=MEDIA_24)
    + frames(events={31: (JUMP, REORDERS_2), 64: (JUMP, None)}),
    "h264_jumps_forward_jittered": control(H264 | TRACK_FILE, (2, 3, 4), order=ONE_B, duration=ROUNDED,
                                           jump=FORWARD, rate=FPS_10, timescale=TS_30, media=MEDIA_1000)
    + frames(events={i: (JITTER | (JUMP if i == 50 else 0), None) for i in range(10, 90, 7)}),
    # Pictures that freeze: the frames after a pause, B-frames among them
    # presented before it, and one pause of an hour.
    "h264_pauses_between_b_frames": control(H264 | TRACK_FILE | SEGMENTS, (1, 3, 5), order=PYRAMID_4,
                                            timescale=TS_90000, first=TEN_SECONDS, pauses=True)
    + bytes(b if i not in (2 * 22 + 1, 2 * 43 + 1, 2 * 70 + 1) else 0x23
            for i, b in enumerate(frames(events={1: (JUMP, None), 22: (JUMP, None), 43: (JUMP, None),
                                                 70: (JUMP, None)}))),
    "h264_pause_of_an_hour": control(H264 | TRACK_FILE, (2, 3, 4), order=TWO_B, rate=FPS_29_97,
                                     timescale=TS_90000, pauses=True)
    + bytes(b if i != 2 * 30 + 1 else 0x92 for i, b in enumerate(frames(events={30: (JUMP, None)}))),
    # The last frame jumps to where its decode time keeps its chunk within
    # 2^32 - 1 ticks but its duration does not (the chunk begins where the
    # last one made ends; the jump begins a sequence of two frames'
    # reordering, decoded two frames before it is presented): Close gives
    # it a chunk of its own, moving its 'senc' entry and 'saiz' size when
    # the track is protected; the sample split off is a sync sample or not.
    **{name: control(H264 | TRACK_FILE | SEGMENTS | protection, (3, 4, 5), timescale=TS_90000,
                     bound=LONGEST_CHUNK, anchor=CHUNK_START, delta=5000)
       + with_seeds(frames(events={FRAMES - 1: (JUMP | key, None)}), {FRAMES - 1: NEAR_BOUND})
       for name, protection, key in (("h264_close_splits_last_sample", 0, 0),
                                     ("h264_cenc_close_splits_last_sample", CENC, 0),
                                     ("h264_cbcs_close_splits_last_key_frame", CBCS, KEY))},
    # A jump a little farther: the frame would make its chunk last past
    # 2^32 - 1 ticks, and is refused.
    "h264_cenc_jump_past_longest_chunk": control(H264 | SEGMENTS | CENC, (3, 4, 5), timescale=TS_90000,
                                                 bound=LONGEST_CHUNK, anchor=CHUNK_START, delta=12000)
    + with_seeds(frames(events={60: (JUMP, None)}), {60: NEAR_BOUND}),
    # Pauses about 2^31 ticks long between B-frames: the frames presented
    # before the pause and decoded after it are written with offsets just
    # within the largest, or the pause cannot be written and the jump
    # stands.
    **{name: control(H264 | TRACK_FILE | SEGMENTS | protection, (2, 3, 5), order=PYRAMID_4, timescale=TS_90000,
                     pauses=True, bound=LARGEST_OFFSET, anchor=LENGTH, delta=delta)
       + with_seeds(frames(events={30: (JUMP, None)}), {30: NEAR_BOUND | PAUSE_TWO_PLACES_ON})
       for name, protection, delta in (("h264_pause_within_largest_offset", 0, -20000),
                                       ("h264_cbcs_pause_past_largest_offset", CBCS, 8000))},
    # A pause of 18 frames, then one about 2^31 ticks long at the next
    # group's top: the B-frames after it, presented past the first pause
    # and before the second, begin no pause, but decoded after the top they
    # leave its offset past the largest, and are refused, as a clock gone
    # back.
    "h264_b_frames_leave_held_top_unwritable": control(H264 | TRACK_FILE | SEGMENTS, (2, 3, 5), order=PYRAMID_4,
                                                       timescale=TS_90000, pauses=True, bound=LARGEST_OFFSET)
    + with_seeds(frames(events={40: (JUMP, None), 41: (JUMP, None)}), {40: 0, 41: NEAR_BOUND | 3 << 4}),
    # Two pauses about 2^31 ticks long, the second beginning after the
    # frame that follows the first: that frame lasts past 2^31 ticks, and
    # stepping back from it leaves no room, so it is decoded just after the
    # frame before it, farther than an offset reaches, and refused.
    "h264_jump_lasting_past_largest_offset": control(H264 | TRACK_FILE, (2, 3, 5), timescale=TS_90000,
                                                     pauses=True, bound=LARGEST_OFFSET)
    + with_seeds(frames(events={38: (JUMP, None), 39: (JUMP, None)}),
                 {38: NEAR_BOUND | 1 << 4, 39: NEAR_BOUND | 1 << 4}),
    # A jump held with the frames after it, then a splice whose first frame
    # follows a pause about 2^31 ticks long, its leading B-frames before
    # it: they show the second gap a pause, which cannot be written, while
    # the first stays a jump.
    "h264_pause_behind_a_held_jump": control(H264 | SEGMENTS, (2, 3, 5), order=LEADING_B, timescale=TS_90000,
                                             pauses=True, bound=LARGEST_OFFSET)
    + with_seeds(frames(events={33: (JUMP, None), 35: (JUMP, REORDERS_2)}), {33: 0, 35: NEAR_BOUND | 2 << 4}),
    # Times that pass 32 bits from 0 at a jump, where 'tfdt' and 'sidx'
    # need 64 bits, in a protected audio track.
    "aac_cenc_jump_to_32_bits": control(AAC | TRACK_FILE | SEGMENTS | CENC, (2, 3, 4), timescale=TS_48000,
                                        media=MEDIA_48000, bound=LONGEST_CHUNK, anchor=ZERO, delta=-1000)
    + with_seeds(frames(events={40: (JUMP, None)}), {40: NEAR_BOUND}),
    "aac_jumps_back": control(AAC | SEGMENTS, (2, 3, 4), jump=BACK_TWO_AND_A_HALF_FRAMES, timescale=TS_48000, media=MEDIA_48000,
                              first=PAST_32_BITS) + frames(events={40: (JUMP, None)}),
}


def write_seeds(folder, seeds):
    """Replaces the folder's seeds with `seeds`, by name, keeping those
    named *_saved."""
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(folder):
        if not name.endswith(SAVED):
            os.remove(os.path.join(folder, name))
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as seed:
            seed.write(data)


def main():
    write_seeds(FOLDER, SEEDS)


if __name__ == "__main__":
    main()
