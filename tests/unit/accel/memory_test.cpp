/*
 * Tests pitched device allocation and 2D copies. AccelPitch checks the pitch given for several
 * widths and that the last byte of the last row can be written. The AccelCopy fixture allocates a
 * 100-byte by 6-row device buffer and a host buffer of the same rows at a pitch of 128 with
 * numbered bytes. The copy tests cover a round trip through a stream, a copy between rows of one
 * allocation, malformed copies that must be refused without writing, and freed memory.
 */
#include "../../support/acceltestfixture.h"

#include <qv/accel/runtime.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

namespace {

using accel_test::AccelRuntime;
using namespace qv::accel;

struct PitchCase {
    size_t widthInBytes;
    size_t height;
    size_t pitch;
};

class AccelPitch : public AccelRuntime, public ::testing::WithParamInterface<PitchCase> {};

TEST_P(AccelPitch, RowsStartAtAlignedPitch)
{
    DevicePtr address = 0;
    size_t pitch = 0;
    ASSERT_EQ(MemAllocPitch(&address, &pitch, GetParam().widthInBytes, GetParam().height, 16), Status::Success);
    // The expected values fit rounding the width up to a multiple of 256: 257 gives 512, 1920 (7.5
    // × 256) gives 2048, and 5120 is already one.
    EXPECT_EQ(pitch, GetParam().pitch);
    EXPECT_EQ(pitch % kPitchAlignment, 0u);
    EXPECT_NE(address, 0u);
    // The last byte of the last row is inside the allocation.
    std::vector<uint8_t> row(GetParam().widthInBytes, 0x5A);
    Copy2D copy;
    copy.sourceHost = row.data();
    copy.sourcePitch = row.size();
    copy.destinationKind = MemoryKind::Device;
    // The last row starts at (height - 1) * pitch; for 257 by 2 this is the allocation address
    // plus 512.
    copy.destinationDevice = address + (GetParam().height - 1) * pitch;
    copy.destinationPitch = pitch;
    copy.widthInBytes = row.size();
    copy.height = 1;
    EXPECT_EQ(Memcpy2D(copy), Status::Success);
    EXPECT_EQ(MemFree(address), Status::Success);
}

INSTANTIATE_TEST_SUITE_P(Widths, AccelPitch,
    ::testing::Values(PitchCase{1, 1, 256}, PitchCase{256, 3, 256}, PitchCase{257, 2, 512},
        PitchCase{1920, 1620, 2048}, PitchCase{5120, 720, 5120}));

constexpr size_t kWidth = 100;
constexpr size_t kRows = 6;
constexpr size_t kHostPitch = 128;

// Host rows of width bytes at a wider pitch, each byte numbered, and a device
// buffer of the same geometry.
class AccelCopy : public AccelRuntime {
protected:
    void SetUp() override
    {
        AccelRuntime::SetUp();
        ASSERT_EQ(MemAllocPitch(&device_, &pitch_, kWidth, kRows, 16), Status::Success);
        host_.resize(kHostPitch * kRows);
        // The values are held in uint8_t, so after 255 the numbering wraps to 0.
        std::iota(host_.begin(), host_.end(), uint8_t{1});
    }

    Copy2D HostToDevice(size_t rows) const
    {
        Copy2D copy;
        copy.sourceHost = host_.data();
        copy.sourcePitch = kHostPitch;
        copy.destinationKind = MemoryKind::Device;
        copy.destinationDevice = device_;
        copy.destinationPitch = pitch_;
        copy.widthInBytes = kWidth;
        copy.height = rows;
        return copy;
    }

    // Always reads back all kRows rows into out at the host pitch.
    Copy2D DeviceToHost(std::vector<uint8_t>& out) const
    {
        Copy2D copy;
        copy.sourceKind = MemoryKind::Device;
        copy.sourceDevice = device_;
        copy.sourcePitch = pitch_;
        copy.destinationHost = out.data();
        copy.destinationPitch = kHostPitch;
        copy.widthInBytes = kWidth;
        copy.height = kRows;
        return copy;
    }

