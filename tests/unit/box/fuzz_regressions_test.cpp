// Inputs the box sequence fuzz target found, each kept with the clean error
// it must raise now.

#include "../../support/boxtest.h"

#include <cmaf/box/boxfactory.h>
#include <qv/common/io/bytearraystream.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using cmaf::box::isobmff::ReadBoxHeader;
using testing_support::ByteVector;
using testing_support::BytesCase;
using testing_support::HexBytes;

class TruncatedHeader : public testing::TestWithParam<BytesCase> {};

// A header cut off at the very end of the stream used to read as a whole
// header with the missing fields left as they were.
TEST_P(TruncatedHeader, RaisesReadError)
{
    const ByteVector& bytes = GetParam().bytes;
    qv::common::io::ByteArrayInputStream stream(bytes.data(), bytes.size());
    EXPECT_QV_ERROR(ReadBoxHeader(stream), "Read error");
}

INSTANTIATE_TEST_SUITE_P(
    FuzzRegressions, TruncatedHeader,
    testing::Values(BytesCase{"Empty", {}},
                    BytesCase{"SizeWithoutType", HexBytes("00000008")},
                    BytesCase{"LargeFormWithoutLargeSize", HexBytes("00000001 6d646174")}),
    [](const auto& info) { return info.param.name; });

} // namespace
