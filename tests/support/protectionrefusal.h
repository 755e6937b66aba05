#pragma once

// A codec whose handler lists no protected ranges is refused protection at
// Build, rather than written as an encrypted entry over clear samples.

#include <cmaf/common/types.h>
#include <cmaf/muxer/crypto.h>
#include <cmaf/muxer/muxer.h>

#include <gtest/gtest.h>

#include <stdexcept>

namespace protection_refusal {

inline void ExpectProtectionRefused(const cmaf::muxer::CodecInfo& codec, const void* codecData)
{
    const auto muxer = cmaf::muxer::Muxer::Builder()->Build();
    cmaf::muxer::CryptoInfo protection;
    protection.scheme = cmaf::common::Fourcc("cenc");
    const auto builder = muxer->NewTrackBuilder();
    builder->SetCodec(codec).SetCodecData(codecData).SetCryptoInfo(&protection);
    try {
        builder->Build();
        ADD_FAILURE() << "Build accepted a protected track of " << codec.name;
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "The codec's samples cannot be protected: its handler lists no protected ranges");
    }
}

} // namespace protection_refusal
