#pragma once

#include <qv/accel/encode.h>

#include <cstdint>

namespace qv::codec {

// The capabilities the set-up asks the encode API for.
struct EncoderCaps {
    uint32_t alphaLayer = 0;
    uint32_t lookAhead = 0;
    uint32_t bFrameReferenceMode = 0;
    uint32_t maxLongTermReferences = 0;
    uint32_t intraRefresh = 0;
};

// How an input picture lies in its slot's memory.
struct PlaneLayout {
    uint32_t rowBytes = 0;
    uint32_t lumaRows = 0;
    uint32_t chromaRows = 0;
    uint32_t chromaPlanes = 0;
};

// What the host asks of an encoder, and the encode API's settings that
// follow from it.
struct EncoderSettings {
    int32_t inputBufferMode = 0;
    int32_t inputFormat = 0;
    int32_t codec = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t frameRate = 0;
    int32_t qualityLevel = 3;
    int32_t videoProfile = 2;
    uint32_t gopLength = 0;
    bool asyncMode = false;

    // Reports and refuses what the encoder cannot do.
    bool Validate() const;
    PlaneLayout Layout() const;
    qv::accel::EncodeCodec CodecId() const;
    // A quality level or profile out of range is reported and replaced.
    qv::accel::EncodePreset Preset() const;
    qv::accel::EncodeTuning Tuning() const;
    qv::accel::BufferFormat InputBufferFormat() const;
    // Sets the rate control and picture structure of the video profile on
    // the preset's configuration.
    void AdjustConfig(qv::accel::EncodeConfig& config, const EncoderCaps& caps) const;
};

}  // namespace qv::codec
