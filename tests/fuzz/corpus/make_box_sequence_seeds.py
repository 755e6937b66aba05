#!/usr/bin/env python3
"""Writes the seeds of box_sequence_fuzz: the top-level boxes of the MP4
fixtures under tests/data (media data cut short), one small box of each
nested type found in them, and hand-made boxes of the types the fixtures
lack. Run from anywhere; the seeds replace the folder's contents."""

import glob
import hashlib
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, '..', '..', 'data')
OUT = os.path.join(HERE, 'box_sequence_fuzz')

CONTAINERS = {b'moov', b'trak', b'mdia', b'minf', b'stbl', b'dinf', b'udta', b'edts', b'mvex', b'moof',
              b'traf', b'sinf', b'schi', b'tref', b'trgr', b'mfra'}
# Children start after these fixed fields.
CHILD_OFFSET = {b'stsd': 8, b'dref': 8, b'meta': 4, b'avc1': 78, b'avc3': 78, b'hvc1': 78, b'hev1': 78,
                b'mp4a': 28, b'encv': 78, b'enca': 28}
MEDIA_DATA_KEPT = 32


def box(kind, payload=b''):
    return struct.pack('>I', 8 + len(payload)) + kind + payload


def full(kind, version, flags, payload=b''):
    return box(kind, struct.pack('>I', version << 24 | flags) + payload)


def boxes(data, start=0, end=None):
    end = len(data) if end is None else end
    offset = start
    while offset + 8 <= end:
        size, kind = struct.unpack('>I4s', data[offset:offset + 8])
        header = 8
        if size == 1:
            size = struct.unpack('>Q', data[offset + 8:offset + 16])[0]
            header = 16
        elif size == 0:
            size = end - offset
        if size < header or offset + size > end:
            return
        yield kind, data[offset:offset + size], header
        offset += size


def nested(data, header, kind):
    if kind in CONTAINERS or kind in CHILD_OFFSET:
        yield from walk(data, header + CHILD_OFFSET.get(kind, 0))


def walk(data, start):
    for kind, whole, header in boxes(data, start):
        yield kind, whole
        yield from nested(whole, header, kind)


def cut_media_data(kind, whole):
    if kind != b'mdat' or len(whole) <= 8 + MEDIA_DATA_KEPT:
        return whole
    return box(b'mdat', whole[8:8 + MEDIA_DATA_KEPT])


def fixture_seeds():
    seeds = {}
    smallest = {}
    for path in sorted(glob.glob(os.path.join(DATA, '*.mp4'))):
        data = open(path, 'rb').read()
        name = os.path.splitext(os.path.basename(path))[0]
        top = [(kind, cut_media_data(kind, whole)) for kind, whole, _ in boxes(data)]
        seeds['file_' + name] = b''.join(whole for _, whole in top[:6])
        for kind, whole in walk(data, 0):
            whole = cut_media_data(kind, whole)
            if kind not in smallest or len(whole) < len(smallest[kind]):
                smallest[kind] = whole
    for kind, whole in smallest.items():
        seeds['box_' + kind.decode('latin1').strip()] = whole
    return seeds


