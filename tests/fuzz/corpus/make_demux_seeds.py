#!/usr/bin/env python3
"""Writes the seeds of the demuxing and media handler fuzz targets:

  demux_trackfile_fuzz  track files the muxer made from the codec fixtures
                        (via cmaf_demo), the fragmented MP4 fixtures and the
                        protected ones, which the target decrypts
  demux_pushed_fuzz     the same track files, the header and chunks of a
                        segment output (no 'sidx', as a callback output sends
                        them) and two protected fixtures, each behind the
                        target's four control bytes
  media_handler_fuzz    access units of the fixtures to mux; 'stsd' boxes and
                        first samples of the track files to demux; the HEVC
                        parameter sets

  make_demux_seeds.py [CMAF_DEMO]     (default: build/bin/cmaf_demo)

Each folder's contents are replaced, but for the inputs kept from the
targets' findings (regression_*), which no script can make again."""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, '..', '..', '..'))
DATA = os.path.join(ROOT, 'tests', 'data')
FIXTURE_FILES = ['video_cmaf_sidx.mp4', 'audio_cmaf_sidx.mp4', 'video_frag_keyframe.mp4', 'audio_cmaf.mp4',
                 'layout_base_offset.mp4', 'layout_padded_offset.mp4', 'layout_two_runs_continued.mp4',
                 'layout_sidx_per_fragment_aac.mp4', 'layout_sidx_hierarchical.mp4']
# 'cenc' with 8- and 16-byte IVs, 'cbcs' with patterns 1:9 and 0:0.
PROTECTED_FILES = ['crypto_cenc_h264.mp4', 'crypto_cenc_iv16_h264.mp4', 'crypto_cbcs_h264.mp4', 'crypto_cbcs_aac.mp4']


def read(path):
    with open(path, 'rb') as file:
        return file.read()


def fresh_folder(name):
    folder = os.path.join(HERE, name)
    os.makedirs(folder, exist_ok=True)
    for entry in os.listdir(folder):
        if not entry.startswith('regression_'):
            os.remove(os.path.join(folder, entry))
    return folder


def write(folder, name, data):
    with open(os.path.join(folder, name), 'wb') as file:
        file.write(data)


def run_demo(demo, out, *streams):
    subprocess.run([demo, '--out', out, '--size', '128x96', '--fps', '30', *streams],
                   check=True, stdout=subprocess.DEVNULL)


def only_file(folder, suffix):
    found = [os.path.join(top, name) for top, _, names in os.walk(folder) for name in names if name.endswith(suffix)]
    assert len(found) == 1, found
    return found[0]


def segment_stream(segments, suffix):
    """The header, then every chunk in segment, fragment and chunk order."""
    header = only_file(segments, 'header' + suffix)
    chunks = [os.path.join(top, name) for top, _, names in os.walk(os.path.dirname(header))
              for name in names if name.endswith(suffix) and not name.startswith('header')]
    order = lambda path: [int(part) for part in os.path.relpath(path, os.path.dirname(header))[:-len(suffix)].split('/')]
    return read(header) + b''.join(read(chunk) for chunk in sorted(chunks, key=order))


def boxes(data, start=0, end=None):
    """(type, body start, box end) of each box in data[start:end]."""
    end = len(data) if end is None else end
    while start + 8 <= end:
        size, kind = struct.unpack('>I4s', data[start:start + 8])
        header = 8
        if size == 1:
            size = struct.unpack('>Q', data[start + 8:start + 16])[0]
            header = 16
        if size < header or start + size > end:
            return
        yield kind.decode('latin-1'), start + header, start + size
        start += size


def find(data, path, start=0, end=None):
    """The first box at the path of types: (box start, body start, end)."""
    for kind, body, box_end in boxes(data, start, end):
        if kind == path[0]:
            if len(path) == 1:
                return body - 8, body, box_end
            return find(data, path[1:], body, box_end)
    raise ValueError('no ' + '/'.join(path))


def first_samples(track_file, count):
    """The 'stsd' box and the sizes and bytes of the first samples of the first chunk."""
    _, _, stsd_end = box = find(track_file, ['moov', 'trak', 'mdia', 'minf', 'stbl', 'stsd'])
    stsd = track_file[box[0]:stsd_end]
    _, trun, _ = find(track_file, ['moof', 'traf', 'trun'])
    flags, samples = struct.unpack('>II', track_file[trun:trun + 8])
    position = trun + 8 + (4 if flags & 0x1 else 0) + (4 if flags & 0x4 else 0)
    sizes = []
    for _ in range(samples):
        fields = []
        for bit in (0x100, 0x200, 0x400, 0x800):
            if flags & bit:
                fields.append((bit, struct.unpack('>I', track_file[position:position + 4])[0]))
                position += 4
        sizes.append(dict(fields)[0x200])
    _, mdat, _ = find(track_file, ['mdat'])
    sizes = sizes[:count]
    return stsd, sizes, track_file[mdat:mdat + sum(sizes)]


def demux_seed(selector, track_file, count):
    stsd, sizes, media = first_samples(track_file, count)
    fields = b''.join(struct.pack('>H', size | (0x8000 if index == 0 else 0)) for index, size in enumerate(sizes))
    return bytes([selector]) + struct.pack('>H', len(stsd)) + stsd + bytes([len(sizes)]) + fields + media


