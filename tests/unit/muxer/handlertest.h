#pragma once

// Driving a media handler the way the tracks do, and reading back what it
// made: the newest sample with its ranges, or a frame with its ranges.

#include "../boxtest.h"

#include <cmaf/muxer/detail/mediahandler.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace handler_test {

using Bytes = std::vector<uint8_t>;
// A protected range as (offset, size).
using Range = std::pair<uint32_t, uint32_t>;

// A unit of the given first bytes and size; its other bytes are never zero.
inline Bytes Unit(const Bytes& header, size_t size)
{
    Bytes unit(size, 0xAB);
    std::copy(header.begin(), header.end(), unit.begin());
    return unit;
}

inline Bytes LengthPrefixed(const Bytes& unit)
{
    const auto size = static_cast<uint32_t>(unit.size());
    Bytes prefixed = {static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
                      static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
    prefixed.insert(prefixed.end(), unit.begin(), unit.end());
    return prefixed;
}

inline uint32_t Process(cmaf::muxer::MediaHandler& handler, const Bytes& accessUnit)
{
    return handler.ProcessFrame(accessUnit.data(), static_cast<uint32_t>(accessUnit.size()));
}

struct Output {
    Bytes bytes;
    std::vector<Range> ranges;
};

// The ranges the handler reports and the byte they count from.
inline std::pair<const uint8_t*, std::vector<Range>> Ranges(cmaf::muxer::MediaHandler& handler)
{
    const cmaf::muxer::Cryptable* first = nullptr;
    uint32_t count = 0;
    const uint8_t* base = handler.GetCryptables(first, count);
    std::vector<Range> ranges;
    for (uint32_t i = 0; i < count; ++i) {
        ranges.emplace_back(first[i].offset, first[i].size);
    }
    return {base, ranges};
}

// The newest sample, from the byte the ranges count from to the end of the
// collected samples, and its ranges.
inline Output NewestSample(cmaf::muxer::MediaHandler& handler)
{
    const auto [base, ranges] = Ranges(handler);
    const auto [data, size] = handler.GetSample();
    EXPECT_GE(base, data);
    return {{base, data + size}, ranges};
}

// The next frame of the input; its ranges must count from its first byte.
inline Output Build(cmaf::muxer::MediaHandler& handler, uint32_t sampleSize, bool key)
{
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    handler.BuildFrame(data, size, sampleSize, key);
    const auto [base, ranges] = Ranges(handler);
    EXPECT_EQ(base, data);
    return {{data, data + size}, ranges};
}

} // namespace handler_test
