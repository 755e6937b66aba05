#!/usr/bin/env node
// Reads an MP4 (or files that form one when joined, such as a segment
// directory's header followed by its chunks) with mp4box.js, a strict reader,
// and prints what it found, one record a line in ffprobe's compact form:
//   kind|key=value|key=value...
// Records: error, warning (what mp4box.js logged), file (its size), box (top
// level), ftyp, track, dref, avcC, hvcC, sidx, ref (one per 'sidx'
// reference), moof (one per 'traf') and sample (one per 'trun' sample, after
// its moof). Exits with 1 when mp4box.js reported an error, and with 2 when
// given no file (tests run it so to learn whether the checker is installed).
'use strict';

const fs = require('fs');
const path = require('path');

// setup.sh installs the checker into build-tools at the top of the tree.
const MP4Box = require(require.resolve('mp4box', {paths: [path.join(__dirname, '..', '..', 'build-tools')]}));

const lines = [];
const errors = [];

function record(kind, fields) {
    const parts = [kind];
    for (const [key, value] of Object.entries(fields)) {
        parts.push(`${key}=${String(value).replace(/[|\n]/g, ' ')}`);
    }
    lines.push(parts.join('|'));
}

// mp4box.js keeps one 'styp' per file and says so when a joined segment
// directory brings one per chunk: a note on itself, not on the file.
const ownLimits = [/^Found multiple boxes of type styp but no array exists/];

// mp4box.js logs through the console; its warnings and errors are findings.
function captureLog() {
    const text = (args) => args.map(String).slice(2).join(' ');
    console.warn = (...args) => {
        if (!ownLimits.some((limit) => limit.test(text(args)))) {
            record('warning', {text: text(args)});
        }
    };
    console.error = (...args) => {
        errors.push(text(args));
        record('error', {text: text(args)});
    };
    MP4Box.Log.setLogLevel(MP4Box.Log.warn);
}

function readJoined(files) {
    const buffers = files.map((file) => fs.readFileSync(file));
    const joined = Buffer.concat(buffers);
    const bytes = joined.buffer.slice(joined.byteOffset, joined.byteOffset + joined.byteLength);
    bytes.fileStart = 0;
    return bytes;
}

function child(box, type) {
    return (box && box.boxes || []).find((b) => b.type === type);
}

function fixed16(value) {
    return value / 65536;
}

// The High profile fields that follow the parameter sets of 'avcC'.
function avcExtension(avcC) {
    const ext = avcC.ext;
    if (!ext || ext.length < 4) {
        return {chroma_format: 'none', bit_depth_luma: 'none', bit_depth_chroma: 'none', sps_ext: 'none'};
    }
    return {
        chroma_format: ext[0] & 3,
        bit_depth_luma: (ext[1] & 7) + 8,
        bit_depth_chroma: (ext[2] & 7) + 8,
        sps_ext: ext[3],
    };
}

function printTrack(trak) {
    const tkhd = child(trak, 'tkhd');
    const mdia = child(trak, 'mdia');
    const minf = child(mdia, 'minf');
    const stbl = child(minf, 'stbl');
    const stsd = child(stbl, 'stsd');
    const entry = stsd.entries[0];
    const fields = {
        id: tkhd.track_id,
        tkhd_flags: tkhd.flags,
        timescale: child(mdia, 'mdhd').timescale,
        handler: child(mdia, 'hdlr').handler,
        tkhd_width: fixed16(tkhd.width),
        tkhd_height: fixed16(tkhd.height),
        entry: entry.type,
        entries: stsd.entries.length,
        data_reference_index: entry.data_reference_index,
    };
    if (entry.width !== undefined) {
        Object.assign(fields, {width: entry.width, height: entry.height});
    }
    if (entry.samplerate !== undefined) {
        Object.assign(fields, {samplerate: entry.samplerate, channelcount: entry.channel_count,
            samplesize: entry.samplesize});
    }
    record('track', fields);

    const dref = child(child(minf, 'dinf'), 'dref');
    for (const reference of dref.entries) {
        // mp4box.js skips the location of a self-contained entry, so its
        // presence is read from the box size: a full box header is 12 bytes.
        const contentStart = reference.start + reference.hdr_size + 4;
        const location = reference.start + reference.size > contentStart;
        record('dref', {type: reference.type, flags: reference.flags, location: location ? 1 : 0,
            bytes: reference.size});
    }

    const avcC = child(entry, 'avcC');
    if (avcC) {
        record('avcC', Object.assign({
            version: avcC.configurationVersion,
            profile: avcC.AVCProfileIndication,
            compatibility: avcC.profile_compatibility,
            level: avcC.AVCLevelIndication,
            length_size: avcC.lengthSizeMinusOne + 1,
            sps: avcC.nb_SPS_nalus,
            pps: avcC.nb_PPS_nalus,
        }, avcExtension(avcC)));
    }
    const hvcC = child(entry, 'hvcC');
    if (hvcC) {
        record('hvcC', {
            version: hvcC.configurationVersion,
            profile_space: hvcC.general_profile_space,
            tier: hvcC.general_tier_flag,
            profile: hvcC.general_profile_idc,
            level: hvcC.general_level_idc,
            chroma_format: hvcC.chroma_format_idc,
            bit_depth_luma: hvcC.bit_depth_luma_minus8 + 8,
            bit_depth_chroma: hvcC.bit_depth_chroma_minus8 + 8,
            length_size: hvcC.lengthSizeMinusOne + 1,
            arrays: hvcC.nalu_arrays.map((array) => `${array.nalu_type}:${array.length}`).join(','),
        });
    }
}

