// Inputs the demuxing and media handler fuzz targets found, each replayed
// the way its target read it, with what it must give now.

#include "../../support/boxtest.h"

#include <cmaf/box/boxfactory.h>
#include <cmaf/box/isobmff/sampledescriptionbox.h>
#include <cmaf/muxer/codec.h>
#include <cmaf/muxer/detail/handler/media/h264handler.h>
#include <cmaf/muxer/detail/handler/media/hevchandler.h>
#include <qv/common/io/bytearraystream.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace {

using namespace cmaf::muxer;
using cmaf::box::isobmff::SampleDescriptionBox;
using cmaf::box::isobmff::SampleEntry;
using testing_support::ByteVector;
using testing_support::HexBytes;

SampleDescriptionBox ReadDescription(const ByteVector& bytes)
{
    qv::common::io::ByteArrayInputStream stream(bytes.data(), bytes.size());
    return cmaf::box::isobmff::ReadSingleBox<SampleDescriptionBox>(stream);
}

// media_handler_fuzz: an 'stsd' whose visual entry has every bit of its
// horizontal resolution set (16.16 0xFFFFFFFF; the vertical one is
// 0x65000000). The float of all ones rounds up to 65536, which the demuxing
// handler used to convert to uint16_t, undefined behaviour.
const ByteVector kAllOnesResolution = HexBytes(
    "00000095 73747364 00000000 00000001 00000085 61766331 00000000 00000000"
    "00000000 03001eff ffffffff ffffffff ffffffff ffffffff 65000000 00ffffff"
    "ffffffff 16161616 ffffffff ffffffff ffff6000 00030015 15151515 1515ffff"
    "ff161616 16ff0000 002f48b7 962cd838 b21d7fab 36ec9111 068742ea e903772f"
    "24ebfc5a b3b23cfe 2b5a6a5b 03d0091c 224cb440 8c");

struct ResolutionCase {
    std::string name;
    const char* entryType;
    MediaHandler* (*create)(SampleEntry*);
    void (*destroy)(MediaHandler*);
};

class AllOnesResolution : public testing::TestWithParam<ResolutionCase> {};

TEST_P(AllOnesResolution, KeepsTheLargestIntegerPart)
{
    ByteVector bytes = kAllOnesResolution;
    std::copy_n(GetParam().entryType, 4, bytes.begin() + 20);
    const SampleDescriptionBox description = ReadDescription(bytes);
    ASSERT_EQ(description.GetEntries().size(), 1u);
    const std::unique_ptr<MediaHandler, void (*)(MediaHandler*)> handler(
        GetParam().create(description.GetEntries().front().get()), GetParam().destroy);
    ASSERT_NE(handler, nullptr);
    const auto& codecData = *static_cast<const VideoCodecData*>(handler->GetCodecData());
    EXPECT_EQ(codecData.horizontalResolution, 65535);
    EXPECT_EQ(codecData.verticalResolution, 0x6500);
}

INSTANTIATE_TEST_SUITE_P(
    FuzzRegressions, AllOnesResolution,
    testing::Values(ResolutionCase{"H264", "avc1", &CreateH264HandlerFromSampleEntry, &DestroyH264Handler},
                    ResolutionCase{"HEVC", "hvc1", &CreateHEVCHandlerFromSampleEntry, &DestroyHEVCHandler}),
    [](const auto& info) { return info.param.name; });

} // namespace
