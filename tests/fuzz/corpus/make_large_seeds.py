#!/usr/bin/env python3
"""Writes seeds of a few hundred kilobytes, in the shapes whose boxes become
the most objects for their bytes, so that the fuzz targets' heap checks
meet inputs large enough to pass their allowance (a short run never grows
its inputs that far):

  one-byte group descriptions ('sgpd') in a track fragment and in the header,
  of the box's default length and each with a length of its own
  a configuration record ('hvcC') of empty NAL units, refused at their bound
  an 'avcC' listing every parameter set and extension it can, long ones
  runs ('trun') of one sample each, and SCTE-35 event messages ('emsg')
  an 'senc' of empty entries, a 'tref' of empty references

Each goes to box_sequence_fuzz, cmafunits_fuzz, demux_trackfile_fuzz and
(smaller, behind the control bytes) demux_pushed_fuzz, as large_<shape>.
The other seed scripts replace their folders: run this one after them."""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, '..', '..', 'data')
# Large enough for the heap checks, within the fuzzer's input limits (2 MiB,
# and 256 KiB for the pushed target).
LARGE = 400000
PUSHED = 200000
# A ring of 64 KiB, pieces of 128, 8192 and 4096 bytes.
PUSHED_CONTROL = bytes([0x06, 0x7F, 0xFF, 0xBF])


def box(kind, payload=b''):
    return struct.pack('>I', 8 + len(payload)) + kind + payload


def full(kind, version, flags, payload=b''):
    return box(kind, struct.pack('>I', version << 24 | flags) + payload)


def read(name):
    with open(os.path.join(DATA, name), 'rb') as file:
        return file.read()


def top_boxes(data):
    offset = 0
    while offset + 8 <= len(data):
        size = struct.unpack('>I', data[offset:offset + 4])[0]
        yield data[offset + 4:offset + 8], data[offset:offset + size]
        offset += size


def replaced(data, path, make, offset=0):
    """data with the box at the path of types replaced by make(box); the
    sizes of the boxes that hold it follow. Children of a path element
    start at its 'skip' bytes (a sample description's count, an entry's
    fields)."""
    kind, skip = path[0]
    position = offset
    while position + 8 <= len(data):
        size = struct.unpack('>I', data[position:position + 4])[0]
        if data[position + 4:position + 8] == kind:
            old = data[position:position + size]
            if len(path) == 1:
                new = make(old)
            else:
                new = replaced(old, path[1:], make, 8 + skip)
                new = struct.pack('>I', len(new)) + new[4:]
            return data[:position] + new + data[position + size:]
        position += size
    raise ValueError('no ' + kind.decode())


def audio_header():
    boxes = [whole for kind, whole in top_boxes(read('audio_cmaf.mp4')) if kind in (b'ftyp', b'moov')]
    return b''.join(boxes)


def chunk(traf_boxes=b'', leading=b''):
    """One sample of 16 bytes, its data right after the 'moof'."""
    tfhd = full(b'tfhd', 0, 0x020008, struct.pack('>II', 1, 1024))
    def fragment(offset):
        trun = full(b'trun', 0, 0x000201, struct.pack('>IiI', 1, offset, 16))
        return box(b'moof', full(b'mfhd', 0, 0, struct.pack('>I', 1)) + box(b'traf', tfhd + traf_boxes + trun))
    size = len(fragment(0))
    return leading + fragment(size + 8) + box(b'mdat', b'\x21' * 16)


def one_sample_runs(runs):
    tfhd = full(b'tfhd', 0, 0x020008, struct.pack('>II', 1, 1024))
    def fragment(first):
        trafs = b''.join(full(b'trun', 0, 0x000201, struct.pack('>IiI', 1, first + 16 * i, 16)) for i in range(runs))
        return box(b'moof', full(b'mfhd', 0, 0, struct.pack('>I', 1)) + box(b'traf', tfhd + trafs))
    size = len(fragment(0))
    return fragment(size + 8) + box(b'mdat', b'\x21' * 16 * runs)


def group_descriptions(count):
    return full(b'sgpd', 1, 0, b'seig' + struct.pack('>II', 1, count) + b'\x01' * count)


def delimited_group_descriptions(size):
    count = size // 5
    return full(b'sgpd', 1, 0, b'seig' + struct.pack('>II', 0, count) + (struct.pack('>I', 1) + b'\x01') * count)


def scte35_events(count):
    event = full(b'emsg', 0, 0, b'urn:scte:scte35:2013:bin\x00\x00' + struct.pack('>IIII', 90000, 0, 0, 1)
                 + b'\xfc' * 61)
    return event * count