function trackDefaults(moov) {
    const defaults = new Map();
    for (const trex of (child(moov, 'mvex') || {boxes: []}).boxes.filter((b) => b.type === 'trex')) {
        defaults.set(trex.track_id, trex);
    }
    return defaults;
}

// Each sample's values as a reader takes them: from the 'trun', else the
// 'tfhd' defaults, else the 'trex' ones.
function printFragment(moof, styp, trexes, index) {
    const sequence = child(moof, 'mfhd').sequence_number;
    for (const traf of moof.boxes.filter((b) => b.type === 'traf')) {
        const tfhd = child(traf, 'tfhd');
        const tfdt = child(traf, 'tfdt');
        const trex = trexes.get(tfhd.track_id) || {};
        const defaultDuration = tfhd.flags & 0x8 ? tfhd.default_sample_duration : trex.default_sample_duration;
        const defaultSize = tfhd.flags & 0x10 ? tfhd.default_sample_size : trex.default_sample_size;
        const defaultFlags = tfhd.flags & 0x20 ? tfhd.default_sample_flags : trex.default_sample_flags;
        let decodeTime = tfdt ? tfdt.baseMediaDecodeTime : 'none';
        for (const trun of traf.boxes.filter((b) => b.type === 'trun')) {
            record('moof', {
                index, sequence, track: tfhd.track_id, start: moof.start,
                styp: styp ? [styp.major_brand, ...styp.compatible_brands].join(',') : '',
                tfhd_flags: tfhd.flags, tfdt: decodeTime, tfdt_version: tfdt ? tfdt.version : 'none',
                trun_version: trun.version, trun_flags: trun.flags, samples: trun.sample_count,
            });
            for (let i = 0; i < trun.sample_count; i++) {
                const duration = trun.flags & 0x100 ? trun.sample_duration[i] : defaultDuration;
                const size = trun.flags & 0x200 ? trun.sample_size[i] : defaultSize;
                let flags = defaultFlags;
                if (trun.flags & 0x400) {
                    flags = trun.sample_flags[i];
                } else if (i === 0 && trun.flags & 0x4) {
                    flags = trun.first_sample_flags;
                }
                const offset = trun.flags & 0x800 ? trun.sample_composition_time_offset[i] : 0;
                record('sample', {
                    track: tfhd.track_id, dts: decodeTime, pts: decodeTime + offset, cto: offset,
                    duration, size, flags, sync: (flags >> 16) & 1 ? 0 : 1,
                });
                decodeTime += duration;
            }
        }
    }
}

function printSegmentIndex(sidx) {
    record('sidx', {
        version: sidx.version, reference_id: sidx.reference_ID, timescale: sidx.timescale,
        earliest_presentation_time: sidx.earliest_presentation_time, first_offset: sidx.first_offset,
        references: sidx.references.length, start: sidx.start, size: sidx.size,
    });
    for (const reference of sidx.references) {
        record('ref', {
            type: reference.reference_type, size: reference.referenced_size,
            duration: reference.subsegment_duration, starts_with_sap: reference.starts_with_SAP,
            sap_type: reference.SAP_type, sap_delta: reference.SAP_delta_time,
        });
    }
}

function main(files) {
    if (files.length === 0) {
        process.stderr.write('usage: mp4check.js FILE [FILE...]\n');
        return 2;
    }
    captureLog();
    const bytes = readJoined(files);
    const file = MP4Box.createFile();
    file.onError = (module, message) => {
        errors.push(message);
        record('error', {text: `${module} ${message}`});
    };
    try {
        file.appendBuffer(bytes);
        file.flush();
    } catch (error) {
        errors.push(String(error));
        record('error', {text: String(error)});
    }
    record('file', {size: bytes.byteLength});
    let styp = null;
    let trexes = new Map();
    let fragments = 0;
    for (const box of file.boxes) {
        record('box', {type: box.type, start: box.start, size: box.size});
        if (box.type === 'ftyp') {
            record('ftyp', {major: box.major_brand, minor: box.minor_version,
                compatible: box.compatible_brands.join(',')});
        } else if (box.type === 'moov') {
            trexes = trackDefaults(box);
            box.boxes.filter((b) => b.type === 'trak').forEach(printTrack);
        } else if (box.type === 'sidx') {
            printSegmentIndex(box);
        } else if (box.type === 'styp') {
            styp = box;
        } else if (box.type === 'moof') {
            printFragment(box, styp, trexes, fragments++);
            styp = null;
        }
    }
    process.stdout.write(lines.join('\n') + '\n');
    return errors.length === 0 ? 0 : 1;
}

process.exitCode = main(process.argv.slice(2));
