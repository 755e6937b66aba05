/*
 * Checks the printed layout of table-like boxes read from bytes, comparing the text after the
 * header lines with exact expected strings. ContentLayout reads a box of the given type, prints it
 * through PrintedLayout and cuts away the header. Each LayoutCase pairs the bytes with that
 * function and the expected text. The cases fix both the values printed and the indentation each
 * box uses, which differs from box to box.
 */
#include "../../support/boxtest.h"
#include "../../support/printcapture.h"

#include <cmaf/box/isobmff/chunkoffsetbox.h>
#include <cmaf/box/isobmff/compositionoffsetbox.h>
#include <cmaf/box/isobmff/degradationprioritybox.h>
#include <cmaf/box/isobmff/paddingbitsbox.h>
#include <cmaf/box/isobmff/sampleauxiliaryinformationoffsetsbox.h>
#include <cmaf/box/isobmff/sampledependencytypebox.h>
#include <cmaf/box/isobmff/sampletochunkbox.h>
#include <cmaf/box/isobmff/segmentindexbox.h>
#include <cmaf/box/isobmff/shadowsyncsamplebox.h>
#include <cmaf/box/isobmff/syncsamplebox.h>
#include <cmaf/box/isobmff/timetosamplebox.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace cmaf::box::isobmff;
using testing_support::ByteVector;
using testing_support::HexBytes;
using testing_support::ReadFromBytes;

// The print of the box read from the bytes after its header lines (type,
// size, version, flags), each level of depth shown as four blanks.
template <class T>
std::string ContentLayout(const ByteVector& bytes)
{
    const std::string layout = testing_support::PrintedLayout(ReadFromBytes<T>(bytes));
    const std::size_t flags = layout.find("flags: ");
    // The cut falls after the line holding "flags: ". If the print has no such line, the whole
    // text, header included, is returned and compared.
    return flags == std::string::npos ? layout : layout.substr(layout.find('\n', flags) + 1);
}

// One case: the bytes to read, the ContentLayout instantiation that picks the box type, and the
// exact text expected after the header.
struct LayoutCase {
    const char* name;
    ByteVector bytes;
    std::string (*layout)(const ByteVector&);
    const char* expected;
};

class TablePrint : public testing::TestWithParam<LayoutCase> {};

// The entry counts of sdtp and stdp come from the box size rather than from a count field. sdtp
// has 14 - 12 = 2 one-byte entries, and stdp has 16 - 12 = 4 bytes, giving two 16-bit priorities,
// 5 and 7.
TEST_P(TablePrint, FollowsTheTablesLayout)
{
    // The comparison is exact, so four blanks per level, blank lines and trailing newlines all
    // count. ctts, stss, sdtp, stdp and padb entries print flush left, while stts, stco, stsc,
    // stsh and sidx entries are indented.
    EXPECT_EQ(GetParam().layout(GetParam().bytes), GetParam().expected);
}

// Values traced from the bytes: version 1 ctts reads fffffff6 as -10. The sdtp byte 0x64 = 01 10
// 01 00 gives the two-bit fields 1, 2, 1, 0. padb packs two 3-bit pads per byte, so 0x12 gives 1
// and 2, and 0x30's first pad gives 3, with sample count 3. In sidx, 00001cb4 is reference type 0
// with size 7348, and 90000000 sets starts-with-SAP with SAP type 1. saio with flags 1 prints its
// aux info type as the 32-bit number 1667591779, and prints only the count of its offsets.
INSTANTIATE_TEST_SUITE_P(
    Tables, TablePrint,
    testing::Values(
        LayoutCase{"TimeToSample",
                   HexBytes("00000020 73747473 00000000 00000002 00000003 00000064 00000001 00000032"),
                   &ContentLayout<TimeToSampleBox>,
                   "entries: 2\n"
                   "    index: 0\n    sample count: 3\n    sample delta: 100\n"
                   "    index: 1\n    sample count: 1\n    sample delta: 50\n"},
        LayoutCase{"CompositionOffsetAtItsOwnLevel",
                   HexBytes("00000020 63747473 01000000 00000002 00000001 fffffff6 00000002 00000014"),
                   &ContentLayout<CompositionOffsetBox>,
                   "entries: 2\n"
                   "index: 0\nsample count: 1\nsample offset: -10\n"
                   "index: 1\nsample count: 2\nsample offset: 20\n"},
        LayoutCase{"ChunkOffset", HexBytes("00000018 7374636f 00000000 00000002 00000010 00000020"),
                   &ContentLayout<ChunkOffsetBox>, "chunk offsets: 2\n    0: 16\n    1: 32\n"},
        LayoutCase{"SampleToChunk", HexBytes("0000001c 73747363 00000000 00000001 00000001 00000005 00000001"),
                   &ContentLayout<SampleToChunkBox>,
                   "entries: 1\n    0: first chunk 1, samples per chunk 5, sample description index 1\n"},
        LayoutCase{"SyncSample", HexBytes("00000018 73747373 00000000 00000002 00000001 0000001e"),
                   &ContentLayout<SyncSampleBox>, "sample numbers: 2\n0: 1\n1: 30\n"},
        LayoutCase{"ShadowSyncSample", HexBytes("00000018 73747368 00000000 00000001 00000005 00000003"),
                   &ContentLayout<ShadowSyncSampleBox>,
                   "entries: 1\n    0: shadowed sample number 5, sync sample number 3\n"},
        LayoutCase{"SampleDependencyType", HexBytes("0000000e 73647470 00000000 64 00"),
                   &ContentLayout<SampleDependencyTypeBox>,
                   "entries: 2\n"
                   "0: is leading 1, sample depends on 2, sample is depended on 1, sample has redundancy 0\n"
                   "1: is leading 0, sample depends on 0, sample is depended on 0, sample has redundancy 0\n"},
        LayoutCase{"DegradationPriorityWithoutCountEndsEmpty", HexBytes("00000010 73746470 00000000 0005 0007"),
                   &ContentLayout<DegradationPriorityBox>, "0: 5\n1: 7\n\n"},
        LayoutCase{"PaddingBits", HexBytes("00000012 70616462 00000000 00000003 12 30"),
                   &ContentLayout<PaddingBitsBox>, "sample count: 3\n0: pad 1\n1: pad 2\n2: pad 3\n"},
        LayoutCase{"SegmentIndexReferences",
                   HexBytes("0000002c 73696478 00000000 00000001 00003e80 00000064 00000000 0000 0001"
                            " 00001cb4 00003e80 90000000"),
                   &ContentLayout<SegmentIndexBox>,
                   "reference ID: 1\ntimescale: 16000\nearliest presentation time: 100\nfirst offset: 0\n"
                   "references: 1\n"
                   "    index: 0\n    reference type: 0\n    referenced size: 7348\n"
                   "    subsegment duration: 16000\n    starts with SAP: true\n    SAP type: 1\n"
                   "    SAP delta time: 0\n"},
        LayoutCase{"AuxiliaryOffsetsCountOnly",
                   HexBytes("00000020 7361696f 00000001 63656e63 00000000 00000002 00000010 00000020"),
                   &ContentLayout<SampleAuxiliaryInformationOffsetsBox>,
                   "aux info type: 1667591779\naux info type parameter: 0\noffsets: 2\n"}),
    testing_support::CaseName{});

} // namespace