def empty_units_record(size):
    """An 'hvcC' of the fixture's record and arrays of empty units."""
    units = []
    left = size
    while left > 3 and len(units) < 0xFF:
        count = min(0xFFFF, (left - 3) // 2)
        units.append(struct.pack('>BH', len(units) % 64, count) + b'\x00\x00' * count)
        left -= 3 + 2 * count
    record = bytes([1]) + bytes(21)
    return box(b'hvcC', record + bytes([len(units)]) + b''.join(units))


def long_sets_record(size):
    """A High profile 'avcC' of 31 sequence and 255 picture parameter sets
    and 255 extensions: the first set of each kind short, so that the record
    stays within the parameter-set bound, and every other unit long."""
    sequences, pictures, extensions = 31, 255, 255
    length = min(0xFFFF, (size - 16) // (sequences + pictures + extensions) - 2)

    def units(count, fill, first=None):
        listed = [fill * length] * count
        if first:
            listed[0] = first
        return b''.join(struct.pack('>H', len(unit)) + unit for unit in listed)

    return box(b'avcC', bytes([1, 100, 0, 31, 0xFF, 0xE0 | sequences])
               + units(sequences, b'\x67', first=b'\x67\x64\x00\x1f')
               + bytes([pictures]) + units(pictures, b'\x68', first=b'\x68\xee\x3c\x80')
               + bytes([0xFD, 0xF8, 0xF8, extensions]) + units(extensions, b'\x6d'))


def avc_with_long_sets(track, size):
    path = [(b'moov', 0), (b'trak', 0), (b'mdia', 0), (b'minf', 0), (b'stbl', 0), (b'stsd', 8), (b'avc1', 78),
            (b'avcC', 0)]
    return replaced(track, path, lambda old: long_sets_record(size))


def hevc_with_empty_units(track, size):
    path = [(b'moov', 0), (b'trak', 0), (b'mdia', 0), (b'minf', 0), (b'stbl', 0), (b'stsd', 8), (b'hvc1', 78),
            (b'hvcC', 0)]
    return replaced(track, path, lambda old: empty_units_record(size))


def header_with_table_box(extra):
    path = [(b'moov', 0), (b'trak', 0), (b'mdia', 0), (b'minf', 0), (b'stbl', 0)]
    return replaced(audio_header(), path, lambda old: struct.pack('>I', len(old) + len(extra)) + old[4:] + extra)


def files(size):
    """Whole track files of about size bytes, by shape."""
    hevc = read_seed('demux_trackfile_fuzz', 'hevc_track')
    h264 = read_seed('demux_trackfile_fuzz', 'h264_track')
    return {
        'sgpd_in_fragment': audio_header() + chunk(group_descriptions(size)),
        'sgpd_in_header': header_with_table_box(group_descriptions(size)) + chunk(),
        'delimited_sgpd_in_fragment': audio_header() + chunk(delimited_group_descriptions(size)),
        'runs_of_one_sample': audio_header() + one_sample_runs(size // 40),
        'scte35_events': audio_header() + chunk(leading=scte35_events(size // 115)),
        'empty_units': hevc_with_empty_units(hevc, size),
        'long_avc_sets': avc_with_long_sets(h264, size),
    }


def boxes(size):
    """Single boxes of about size bytes, by shape."""
    return {
        'sgpd': group_descriptions(size),
        'delimited_sgpd': delimited_group_descriptions(size),
        'hvcC': empty_units_record(size),
        'avcC': long_sets_record(size),
        'senc': full(b'senc', 0, 2, struct.pack('>I', size // 2) + b'\x00\x00' * (size // 2)),
        'tref': box(b'tref', box(b'hint') * (size // 8)),
        'emsg': scte35_events(size // 115),
    }


def read_seed(target, name):
    with open(os.path.join(HERE, target, name), 'rb') as file:
        return file.read()


def write(target, name, data):
    with open(os.path.join(HERE, target, 'large_' + name), 'wb') as file:
        file.write(data)


def main():
    for name, data in boxes(LARGE).items():
        write('box_sequence_fuzz', name, data)
    for name, data in files(LARGE).items():
        write('cmafunits_fuzz', name, data)
        write('demux_trackfile_fuzz', name, data)
    for name, data in files(PUSHED).items():
        write('demux_pushed_fuzz', name, PUSHED_CONTROL + data)


if __name__ == '__main__':
    main()
