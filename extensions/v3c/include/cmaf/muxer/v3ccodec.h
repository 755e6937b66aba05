#pragma once

#include <cmaf/muxer/codec.h>

#include <cstdint>

namespace cmaf::muxer {

// The data of a V3C frame, in both directions, is the address of one of
// these: the frame's V3C sample-stream bytes. The first frame given to a
// muxing track starts with the sample-stream header byte; a demuxed frame
// never does (its precision is the codec data's v3cUnitSizePrecision).
struct V3CFrameDescriptor {
    // 1 in every descriptor a demuxing track hands out. Muxing reads it only
    // in a frame of size 0, and refuses that frame as empty data unless it
    // is 1: bytes that are no descriptor, such as a cleared buffer's.
    int32_t version = 1;
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    // Demuxing: the number of V3C units in the bytes.
    uint32_t unitCount = 0;
};

// The size a demuxed V3C frame reports: that of its descriptor.
inline constexpr uint32_t kV3CFrameDescriptorSize = sizeof(V3CFrameDescriptor);

// The codec-data record of V3C tracks.
struct V3CCodecData : CodecData {
    static constexpr UUID kDataType{"83d9a093-95db-4d22-829c-ae0c06009358"};

    V3CCodecData() { dataType = kDataType; }

    // 0 in a record made from a sample entry; nothing else uses it.
    uint32_t reserved32 = 0;
    // Nothing in the library uses it.
    uint8_t reserved8 = 0;
    // Demuxing: the byte width of the track's V3C unit-size fields, from
    // which a host rebuilds the sample-stream header byte.
    uint8_t v3cUnitSizePrecision = 0;
};

// The V3C codec record: id, long name, short name, codec-data type.
inline constexpr CodecInfo kV3CCodec{UUID("60c284a3-b8c9-4a97-b38c-71495c84f16c"), "Volumetric Visual Coding", "v3c",
                                     V3CCodecData::kDataType};

} // namespace cmaf::muxer
