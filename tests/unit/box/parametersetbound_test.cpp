// The parameter sets of an 'avcC' or 'hvcC' are held to their bound as the
// record is read: a record is refused at the unit that passes it, before
// the bytes after it are read or made into objects.

#include "../../support/boxbytes.h"
#include "../../support/boxtest.h"
#include "../../support/liveheap.h"
#include "entryfixture.h"

#include <cmaf/box/avc/avcconfigurationbox.h>
#include <cmaf/box/hevc/hevcconfigurationbox.h>
#include <cmaf/box/parametersetbound.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using cmaf::box::avc::AVCConfigurationBox;
using cmaf::box::hevc::HEVCConfigurationBox;
using entry_fixture::BigEndian;
using entry_fixture::MakeBox;
using testing_support::ByteVector;
using testing_support::Concat;
using testing_support::HexBytes;
using testing_support::ReadFromBytes;
using testing_support::box_bytes::Append;

constexpr uint64_t kBound = cmaf::box::kMostParameterSetBytes;

// Units of the sizes, each behind its 16-bit length.
ByteVector Units(const std::vector<uint64_t>& sizes, uint8_t fill)
{
    ByteVector units;
    for (const uint64_t size : sizes) {
        Append(units, BigEndian(size, 2));
        units.resize(units.size() + size, fill);
    }
    return units;
}

ByteVector Array(uint8_t type, const std::vector<uint64_t>& sizes)
{
    return Concat({{type}, BigEndian(sizes.size(), 2), Units(sizes, 0x40)});
}

// An array header that names more units than follow it.
const ByteVector kArrayPastTheBox = HexBytes("21 ffff");

ByteVector HvcC(const std::vector<ByteVector>& arrays)
{
    ByteVector body = HexBytes("01 00 00000000 000000000000 00 f000 fc fc f8 f8 0000 00");
    body.push_back(static_cast<uint8_t>(arrays.size()));
    for (const ByteVector& array : arrays) {
        Append(body, array);
    }
    return MakeBox("hvcC", body);
}

std::vector<uint64_t> Empty(uint64_t count)
{
    return std::vector<uint64_t>(count, 0);
}

// Sequence and picture parameter sets of the sizes.
ByteVector AvcC(const std::vector<uint64_t>& sequences, const std::vector<uint64_t>& pictures)
{
    return MakeBox("avcC", Concat({HexBytes("01 42c01e ff"),
                                   {static_cast<uint8_t>(0xE0 | sequences.size())},
                                   Units(sequences, 0x67),
                                   {static_cast<uint8_t>(pictures.size())},
                                   Units(pictures, 0x68)}));
}

std::string Beyond(const char* box)
{
    return "Parameter sets beyond any real stream's (over 16384 bytes with their start codes): '" + std::string(box) +
           "'";
}

template <class Record>
void Read(const ByteVector& bytes)
{
    ReadFromBytes<Record>(bytes);
}

struct BoundCase {
    const char* name;
    void (*read)(const ByteVector& bytes);
    ByteVector bytes;
    // The box whose bound refuses the record, or null when it is kept.
    const char* refusedAs;
};

class ParameterSetBound : public testing::TestWithParam<BoundCase> {};

TEST_P(ParameterSetBound, HoldsTheRecordsSetsToTheirBound)
{
    const BoundCase& bound = GetParam();
    if (bound.refusedAs == nullptr) {
        bound.read(bound.bytes);
    } else {
        EXPECT_QV_ERROR(bound.read(bound.bytes), Beyond(bound.refusedAs).c_str());
    }
}

// Each unit counts with its 4-byte start code, so 4,096 empty units fill
// the bound; an 'avcC' counts the first sequence and picture set it keeps
// (an absent one as an empty unit) and nothing else. A unit past the bound
// is refused before the bytes after it are read, which would raise another
// error.
INSTANTIATE_TEST_SUITE_P(
    Records, ParameterSetBound,
    testing::Values(
        BoundCase{"HvcCEmptyUnitsFillingTheBound", Read<HEVCConfigurationBox>, HvcC({Array(32, Empty(kBound / 4))}),
                  nullptr},
        BoundCase{"HvcCOneEmptyUnitMore", Read<HEVCConfigurationBox>, HvcC({Array(32, Empty(kBound / 4 + 1))}), "hvcC"},
        BoundCase{"HvcCOneUnitFillingTheBound", Read<HEVCConfigurationBox>, HvcC({Array(32, {kBound - 4})}), nullptr},
        BoundCase{"HvcCOneUnitAByteLonger", Read<HEVCConfigurationBox>, HvcC({Array(32, {kBound - 3})}), "hvcC"},
        BoundCase{"HvcCArraysFillingTheBoundTogether", Read<HEVCConfigurationBox>,
                  HvcC({Array(32, {kBound / 2 - 4}), Array(33, {kBound / 2 - 4})}), nullptr},
        BoundCase{"HvcCAnEmptyUnitInAThirdArray", Read<HEVCConfigurationBox>,
                  HvcC({Array(32, {kBound / 2 - 4}), Array(33, {kBound / 2 - 4}), Array(34, {0})}), "hvcC"},
        BoundCase{"HvcCRefusedBeforeTheArrayAfter", Read<HEVCConfigurationBox>,
                  HvcC({Array(32, Empty(kBound / 4 + 1)), kArrayPastTheBox}), "hvcC"},
        BoundCase{"AvcCSetsFillingTheBound", Read<AVCConfigurationBox>, AvcC({kBound / 2 - 4}, {kBound / 2 - 4}),
                  nullptr},
        BoundCase{"AvcCSetsAByteLonger", Read<AVCConfigurationBox>, AvcC({kBound / 2 - 3}, {kBound / 2 - 4}), "avcC"},
        BoundCase{"AvcCAbsentSequenceSetCountsItsStartCode", Read<AVCConfigurationBox>, AvcC({}, {kBound - 8}),
                  nullptr},
        BoundCase{"AvcCAbsentSequenceSetAndAPictureSetAByteLonger", Read<AVCConfigurationBox>, AvcC({}, {kBound - 7}),
                  "avcC"},
        BoundCase{"AvcCSetsAfterTheFirstDoNotCount", Read<AVCConfigurationBox>,
                  AvcC({kBound / 2 - 4, 0xFFFF}, {kBound / 2 - 4, 0xFFFF, 0xFFFF}), nullptr},
        BoundCase{"AvcCRefusedBeforeTheSequenceSetAfter", Read<AVCConfigurationBox>,
                  MakeBox("avcC", Concat({HexBytes("01 42c01e ff e2"), Units({kBound - 3}, 0x67), HexBytes("ffff")})),
                  "avcC"}),
    [](const auto& info) { return info.param.name; });

// The heap the thread held while the record was read, refused or not.
int64_t PeakReading(const ByteVector& record)
{
    const testing_support::LiveHeap heap;
    try {
        ReadFromBytes<HEVCConfigurationBox>(record);
    } catch (const qv::common::exceptions::QvException&) {}
    return heap.GetPeak();
}

// Millions of empty units (8 MB) cost what the few thousand up to the bound
// do: the read stops at the first unit past it instead of making an object
// of every unit.
TEST(ParameterSetBound, ARecordOfMillionsOfEmptyUnitsHoldsNoMoreThanTheFewestRefused)
{
    const ByteVector millions = HvcC(std::vector<ByteVector>(61, Array(32, Empty(0xFFFF))));
    const ByteVector fewest = HvcC({Array(32, Empty(kBound / 4 + 1))});
    EXPECT_LE(PeakReading(millions), PeakReading(fewest));
}

} // namespace
