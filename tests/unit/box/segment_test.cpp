/*
 * Tests the segment-level boxes 'sidx', 'styp', 'prft' and 'emsg' by reading hex byte strings into
 * boxes, writing them back and comparing, using the shared helpers for round trips, stable writes
 * and single reads. Parameterised suites cover each version's byte layout. Single tests pin down
 * how fields are packed into the bits of 'sidx' references, how the version picks the width of
 * time fields, and that reserved bytes are rewritten as zero. Others check that counts or strings
 * a box cannot hold are refused, and what moving a box leaves in its source. The last test checks
 * the printed text of a box.
 */
#include "../../support/boxtest.h"
#include "../../support/printcapture.h"

#include <cmaf/box/dash/dasheventmessagebox.h>
#include <cmaf/box/isobmff/producerreferencetimebox.h>
#include <cmaf/box/isobmff/segmentindexbox.h>
#include <cmaf/box/isobmff/segmenttypebox.h>
#include <qv/common/io/bytearraystream.h>

#include <gtest/gtest.h>

#include <variant>
#include <vector>

namespace {

using namespace cmaf::box::isobmff;
using cmaf::box::dash::DASHEventMessageBox;
using cmaf::common::Types::BrandType;
using testing_support::ByteVector;
using testing_support::BytesCase;
using testing_support::ExpectRoundTrip;
using testing_support::ExpectStableWrite;
using testing_support::HexBytes;
using testing_support::ReadFromBytes;
using testing_support::WriteToBytes;

// ---- 'sidx' ------------------------------------------------------------------

class SidxRoundTrip : public testing::TestWithParam<BytesCase> {};

TEST_P(SidxRoundTrip, ReadsAndWritesTheIndex)
{
    // Each case only has to read and write back to the same bytes; field values are checked by the
    // single tests below.
    ExpectRoundTrip<SegmentIndexBox>(GetParam().bytes);
}

// Sizes follow the version: 8 header + 4 version/flags + 4 id + 4 timescale + two 4-byte times + 2
// reserved + 2 count gives 0x20, and each reference adds 12 bytes. Version 3 is read with 8-byte
// times, so its 0x28 only adds up if both times are wide.
INSTANTIATE_TEST_SUITE_P(
    Versions, SidxRoundTrip,
    testing::Values(
        BytesCase{"EmptyVersion0", HexBytes("00000020 73696478 00000000 00000000 00000000 00000000 00000000 00000000")},
        BytesCase{"TwoReferencesVersion0",
                  HexBytes("00000038 73696478 00000000 00000001 00003e80 00000064 000000c8 0000 0002"
                           " 00001cb4 00003e80 90000000  80000100 00001f40 3fffffff")},
        BytesCase{"OneReferenceVersion1",
                  HexBytes("00000034 73696478 01000000 00000001 0000ac44 0000000100000005 0000000000000000 0000 0001"
                           " ffffffff 00000400 9abcdef0")},
        BytesCase{"Version3IsWide",
                  HexBytes("00000028 73696478 03000000 00000002 00000064 0000000000000007 0000000000000008 0000 0000")}),
    testing_support::CaseName{});

TEST(Sidx, ReferenceBitLayout)
{
    // In each reference's first word the top bit is the type and the low 31 bits the size, so
    // ffffffff gives type 1 and size 0x7FFFFFFF. In the third word the top bit is starts-with-SAP,
    // the next three bits the SAP type and the low 28 bits the delta. So 90000000 gives SAP set,
    // type 1, delta 0, and 3abcdef0 gives SAP clear, type 3, delta 0xABCDEF0.
    const auto box = ReadFromBytes<SegmentIndexBox>(
        HexBytes("00000038 73696478 00000000 00000001 00003e80 00000064 000000c8 0000 0002"
                 " ffffffff 00003e80 90000000  00001cb4 00001f40 3abcdef0"));
    EXPECT_EQ(box.GetReferenceId(), 1u);
    EXPECT_EQ(box.GetTimescale(), 16000u);
    EXPECT_EQ(box.GetEarliestPresentationTime(), 100u);
    EXPECT_EQ(box.GetFirstOffset(), 200u);
    const auto& first = box.GetReferences()[0];
    EXPECT_EQ(first.GetReferenceType(), 1);
    EXPECT_EQ(first.GetReferencedSize(), 0x7FFFFFFF);
    EXPECT_EQ(first.GetSubsegmentDuration(), 16000u);
    EXPECT_TRUE(first.StartsWithSAP());
    EXPECT_EQ(first.GetSAPType(), 1);
    EXPECT_EQ(first.GetSAPDeltaTime(), 0);
    const auto& second = box.GetReferences()[1];
    EXPECT_EQ(second.GetReferenceType(), 0);
    EXPECT_EQ(second.GetReferencedSize(), 7348);
    EXPECT_FALSE(second.StartsWithSAP());
    EXPECT_EQ(second.GetSAPType(), 3);
    EXPECT_EQ(second.GetSAPDeltaTime(), 0xABCDEF0);
}

TEST(Sidx, BuiltReferencesPackTheirBits)
{
    SegmentIndexBox box;
    box.SetReferenceId(1);
    auto& reference = box.GetReferences().emplace_back();
    reference.SetReferenceType(1);
    reference.SetReferencedSize(0x7FFFFFFF);
    reference.SetSubsegmentDuration(3000);
    reference.SetStartsWithSAP(true);
    reference.SetSAPType(1);
    // Content size leaves out the 8-byte header and 4 version/flags bytes: 20 fixed bytes in
    // version 0 plus 12 for the one reference gives 32, and 32 + 12 = 44 = 0x2c on the wire.
    EXPECT_EQ(box.GetContentSize(), 32u);
    // Duration 3000 is written as 00000bb8 and SAP set with type 1 packs to 90000000; timescale
    // and times left unset are written as zero.
    EXPECT_EQ(ExpectStableWrite(box),
              HexBytes("0000002c 73696478 00000000 00000001 00000000 00000000 00000000 0000 0001"
                       " ffffffff 00000bb8 90000000"));
}

TEST(Sidx, TimesFollowTheVersion)
{
    // 2^32 + 5 does not fit a version 0 time, so only its low 32 bits, 5, are kept and written.
    const uint64_t wide = (uint64_t{1} << 32) + 5;
    SegmentIndexBox narrow;
    narrow.SetEarliestPresentationTime(wide);
    narrow.SetFirstOffset(wide);
    EXPECT_EQ(narrow.GetEarliestPresentationTime(), 5u);
    EXPECT_EQ(WriteToBytes(narrow),
              HexBytes("00000020 73696478 00000000 00000000 00000000 00000005 00000005 00000000"));

    // SetVersion(1) is called before the times are set, so they are kept whole and written as 8
    // bytes each, raising the content size from 20 to 28.
    SegmentIndexBox full;
    full.SetVersion(1);
    full.SetEarliestPresentationTime(wide);
    full.SetFirstOffset(7);
    EXPECT_EQ(full.GetEarliestPresentationTime(), wide);
    EXPECT_EQ(full.GetContentSize(), 28u);
    EXPECT_EQ(WriteToBytes(full), HexBytes("00000028 73696478 01000000 00000000 00000000 0000000100000005"
                                           " 0000000000000007 00000000"));
}

TEST(Sidx, VersionChangedAfterTheTimesLeavesThemUnreachable)
{
    // The time is stored in the form the version chose when it was set. Changing the version
    // afterwards leaves the other form in place, so reading or writing throws
    // std::bad_variant_access. Setting both times again under the new version makes them readable.
    SegmentIndexBox box;
    box.SetEarliestPresentationTime(10);
    box.SetVersion(1);
    EXPECT_THROW(box.GetEarliestPresentationTime(), std::bad_variant_access);
    EXPECT_THROW(WriteToBytes(box), std::bad_variant_access);
    box.SetEarliestPresentationTime(10);
    box.SetFirstOffset(0);
    EXPECT_EQ(box.GetEarliestPresentationTime(), 10u);
}

TEST(Sidx, ReservedFieldIsWrittenAsZero)
{
    // The two bytes before the reference count are reserved: ffff read in comes back as 0000.
    const auto box = ReadFromBytes<SegmentIndexBox>(
        HexBytes("00000020 73696478 00000000 00000001 00000001 00000000 00000000 ffff 0000"));
    EXPECT_EQ(WriteToBytes(box),
              HexBytes("00000020 73696478 00000000 00000001 00000001 00000000 00000000 0000 0000"));
}

TEST(Sidx, ReadingReplacesTheReferencesHeld)
{
    const ByteVector bytes = HexBytes("0000002c 73696478 00000000 00000001 00000001 00000000 00000000 0000 0001"
                                      " 00000010 00000001 90000000");
    // Header and body are read in two steps so the box can already hold three references before
    // its body is read; the read must replace them, not add to them.
    qv::common::io::ByteArrayInputStream stream(bytes.data(), bytes.size());
    const BoxHeader header = ReadBoxHeader(stream);
    SegmentIndexBox box(header.size);
    box.GetReferences().resize(3);
    ReadBoxBody(box, stream, header);
    ASSERT_EQ(box.GetReferences().size(), 1u);
    // 00000010 in the first word is type 0 with referenced size 16.
    EXPECT_EQ(box.GetReferences()[0].GetReferencedSize(), 16);
}

TEST(Sidx, CountTheBoxCannotHoldIsRejected)
{
    // The count ffff asks for 65535 references of 12 bytes each, far more than a 0x2c-byte box
    // holds, so the read fails on the size check.
    EXPECT_QV_ERROR(ReadFromBytes<SegmentIndexBox>(HexBytes("0000002c 73696478 00000000 00000001 00000001 00000000"
                                                            " 00000000 0000 ffff 00000010 00000001 90000000")),
                    "Invalid size of SegmentIndexBox");
}

// The count is 16 bits: a longer list would be written with a wrong count.
TEST(Sidx, MoreReferencesThanTheCountHoldsAreRefusedBeforeWriting)
{
    SegmentIndexBox box;
    box.GetReferences().resize(SegmentIndexBox::kMaxReferences);
    // At kMaxReferences the size is still computed; one reference more makes GetSize throw.
    EXPECT_EQ(box.GetContentSize(), 20u + 12u * SegmentIndexBox::kMaxReferences);
    box.GetReferences().emplace_back();
    EXPECT_QV_ERROR(box.GetSize(), "Too many references for SegmentIndexBox");
    // The count is checked before any byte goes out, so the stream is still empty after the error.
    qv::common::io::ByteArrayOutputStream stream(0);
    EXPECT_QV_ERROR(stream << box, "Too many references for SegmentIndexBox");
    EXPECT_TRUE(stream.GetData().empty());
}

// Each field keeps to its own bits of the word it shares: set at its
// extremes it reads back whole and leaves its neighbours as they were, and
// what passes its width is dropped.
TEST(Sidx, EachFieldKeepsToItsBits)
{
    // The first reference has every field at its maximum. The second has only the size and delta
    // set, the third only the type, the SAP flag and the SAP type, so a field that leaked into a
    // neighbour would show as a nonzero bit there.
    const auto read = ReadFromBytes<SegmentIndexBox>(
        HexBytes("00000044 73696478 00000000 00000001 00003e80 00000064 000000c8 0000 0003"
                 " ffffffff ffffffff ffffffff  7fffffff 00000000 0fffffff  80000000 00000000 f0000000"));
    // Starting from a copy of the read box keeps the header fields equal, so only the references,
    // rebuilt through the setters, can make the bytes differ.
    SegmentIndexBox built = read;
    std::vector<SegmentIndexBox::Reference> references(3);
    references[0].SetReferenceType(1);
    references[0].SetReferencedSize(0x7FFFFFFF);
    references[0].SetSubsegmentDuration(0xFFFFFFFF);
    references[0].SetStartsWithSAP(true);
    references[0].SetSAPType(7);
    references[0].SetSAPDeltaTime(0x0FFFFFFF);
    // These values are wider than their fields: 0xFFFFFFFF for the 31-bit size and 28-bit delta,
    // and 0xFF for the 1-bit type and 3-bit SAP type. Each must be cut to all ones of its own
    // width.
    references[1].SetReferencedSize(0xFFFFFFFF);
    references[1].SetSAPDeltaTime(0xFFFFFFFF);
    references[2].SetReferenceType(0xFF);
    references[2].SetStartsWithSAP(true);
    references[2].SetSAPType(0xFF);
    built.SetReferences(references);
    // The built box must write the same bytes as the read one, and writing it twice must give the
    // same bytes.
    EXPECT_EQ(ExpectStableWrite(built), WriteToBytes(read));
    const SegmentIndexBox::Reference& widest = read.GetReferences()[0];
    EXPECT_EQ(widest.GetReferenceType(), 1);
    EXPECT_EQ(widest.GetReferencedSize(), 0x7FFFFFFFu);
    EXPECT_EQ(widest.GetSubsegmentDuration(), 0xFFFFFFFFu);
    EXPECT_TRUE(widest.StartsWithSAP());
    EXPECT_EQ(widest.GetSAPType(), 7);
    EXPECT_EQ(widest.GetSAPDeltaTime(), 0x0FFFFFFFu);
}

// ---- 'styp' ------------------------------------------------------------------

TEST(Styp, HasTheBrandLayoutUnderItsOwnType)
{
    // The content is the major brand, a four-byte zero field and then each compatible brand at 4
    // bytes, so two compatible brands make 4 + 4 + 8 = 16.
    SegmentTypeBox box;
    box.SetMajorBrand(BrandType::cmfl);
    box.SetCompatibleBrands({BrandType::cmfl, BrandType::cmfs});
    const ByteVector bytes = HexBytes("00000018 73747970 636d666c 00000000 636d666c 636d6673");
    EXPECT_EQ(box.GetContentSize(), 16u);
    EXPECT_EQ(WriteToBytes(box), bytes);
    EXPECT_EQ(ExpectRoundTrip<SegmentTypeBox>(bytes).GetCompatibleBrands().size(), 2u);
}

// ---- 'prft' ------------------------------------------------------------------

class PrftRoundTrip : public testing::TestWithParam<BytesCase> {};

TEST_P(PrftRoundTrip, ReadsAndWritesInTheVersionsWidth)
{
    // Both cases hold the same values and differ only in the width of the media time: 8 bytes in
    // version 1 and 4 in version 0, hence sizes 0x20 and 0x1c.
    const auto box = ExpectRoundTrip<ProducerReferenceTimeBox>(GetParam().bytes);
    EXPECT_EQ(box.GetReferenceTrackId(), 1u);
    EXPECT_EQ(box.GetNtpTimestamp(), 0xE8F1A2B300000000u);
    EXPECT_EQ(box.GetMediaTime(), 90000u);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, PrftRoundTrip,
    testing::Values(
        BytesCase{"Version1", HexBytes("00000020 70726674 01000000 00000001 e8f1a2b300000000 0000000000015f90")},
        BytesCase{"Version0", HexBytes("0000001c 70726674 00000000 00000001 e8f1a2b300000000 00015f90")}),
    testing_support::CaseName{});

TEST(Prft, VersionZeroWritesTheLowBitsOfTheMediaTime)
{
    ProducerReferenceTimeBox box;
    // A default box is version 1 with 20 content bytes: 4 for the track id, 8 for the NTP
    // timestamp and 8 for the media time.
    EXPECT_EQ(box.GetVersion(), 1);
    EXPECT_EQ(box.GetContentSize(), 20u);
    box.SetVersion(0);
    // In version 0 the media time takes 4 bytes, so 2^32 + 7 is written as its low 32 bits, 7.
    box.SetMediaTime((uint64_t{1} << 32) + 7);
    EXPECT_EQ(box.GetContentSize(), 16u);
    EXPECT_EQ(WriteToBytes(box), HexBytes("0000001c 70726674 00000000 00000000 0000000000000000 00000007"));
}

// ---- 'emsg' ------------------------------------------------------------------

class EmsgRoundTrip : public testing::TestWithParam<BytesCase> {};

TEST_P(EmsgRoundTrip, ReadsAndWritesTheVersionsOrder)
{
    // Version 0 puts the null-terminated scheme and value strings before the numbers and uses a
    // 4-byte time delta. Version 1 puts the numbers first, with an 8-byte presentation time, and
    // the strings after them. Whatever follows the strings, up to the box's end, is the message.
    const auto box = ExpectRoundTrip<DASHEventMessageBox>(GetParam().bytes);
    EXPECT_EQ(box.GetSchemeIdUri(), "urn:a");
    EXPECT_EQ(box.GetTimescale(), 1000u);
    EXPECT_EQ(box.GetEventDuration(), 16u);
    EXPECT_EQ(box.GetId(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, EmsgRoundTrip,
    testing::Values(
        BytesCase{"Version0", HexBytes("00000026 656d7367 00000000 75726e3a6100 00 000003e8 00000064 00000010"
                                       " 00000001 aabbcc")},
        BytesCase{"Version1", HexBytes("0000002a 656d7367 01000000 000003e8 0000000000000064 00000010 00000001"
                                       " 75726e3a6100 00 aabbcc")},
        BytesCase{"NoMessage", HexBytes("00000028 656d7367 01000000 000003e8 0000000000000064 00000010 00000001"
                                        " 75726e3a6100 7600")}),
    testing_support::CaseName{});

TEST(Emsg, SizesFollowTheVersion)
{
    DASHEventMessageBox box;
    EXPECT_EQ(box.GetVersion(), 1);
    box.SetSchemeIdUri("urn:a");
    const uint8_t message[] = {0xAA, 0xBB, 0xCC};
    box.SetMessageData(message, sizeof(message));
    // Default version 1 gives 4 + 8 + 4 + 4 = 20 bytes of numbers, 6 for "urn:a" with its null, 1
    // for the empty value and 3 message bytes, 30 in all; version 0 shrinks the time to 4 bytes,
    // giving 26.
    EXPECT_EQ(box.GetContentSize(), 30u);
    box.SetVersion(0);
    EXPECT_EQ(box.GetContentSize(), 26u);
    ExpectStableWrite(box);
}

TEST(Emsg, MessageEndsWithTheBox)
{
    // The message runs only to the 0x26 end given by the box header, so the 8-byte box after it is
    // neither part of the message nor read from the stream.
    const ByteVector bytes = HexBytes("00000026 656d7367 00000000 75726e3a6100 00 000003e8 00000064 00000010"
                                      " 00000001 aabbcc  00000008 66726565");
    qv::common::io::ByteArrayInputStream stream(bytes.data(), bytes.size());
    const auto box = ReadSingleBox<DASHEventMessageBox>(stream);
    EXPECT_EQ(box.GetMessageData(), HexBytes("aabbcc"));
    EXPECT_EQ(box.GetPresentationTimeDelta(), 100u);
    EXPECT_EQ(stream.GetPosition(), 0x26u);
}

TEST(Emsg, ReadWithoutMessageKeepsTheMessageHeld)
{
    const ByteVector bytes = HexBytes("00000028 656d7367 01000000 000003e8 0000000000000064 00000010 00000001"
                                      " 75726e3a6100 7600");
    // The box already holds a message before the read; the bytes end right after the value "v",
    // and the held message is left in place.
    DASHEventMessageBox box(0x28);
    const uint8_t message[] = {0xAA, 0xBB, 0xCC};
    box.SetMessageData(message, sizeof(message));
    qv::common::io::ByteArrayInputStream stream(bytes.data(), bytes.size());
    ReadBoxBody(box, stream, ReadBoxHeader(stream));
    EXPECT_EQ(box.GetValue(), "v");
    EXPECT_EQ(box.GetMessageData(), HexBytes("aabbcc"));
}

class EmsgRejects : public testing::TestWithParam<BytesCase> {};

TEST_P(EmsgRejects, BoxesTooSmallForTheirFields)
{
    EXPECT_QV_ERROR(ReadFromBytes<DASHEventMessageBox>(GetParam().bytes), "Invalid size of DASHEventMessageBox");
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, EmsgRejects,
    testing::Values(BytesCase{"FixedFieldsCut", HexBytes("00000016 656d7367 01000000 000003e8 000000000000")},
                    // The strings run to the end of the box and leave nothing for the numbers.
                    BytesCase{"UnterminatedScheme", HexBytes("00000014 656d7367 00000000 75726e3a61626364")}),
    testing_support::CaseName{});

// Moving one of these boxes takes its values and leaves the source's numbers
// at 0, by construction and by assignment.
template <class T, class Numbers>
void ExpectMovesLeaveZeros(const ByteVector& bytes, Numbers numbers)
{
    T source = ReadFromBytes<T>(bytes);
    const std::vector<uint64_t> held = numbers(source);
    const std::vector<uint64_t> zeros(held.size(), 0);
    // The fixture must hold nonzero numbers, or a zeroed source could not be told apart from an
    // untouched one.
    ASSERT_NE(held, zeros);
    T constructed(std::move(source));
    EXPECT_EQ(numbers(constructed), held);
    EXPECT_EQ(numbers(source), zeros);
    // Default-building first makes the second move an assignment rather than a construction.
    T assigned;
    assigned = std::move(constructed);
    EXPECT_EQ(numbers(assigned), held);
    EXPECT_EQ(numbers(constructed), zeros);
}

TEST(SegmentBoxes, MovesLeaveTheSourcesNumbersAtZero)
{
    ExpectMovesLeaveZeros<SegmentIndexBox>(
        HexBytes("0000002c 73696478 00000000 00000001 00003e80 00000064 00000000 0000 0001 00001cb4 00003e80 90000000"),
        [](const SegmentIndexBox& box) {
            return std::vector<uint64_t>{box.GetReferenceId(), box.GetTimescale()};
        });
    ExpectMovesLeaveZeros<ProducerReferenceTimeBox>(
        HexBytes("00000020 70726674 01000000 00000001 e8f1a2b300000000 0000000000015f90"),
        [](const ProducerReferenceTimeBox& box) {
            return std::vector<uint64_t>{box.GetReferenceTrackId(), box.GetNtpTimestamp(), box.GetMediaTime()};
        });
    // Both the time delta and the presentation time are listed, and emsg is moved in both
    // versions, so each time layout goes through a move.
    const auto eventNumbers = [](const DASHEventMessageBox& box) {
        return std::vector<uint64_t>{box.GetTimescale(), box.GetPresentationTimeDelta(), box.GetPresentationTime(),
                                     box.GetEventDuration(), box.GetId()};
    };
    ExpectMovesLeaveZeros<DASHEventMessageBox>(
        HexBytes("00000026 656d7367 00000000 75726e3a6100 00 000003e8 00000064 00000010 00000001 aabbcc"),
        eventNumbers);
    ExpectMovesLeaveZeros<DASHEventMessageBox>(
        HexBytes("0000002a 656d7367 01000000 000003e8 0000000000000064 00000010 00000001 75726e3a6100 00 aabbcc"),
        eventNumbers);
}

TEST(SegmentPrint, ShowsKeyValues)
{
    const std::string index = testing_support::PrintedText(ReadFromBytes<SegmentIndexBox>(
        HexBytes("0000002c 73696478 00000000 00000001 00003e80 00000064 00000000 0000 0001"
                 " 00001cb4 00003e80 90000000")));
    // 16000 and 7348 come from 00003e80 and 00001cb4 in the bytes above, and SAP comes from the
    // top bit of 90000000.
    EXPECT_NE(index.find("timescale: 16000"), std::string::npos);
    EXPECT_NE(index.find("referenced size: 7348"), std::string::npos);
    EXPECT_NE(index.find("starts with SAP: true"), std::string::npos);

    const std::string event = testing_support::PrintedText(ReadFromBytes<DASHEventMessageBox>(
        HexBytes("0000002a 656d7367 01000000 000003e8 0000000000000064 00000010 00000001 75726e3a6100 00 aabbcc")));
    EXPECT_NE(event.find("urn:a"), std::string::npos);
    EXPECT_NE(event.find("presentation time: 100"), std::string::npos);
    // The message is printed as its byte count, 3, not as its content.
    EXPECT_NE(event.find("3 bytes"), std::string::npos);
}

} // namespace