def units(stream):
    """(start code position, unit bytes) of each NAL unit of an Annex B stream."""
    starts = [m.start() for m in re.finditer(b'\x00\x00\x01', stream)]
    found = []
    for index, start in enumerate(starts):
        end = starts[index + 1] if index + 1 < len(starts) else len(stream)
        found.append((start, stream[start + 3:end].rstrip(b'\x00')))
    return found


def access_units(stream, count, is_slice):
    """The first access units (one slice each in the fixtures)."""
    slices = [start for start, unit in units(stream) if is_slice(unit[0])] + [len(stream)]
    bounds = [0] + slices[1:count + 1]
    return [stream[begin:end] for begin, end in zip(bounds, bounds[1:])]


def pieces(*parts):
    return b''.join(struct.pack('>H', len(part)) + part for part in parts)


def adts_frames(stream, count):
    frames = []
    position = 0
    while position + 7 <= len(stream) and len(frames) < count:
        length = (stream[position + 3] & 3) << 11 | stream[position + 4] << 3 | stream[position + 5] >> 5
        frames.append(stream[position:position + length])
        position += length
    return frames


def main():
    demo = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, 'build', 'bin', 'cmaf_demo')
    with tempfile.TemporaryDirectory() as scratch:
        run_demo(demo, os.path.join(scratch, 'avc'), '--h264', os.path.join(DATA, 'codec_h264.h264'),
                 '--aac', os.path.join(DATA, 'codec_aac.aac'))
        run_demo(demo, os.path.join(scratch, 'hevc'), '--hevc', os.path.join(DATA, 'codec_hevc.hevc'))
        tracks = {
            'h264': read(only_file(os.path.join(scratch, 'avc', 'tracks'), '.cmfv')),
            'aac': read(only_file(os.path.join(scratch, 'avc', 'tracks'), '.cmfa')),
            'hevc': read(only_file(os.path.join(scratch, 'hevc', 'tracks'), '.cmfv')),
        }
        unindexed = {
            'h264': segment_stream(os.path.join(scratch, 'avc', 'segments'), '.cmfv'),
            'aac': segment_stream(os.path.join(scratch, 'avc', 'segments'), '.cmfa'),
        }

    folder = fresh_folder('demux_trackfile_fuzz')
    for name, data in tracks.items():
        write(folder, name + '_track', data)
    for name in FIXTURE_FILES + PROTECTED_FILES:
        shutil.copy(os.path.join(DATA, name), folder)

    # Control bytes: ring capacity (and close at once in the top bit), then
    # three piece sizes.
    folder = fresh_folder('demux_pushed_fuzz')
    write(folder, 'h264_track_small_ring', bytes([0x02, 0x00, 0x06, 0x82]) + tracks['h264'])
    write(folder, 'hevc_track_large_pieces', bytes([0x05, 0x7F, 0xFF, 0x10]) + tracks['hevc'])
    write(folder, 'aac_track_close_at_once', bytes([0x83, 0x0F, 0x3F, 0x00]) + tracks['aac'])
    write(folder, 'h264_unindexed', bytes([0x04, 0x3F, 0x81, 0x07]) + unindexed['h264'])
    write(folder, 'aac_unindexed', bytes([0x01, 0x00, 0x00, 0x00]) + unindexed['aac'])
    write(folder, 'cenc_h264_protected', bytes([0x03, 0x1F, 0x85, 0x02]) + read(os.path.join(DATA, PROTECTED_FILES[0])))
    write(folder, 'cbcs_aac_protected', bytes([0x05, 0x40, 0x07, 0x81]) + read(os.path.join(DATA, PROTECTED_FILES[3])))

    folder = fresh_folder('media_handler_fuzz')
    h264 = read(os.path.join(DATA, 'codec_h264.h264'))
    hevc = read(os.path.join(DATA, 'codec_hevc.hevc'))
    aac = read(os.path.join(DATA, 'codec_aac.aac'))
    write(folder, 'mux_h264', bytes([0]) + pieces(*access_units(h264, 3, lambda header: 1 <= header & 0x1F <= 5)))
    write(folder, 'mux_hevc', bytes([2]) + pieces(*access_units(hevc, 3, lambda header: (header >> 1) < 32)))
    write(folder, 'mux_aac', bytes([4]) + pieces(*adts_frames(aac, 4)))
    write(folder, 'demux_h264', demux_seed(1, tracks['h264'], 3))
    write(folder, 'demux_hevc', demux_seed(3, tracks['hevc'], 3))
    write(folder, 'demux_aac', demux_seed(5, tracks['aac'], 4))
    write(folder, 'hevc_parameter_sets', bytes([6]) + pieces(*[unit for _, unit in units(hevc)[:3]]))
    # Wide (top bit of the case byte): an access unit, then one of 100000
    # access unit delimiters, each piece a 4-byte repeat count, a 4-byte
    # length and the pattern.
    first = access_units(h264, 1, lambda header: 1 <= header & 0x1F <= 5)[0]
    write(folder, 'wide_mux_h264_many_units', bytes([0x80]) + struct.pack('>II', 1, len(first)) + first
          + struct.pack('>II', 100000, 5) + b'\x00\x00\x01\x09\x10')


if __name__ == '__main__':
    main()