    DevicePtr device_ = 0;
    size_t pitch_ = 0;
    std::vector<uint8_t> host_;
};

TEST_F(AccelCopy, RoundTripCopiesRowsAndKeepsPadding)
{
    Stream stream = nullptr;
    // A non-blocking stream; it is synchronised before the read back, because the copy on it is
    // asynchronous.
    ASSERT_EQ(StreamCreate(&stream, kStreamNonBlocking), Status::Success);
    ASSERT_EQ(Memcpy2DAsync(HostToDevice(kRows), stream), Status::Success);
    ASSERT_EQ(StreamSynchronize(stream), Status::Success);
    // Each copy writes only the first kWidth bytes of a host row, so bytes 100 to 127 of every row
    // must still hold 0xEE.
    std::vector<uint8_t> back(host_.size(), 0xEE);
    ASSERT_EQ(Memcpy2D(DeviceToHost(back)), Status::Success);
    for (size_t row = 0; row < kRows; ++row) {
        for (size_t column = 0; column < kHostPitch; ++column) {
            const size_t at = row * kHostPitch + column;
            ASSERT_EQ(back[at], column < kWidth ? host_[at] : 0xEE) << "row " << row << " column " << column;
        }
    }
}

TEST_F(AccelCopy, DeviceToDeviceWithinOneAllocation)
{
    // Row 0 comes from the host; the copy below duplicates it into the last row of the same
    // allocation.
    ASSERT_EQ(Memcpy2D(HostToDevice(1)), Status::Success);
    Copy2D copy;
    copy.sourceKind = MemoryKind::Device;
    copy.sourceDevice = device_;
    copy.sourcePitch = pitch_;
    copy.destinationKind = MemoryKind::Device;
    copy.destinationDevice = device_ + (kRows - 1) * pitch_;
    copy.destinationPitch = pitch_;
    copy.widthInBytes = kWidth;
    copy.height = 1;
    ASSERT_EQ(Memcpy2D(copy), Status::Success);
    std::vector<uint8_t> back(host_.size());
    ASSERT_EQ(Memcpy2D(DeviceToHost(back)), Status::Success);
    EXPECT_TRUE(std::equal(host_.begin(), host_.begin() + kWidth, back.begin() + (kRows - 1) * kHostPitch));
}

struct CopyBoundsCase {
    const char* label;
    void (*spoil)(Copy2D&, size_t pitch);
};

class AccelCopyBounds : public AccelCopy, public ::testing::WithParamInterface<CopyBoundsCase> {};

TEST_P(AccelCopyBounds, RefusedWithoutWriting)
{
    // A fresh allocation reads back as zeros, so any byte written by a refused copy would show up
    // in the check below.
    Copy2D copy = HostToDevice(kRows);
    GetParam().spoil(copy, pitch_);
    EXPECT_EQ(Memcpy2D(copy), Status::InvalidValue);
    std::vector<uint8_t> back(host_.size());
    ASSERT_EQ(Memcpy2D(DeviceToHost(back)), Status::Success);
    EXPECT_TRUE(std::all_of(back.begin(), back.end(), [](uint8_t byte) { return byte == 0; }));
}

// Taking the pitch as p, the allocation has 6 * p bytes. One row in, six rows end one row past the
// end. Shifting by p - 100 + 1 makes the last row end at 6 * p + 1, one byte past the end. A
// source pitch of p + 1 keeps the source valid, so only the destination pitch is too narrow. At
// half of the largest size_t, five rows of pitch overflow.
INSTANTIATE_TEST_SUITE_P(Copies, AccelCopyBounds,
    ::testing::Values(CopyBoundsCase{"OneRowTooMany", [](Copy2D& c, size_t) { c.height = kRows + 1; }},
        CopyBoundsCase{"StartsOneRowIn", [](Copy2D& c, size_t pitch) { c.destinationDevice += pitch; }},
        CopyBoundsCase{"LastRowOneByteLong",
            [](Copy2D& c, size_t pitch) { c.destinationDevice += pitch - kWidth + 1; }},
        CopyBoundsCase{"WiderThanSourcePitch", [](Copy2D& c, size_t) { c.widthInBytes = kHostPitch + 1; }},
        CopyBoundsCase{"WiderThanDestinationPitch",
            [](Copy2D& c, size_t pitch) { c.sourcePitch = c.widthInBytes = pitch + 1; }},
        CopyBoundsCase{"PitchOverflows",
            [](Copy2D& c, size_t) { c.destinationPitch = std::numeric_limits<size_t>::max() / 2; }},
        CopyBoundsCase{"NotDeviceMemory", [](Copy2D& c, size_t) { c.destinationDevice = 0x10; }},
        CopyBoundsCase{"NullHostSource", [](Copy2D& c, size_t) { c.sourceHost = nullptr; }}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(AccelCopy, FreedMemoryIsNoLongerDeviceMemory)
{
    // Once freed, the address is refused as a copy destination, and a second free is refused too.
    ASSERT_EQ(MemFree(device_), Status::Success);
    EXPECT_EQ(Memcpy2D(HostToDevice(1)), Status::InvalidValue);
    EXPECT_EQ(MemFree(device_), Status::InvalidValue);
}

}  // namespace
