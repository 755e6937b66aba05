/*
 * Checks the 36-byte transformation matrix: its default unity bytes, raw round trips, unsigned
 * conversion, moved-from state, three-row printing and its use as a box field. ReadMatrix and
 * WriteToBytes drive the matrix's stream operators directly, while MatrixBox runs the same value
 * through the field-visitor box operations and their size check.
 */
#include "../../support/boxtest.h"
#include "../../support/printcapture.h"

#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/box/isobmff/isobmffmatrix.h>
#include <qv/common/io/bytearraystream.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

namespace {

using namespace cmaf::box::isobmff;
using testing_support::ByteVector;
using testing_support::HexBytes;
using testing_support::WriteToBytes;

// Nine big-endian 32-bit values; the diagonal holds 0x00010000 for 1.0 in 16.16 and, last,
// 0x40000000 for 1.0 in 2.30, as in the ISO base media file format unity matrix.
const ByteVector kUnity = HexBytes(
    "00010000 00000000 00000000"
    "00000000 00010000 00000000"
    "00000000 00000000 40000000");

IsobmffMatrix ReadMatrix(const ByteVector& bytes)
{
    qv::common::io::ByteArrayInputStream stream(bytes.data(), bytes.size());
    IsobmffMatrix matrix;
    stream >> matrix;
    return matrix;
}

// A box that carries a matrix as one of its fields, as the headers do.
class MatrixBox : public FullBox {
public:
    static constexpr BoxType kType = BoxType::tkhd;

    MatrixBox() : FullBox(kType, 0, 0) {}
    explicit MatrixBox(uint32_t size) : FullBox(kType, size) {}

    InputStream& Read(InputStream& stream) override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    uint16_t before = 0;
    IsobmffMatrix matrix;

    // Self can be const or mutable, so one list can serve both directions; the visiting order,
    // before then matrix, is the byte order and gives 2 + 36 = 38 content bytes.
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        v("before", self.before);
        v("matrix", self.matrix);
    }
};

// The message given here is the one the too-short rejection test expects.
CMAF_FIELD_BOX_OPERATIONS(MatrixBox, FullBox, "Invalid size of MatrixBox")

TEST(IsobmffMatrix, DefaultIsTheUnityMatrix)
{
    const IsobmffMatrix matrix;
    EXPECT_EQ(matrix.GetSize(), 36u);
    EXPECT_EQ(WriteToBytes(matrix), kUnity);
}

TEST(IsobmffMatrix, RawValuesComeBackUnchanged)
{
    for (const ByteVector& bytes : {kUnity, HexBytes("01020304 05060708 090a0b0c 0d0e0f10 11121314 15161718"
                                                     "191a1b1c 1d1e1f20 ffffffff")}) {
        EXPECT_EQ(WriteToBytes(ReadMatrix(bytes)), bytes);
    }
}

TEST(IsobmffMatrix, ValuesConvertWithoutSign)
{
    IsobmffMatrix matrix;
    matrix.x.value = 0xFFFF0000;
    EXPECT_EQ(matrix.x.GetInteger(), 65535u);
    const std::string text = testing_support::PrintedText(matrix);
    EXPECT_NE(text.find("65535"), std::string::npos);
    // x is the seventh 32-bit value, so its top byte sits at offset 24, and 0xFFFF0000 converts to
    // 65535 rather than a negative number.
    EXPECT_EQ(WriteToBytes(matrix)[24], 0xFF);
}

TEST(IsobmffMatrix, MoveLeavesAllZeros)
{
    IsobmffMatrix source;
    const IsobmffMatrix target(std::move(source));
    EXPECT_EQ(WriteToBytes(target), kUnity);
    // A moved-from matrix writes 36 zero bytes rather than the unity matrix, after both move
    // construction and move assignment.
    EXPECT_EQ(WriteToBytes(source), ByteVector(36, 0));

    IsobmffMatrix assigned;
    assigned.x.value = 7;
    IsobmffMatrix other;
    assigned = std::move(other);
    EXPECT_EQ(WriteToBytes(assigned), kUnity);
    EXPECT_EQ(WriteToBytes(other), ByteVector(36, 0));
}

TEST(IsobmffMatrix, PrintsThreeRows)
{
    const std::string text = testing_support::PrintedText(IsobmffMatrix());
    EXPECT_NE(text.find("0x40000000"), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

TEST(IsobmffMatrix, ServesAsAFieldOfABox)
{
    MatrixBox box;
    box.before = 3;
    box.matrix.y.value = 0x00020000;
    EXPECT_EQ(box.GetContentSize(), 38u);
    const ByteVector bytes = testing_support::ExpectStableWrite(box);
    EXPECT_EQ(testing_support::ReadFromBytes<MatrixBox>(bytes).matrix.y.GetInteger(), 2u);
    EXPECT_NE(testing_support::PrintedText(box).find("matrix"), std::string::npos);
}

TEST(IsobmffMatrix, BoxTooShortForTheMatrixIsRejected)
{
    // Declared size 22 covers the header, version and flags, the two-byte field and only 8 of the
    // matrix's 36 bytes.
    const ByteVector bytes = HexBytes("00000016 746b6864 00000000 0003 00010000 00000000");
    EXPECT_QV_ERROR(testing_support::ReadFromBytes<MatrixBox>(bytes), "Invalid size of MatrixBox");
}

TEST(IsobmffMatrix, StreamCutShortRaisesReadError)
{
    // Six bytes where 36 are needed, so the stream itself fails and the message is its read error,
    // not a box size error.
    EXPECT_QV_ERROR(ReadMatrix(HexBytes("00010000 0000")), "Read error");
}

} // namespace
