#!/usr/bin/env python3
"""Rewrites a fragmented MP4 into another valid layout of the same samples.

  fragment_layouts.py padded IN OUT     each 'mdat' payload begins with 16
                                        bytes no sample uses; each 'trun'
                                        data_offset moves past them
  fragment_layouts.py two-runs IN OUT   each 'trun' of more than one sample
                                        becomes two, each with its data offset
  fragment_layouts.py two-runs-continued IN OUT
                                        the same, the second run without a
                                        data offset: its data follows the
                                        first's (ffmpeg reads it from the
                                        base instead)
  fragment_layouts.py protected2 IN OUT the 'tenc' default_isProtected byte
                                        set to 2, a value left undefined
  fragment_layouts.py hierarchical IN OUT
                                        the input's 'sidx' before every
                                        fragment indexed in turn by one
                                        'sidx' behind the 'moov', whose
                                        references each span a fragment's
                                        'sidx' and the fragment

The input's track fragments must count their data from the 'moof'
(default-base-is-moof, as ffmpeg's default_base_moof writes them); a
trailing 'mfra', whose offsets would go stale, is dropped.
"""

import struct
import sys

CONTAINERS = {b"moov", b"trak", b"mdia", b"minf", b"stbl", b"moof", b"traf", b"mvex", b"sinf", b"schi"}
PADDING = 16


def parse(data):
    """The boxes of data as [type, payload or children] lists."""
    boxes = []
    at = 0
    while at < len(data):
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        payload = data[at + 8:at + size]
        boxes.append([kind, parse(payload) if kind in CONTAINERS else payload])
        at += size
    return boxes


def serialize(boxes):
    out = b""
    for kind, body in boxes:
        payload = serialize(body) if isinstance(body, list) else body
        out += struct.pack(">I4s", 8 + len(payload), kind) + payload
    return out


def children(boxes, kind):
    return [box for box in boxes if box[0] == kind]


def run_fields(payload):
    version_flags, count = struct.unpack(">II", payload[:8])
    flags = version_flags & 0xFFFFFF
    at = 8
    offset = None
    first_flags = None
    if flags & 0x1:
        offset = struct.unpack(">i", payload[at:at + 4])[0]
        at += 4
    if flags & 0x4:
        first_flags = payload[at:at + 4]
        at += 4
    record = 4 * bin(flags & 0xF00).count("1")
    records = [payload[at + i * record:at + (i + 1) * record] for i in range(count)]
    return version_flags, offset, first_flags, records


def run_payload(version_flags, offset, first_flags, records):
    out = struct.pack(">II", version_flags, len(records))
    if offset is not None:
        out += struct.pack(">i", offset)
    if first_flags is not None:
        out += first_flags
    return out + b"".join(records)


def set_offsets(moof, delta):
    for traf in children(moof[1], b"traf"):
        for run in children(traf[1], b"trun"):
            version_flags, offset, first_flags, records = run_fields(run[1])
            if offset is not None:
                run[1] = run_payload(version_flags, offset + delta, first_flags, records)


def record_sizes(version_flags, records):
    if not version_flags & 0x200:
        raise SystemExit("trun without sample sizes")
    at = 4 if version_flags & 0x100 else 0
    return [struct.unpack(">I", record[at:at + 4])[0] for record in records]


def split_runs(moof, continued):
    for traf in children(moof[1], b"traf"):
        rebuilt = []
        for box in traf[1]:
            if box[0] != b"trun":
                rebuilt.append(box)
                continue
            version_flags, offset, first_flags, records = run_fields(box[1])
            half = len(records) // 2
            if half == 0:
                rebuilt.append(box)
                continue
            second_flags = version_flags & ~0x4
            second_offset = offset + sum(record_sizes(version_flags, records[:half]))
            if continued:
                second_flags &= ~0x1
                second_offset = None
            rebuilt.append([b"trun", run_payload(version_flags, offset, first_flags, records[:half])])
            rebuilt.append([b"trun", run_payload(second_flags, second_offset, None, records[half:])])
        traf[1] = rebuilt


def rewrite_fragments(boxes, layout):
    out = []
    for box in boxes:
        if box[0] == b"mfra":
            continue
        if box[0] == b"moof":
            size_before = len(serialize([box]))
            if layout.startswith("two-runs"):
                split_runs(box, layout == "two-runs-continued")
            grown = len(serialize([box])) - size_before
            set_offsets(box, grown + (PADDING if layout == "padded" else 0))
        if box[0] == b"mdat" and layout == "padded":
            box[1] = bytes(PADDING) + box[1]
        out.append(box)
    return out


def index_fields(payload):
    """reference_ID, timescale, earliest presentation time and the
    references (type and size word, duration, SAP word) of a 'sidx'."""
    version = payload[0]
    reference_id, timescale = struct.unpack(">II", payload[4:12])
    times = ">QQ" if version else ">II"
    earliest = struct.unpack(times, payload[12:12 + struct.calcsize(times)])[0]
    at = 12 + struct.calcsize(times) + 2
    count = struct.unpack(">H", payload[at:at + 2])[0]
    records = payload[at + 2:]
    return reference_id, timescale, earliest, [struct.unpack(">III", records[i * 12:i * 12 + 12])
                                               for i in range(count)]


def index_sidx_boxes(boxes):
    """Puts a 'sidx' that references each fragment's own 'sidx' and the
    fragment behind it in front of the first of them."""
    first = next(i for i, box in enumerate(boxes) if box[0] == b"sidx")
    groups = []
    for box in boxes[first:]:
        if box[0] == b"mfra":
            continue
        if box[0] == b"sidx":
            groups.append([])
        groups[-1].append(box)
    reference_id, timescale, earliest, _ = index_fields(groups[0][0][1])
    references = b""
    for group in groups:
        sub_references = index_fields(group[0][1])[3]
        duration = sum(reference[1] for reference in sub_references)
        size = len(serialize(group))
        references += struct.pack(">III", 1 << 31 | size, duration, sub_references[0][2])
    top = struct.pack(">IIIIIHH", 0, reference_id, timescale, earliest, 0, 0, len(groups)) + references
    return boxes[:first] + [[b"sidx", top]] + [box for group in groups for box in group]


def mark_protected_2(data):
    at = data.index(b"tenc") + 4
    # version and flags, then one reserved byte and, in version 0, a second.
    is_protected = at + 4 + 2
    if data[is_protected] != 1:
        raise SystemExit("tenc not marked protected")
    return data[:is_protected] + bytes([2]) + data[is_protected + 1:]


def main():
    layout, source, target = sys.argv[1:4]
    data = open(source, "rb").read()
    if layout == "protected2":
        result = mark_protected_2(data)
    elif layout == "hierarchical":
        result = serialize(index_sidx_boxes(parse(data)))
    else:
        result = serialize(rewrite_fragments(parse(data), layout))
    open(target, "wb").write(result)


if __name__ == "__main__":
    main()