def hand_made_seeds():
    kid = bytes(range(16))
    tenc = full(b'tenc', 1, 0, b'\x00' + b'\x19' + b'\x01\x08' + kid + b'\x10' + bytes(16))
    sinf = box(b'sinf', box(b'frma', b'avc1') + full(b'schm', 0, 0, b'cbcs' + struct.pack('>I', 0x10000))
               + box(b'schi', tenc))
    visual = bytes(6) + b'\x00\x01' + bytes(16) + struct.pack('>HHII', 64, 48, 0x480000, 0x480000) \
        + bytes(4) + b'\x00\x01' + bytes(32) + b'\x00\x18\xff\xff'
    avcc = box(b'avcC', b'\x01\x64\x00\x1e\xff\xe1\x00\x04\x67\x64\x00\x1e\x01\x00\x02\x68\xee')
    return {
        'hand_pssh_v1': full(b'pssh', 1, 0, bytes(16) + struct.pack('>I', 2) + kid + kid[::-1]
                             + struct.pack('>I', 3) + b'abc'),
        'hand_senc_subsamples': full(b'senc', 0, 2, struct.pack('>I', 1) + bytes(8) + struct.pack('>H', 2)
                                     + struct.pack('>HI', 5, 100) + struct.pack('>HI', 0, 20)),
        'hand_encv_in_stsd': full(b'stsd', 0, 0, struct.pack('>I', 1) + box(b'encv', visual + avcc + sinf)),
        'hand_encv': box(b'encv', visual + avcc + sinf),
        'hand_emsg_v0_v1': full(b'emsg', 0, 0, b'urn:a\x00v\x00' + struct.pack('>IIII', 1000, 0, 10, 7) + b'xy')
        + full(b'emsg', 1, 0, struct.pack('>IQII', 1000, 5, 10, 7) + b'urn:a\x00v\x00' + b'xy'),
        'hand_prft_styp': box(b'styp', b'msdh' + bytes(4) + b'msdhmsix')
        + full(b'prft', 1, 0, struct.pack('>IQQ', 1, 2, 3)),
        'hand_elst_v1': box(b'edts', full(b'elst', 1, 0, struct.pack('>I', 1) + struct.pack('>QqHH', 10, -1, 1, 0))),
        'hand_saio_saiz': full(b'saiz', 1, 1, b'cenc' + bytes(4) + b'\x00' + struct.pack('>I', 2) + b'\x08\x10')
        + full(b'saio', 1, 0, struct.pack('>I', 1) + struct.pack('>Q', 64)),
        'hand_sample_groups': full(b'sbgp', 1, 0, b'roll' + b'\x00\x00\x00\x01' + struct.pack('>III', 1, 5, 1))
        + full(b'sgpd', 1, 0, b'roll' + struct.pack('>II', 2, 1) + b'\xff\xff'),
        'hand_subs_stz2_padb': full(b'subs', 1, 0, struct.pack('>I', 1) + struct.pack('>IH', 1, 1)
                                    + struct.pack('>IBBI', 7, 0, 0, 0))
        + full(b'stz2', 0, 0, bytes(3) + b'\x04' + struct.pack('>I', 3) + b'\x12\x30')
        + full(b'padb', 0, 0, struct.pack('>I', 3) + b'\x12\x30'),
        'hand_meta_udta': box(b'udta', full(b'meta', 0, 0, full(b'hdlr', 0, 0, bytes(4) + b'mdir' + bytes(12) + b'x\x00'))
                              + full(b'cprt', 0, 0, b'\x15\xc7' + b'(c)\x00') + full(b'kind', 0, 0, b'urn:k\x00main\x00')
                              + full(b'tsel', 0, 0, struct.pack('>I', 1) + b'bitr'))
        + full(b'pdin', 0, 0, struct.pack('>II', 1000, 2)) + full(b'elng', 0, 0, b'en-US\x00'),
        'hand_dref_tref_trgr': full(b'dref', 0, 0, struct.pack('>I', 2) + full(b'url ', 0, 1)
                                    + full(b'urn ', 0, 0, b'n\x00l\x00'))
        + box(b'tref', box(b'cdsc', struct.pack('>I', 1)) + box(b'hint', struct.pack('>II', 2, 3)))
        + box(b'trgr', full(b'msrc', 0, 0, struct.pack('>I', 9)) + full(b'ster', 0, 0, struct.pack('>II', 9, 3))),
        'hand_header_forms': struct.pack('>I4sQ', 1, b'free', 20) + b'abcd'
        + box(b'uuid', bytes(range(16)) + b'payload') + struct.pack('>I4s', 0, b'skip') + b'to the end',
    }


def main():
    os.makedirs(OUT, exist_ok=True)
    for name in os.listdir(OUT):
        os.remove(os.path.join(OUT, name))
    seeds = fixture_seeds()
    seeds.update(hand_made_seeds())
    written = set()
    for name, data in sorted(seeds.items()):
        digest = hashlib.sha1(data).digest()
        if digest in written:
            continue
        written.add(digest)
        with open(os.path.join(OUT, name), 'wb') as seed:
            seed.write(data)


if __name__ == '__main__':
    main()
