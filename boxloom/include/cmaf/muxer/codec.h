#pragma once

#include <cmaf/export.h>
#include <cmaf/muxer/timescale.h>
#include <cmaf/muxer/uuid.h>

#include <cstdint>

namespace cmaf::muxer {

// A codec record. The texts are static and owned by whoever defines the
// record; copies share them.
struct CodecInfo {
    UUID id;
    const char* name = nullptr;
    const char* description = nullptr;
    // The CodecDataType the codec-data record of this codec carries.
    UUID dataType;
};

// The library's codec records, constant data.
class BOXLOOM_API Codec {
public:
    static const CodecInfo UNKNOWN;
    static const CodecInfo H264;
    static const CodecInfo HEVC;
    static const CodecInfo AAC;
};

// Identifiers of the kinds of codec-data record, constant data.
class BOXLOOM_API CodecDataType {
public:
    static const UUID CDT_UNKNOWN;
    static const UUID CDT_VIDEO_DATA;
    static const UUID CDT_AUDIO_DATA;
};

// The parameters of a track's codec, filled in by the host and handed to a
// muxing track builder. Every record begins with these fields.
struct CodecData {
    // Must equal the dataType of the track's CodecInfo; set by the derived
    // record.
    UUID dataType;
    // Unit of the presentation times and durations of incoming frames.
    Timescale frameTimescale{1, 30};
    // Unit of the times written into the track.
    Timescale mediaTimescale{1, 90000};
    // Constant sample duration in frameTimescale units; 0 = each frame's own.
    uint32_t frameDuration = 0;
};

struct AudioCodecData : CodecData {
    AudioCodecData()
    {
        dataType = CodecDataType::CDT_AUDIO_DATA;
        frameTimescale = Timescale(samplingFrequency);
        mediaTimescale = Timescale(samplingFrequency);
        frameDuration = 1024;
    }

    uint32_t channelConfiguration = 0;
    SamplingFrequency samplingFrequency = SamplingFrequency::Hz48000;
    // 2 = AAC LC.
    uint32_t audioObjectType = 2;
};

struct VideoCodecData : CodecData {
    VideoCodecData() { dataType = CodecDataType::CDT_VIDEO_DATA; }

    uint32_t width = 0;
    uint32_t height = 0;
    // Pixels per inch, integer part.
    uint16_t horizontalResolution = 72;
    uint16_t verticalResolution = 72;
};

} // namespace cmaf::muxer
