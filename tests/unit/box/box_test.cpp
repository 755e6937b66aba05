/*
 * Tests the core box machinery: the two header size forms, the copy and move rules of boxes, the
 * brand boxes 'ftyp' and 'ttyp', a container driven by a Fields list, and the bounded windows that
 * keep reads inside a box. SizedBox fixes a content size, so header arithmetic can be checked
 * without a body. TestContainer gives the field-driven code one optional child and one repeated
 * child. Parsing goes through ReadBoxHeader and then ReadBoxBody or SkipBoxBody, or through
 * ReadFromBytes. Errors are matched by their message, which for header and window errors names the
 * box type.
 */
#include "../../support/boxtest.h"
#include "../../support/printcapture.h"

#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/box/isobmff/generaltypebox.h>
#include <cmaf/box/isobmff/unknownbox.h>

#include <qv/common/io/bytearraystream.h>
#include <qv/common/io/vectorstream.h>
#include <qv/common/types/buint.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using namespace cmaf::box::isobmff;
using cmaf::common::Types::BrandType;
using testing_support::ByteVector;
using testing_support::BytesCase;
using testing_support::ExpectRoundTrip;
using testing_support::HexBytes;
using testing_support::ReadFromBytes;
using testing_support::WriteToBytes;

// A box with a given content size, to exercise the header arithmetic.
class SizedBox : public FullBox {
public:
    // Version and flags start at 0. The content size is whatever the test passes; no body exists
    // behind it.
    SizedBox(BoxType type, uint64_t contentSize) : FullBox(type, 0, 0), contentSize_(contentSize) {}
    // GetHeaderSize and GetSize in the tests below follow from this value alone.
    uint64_t GetContentSize() const override { return contentSize_; }

private:
    uint64_t contentSize_;
};

// A container of an optional 'ftyp' and any number of 'ttyp' children.
class TestContainer : public Box {
public:
    static constexpr BoxType kType = BoxType::udta;

    TestContainer() : Box(kType) {}
    explicit TestContainer(uint32_t size) : Box(kType, size) {}

    InputStream& Read(InputStream& stream) override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    ZeroOrOne<FileTypeBox> fileType;
    std::vector<TrackTypeBox> trackTypes;

    // Lists the children in their written order, the file type before the track types. Templating
    // on Self lets one list serve a const box when writing and a mutable one when reading.
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        v.Child("file type", self.fileType);
        v.Child("track types", self.trackTypes);
    }
};

// Supplies the four declared members for a Box base. The message is the one ContainerRejects
// expects when the children do not add up to the payload.
CMAF_FIELD_BOX_OPERATIONS(TestContainer, Box, "Unexpected box size for TestContainer")

const ByteVector kFtyp = HexBytes("00000018 66747970 636d6632 00000000 69736f36 636d6663");

TEST(BoxHeader, SizesFollowTheFormOfTheHeader)
{
    // A full box's header is 8 bytes plus 4 for version and flags, giving 12, and a 'uuid' box
    // adds 16 bytes of user type, giving 28.
    EXPECT_EQ(SizedBox(BoxType::uuid, 0).GetHeaderSize(), 28u);
    EXPECT_EQ(SizedBox(BoxType::moov, 0).GetHeaderSize(), 12u);

    // Content of 0xFFFFFFFF - 12 plus the 12-byte header still fits the 32-bit size field. One
    // byte more switches to the 64-bit form, which adds 8 header bytes: 0xFFFFFFFF - 11 + 20 =
    // 2^32 + 8.
    const SizedBox justFits(BoxType::free, 0xFFFFFFFFull - 12);
    EXPECT_EQ(justFits.GetSize(), 0xFFFFFFFFull);
    const SizedBox oneMore(BoxType::free, 0xFFFFFFFFull - 11);
    EXPECT_EQ(oneMore.GetSize(), (uint64_t{1} << 32) + 8);
}

TEST(BoxHeader, LargeSizeFormIsKeptOnRewrite)
{
    // A 64-bit header whose size would fit 32 bits stays 64-bit when written again.
    const ByteVector bytes = HexBytes("00000001 61626364 0000000000000013 010203");
    qv::common::io::ByteArrayInputStream stream(bytes.data(), bytes.size());
    const BoxHeader header = ReadBoxHeader(stream);
    EXPECT_EQ(header.size, 1u);
    EXPECT_EQ(header.declaredSize, 19u);
    EXPECT_EQ(header.headerBytes, 16u);
    UnknownBox unknown(header.type, header.size);
    ReadBoxBody(unknown, stream, header);
    EXPECT_EQ(unknown.GetHeaderSize(), 16u);
    EXPECT_EQ(unknown.GetPayloadSize(), 3u);
    EXPECT_EQ(WriteToBytes(unknown), bytes);
}

TEST(BoxHeader, FlagsKeepTheirHighBitsButWriteTwentyFour)
{
    SizedBox box(BoxType::mvhd, 0);
    // GetFlags keeps 0x1000001 whole, but only its low 24 bits, 000001, reach the written 12-byte
    // box.
    box.SetFlags(0x1000001);
    EXPECT_EQ(WriteToBytes(box), HexBytes("0000000c 6d766864 00 000001"));
    EXPECT_EQ(box.GetFlags(), 0x1000001u);
}

TEST(BoxCopy, AssignmentKeepsTheType)
{
    FileTypeBox fileType;
    fileType.SetMajorBrand(BrandType::cmf2);
    TrackTypeBox trackType;
    GeneralTypeBox& target = trackType;
    // Assigning through a base reference to a box of another type raises and leaves the target as
    // it was, with major brand none.
    EXPECT_QV_ERROR(target = fileType, "Box assignment cannot change box's type");
    EXPECT_EQ(trackType.GetMajorBrand(), BrandType::none);
}

TEST(BoxCopy, MovedFromBoxHasNoSizeVersionOrFlags)
{
    FileTypeBox source = ReadFromBytes<FileTypeBox>(kFtyp);
    const FileTypeBox target(std::move(source));
    // A moved-from box reports a declared size of 0, while the target keeps the 24 read from
    // kFtyp.
    EXPECT_EQ(source.GetDeclaredSize(), 0u);
    EXPECT_EQ(target.GetDeclaredSize(), 24u);
}

TEST(BoxCopy, MovedIntoBoxCarriesExactlyTheSourcesChildren)
{
    // A 21-byte 'udta' holding one 13-byte child of an unknown type. Assigning a fresh box clears
    // the unknown children; moving hands them over and leaves the source with none.
    const ByteVector withUnknownChild = HexBytes("00000015 75647461 0000000d 61626364 0102030405");
    TestContainer target = ReadFromBytes<TestContainer>(withUnknownChild);
    ASSERT_EQ(target.GetUnknownBoxes().size(), 1u);
    target = TestContainer();
    EXPECT_TRUE(target.GetUnknownBoxes().empty());

    TestContainer source = ReadFromBytes<TestContainer>(withUnknownChild);
    target = std::move(source);
    EXPECT_EQ(target.GetUnknownBoxes().size(), 1u);
    EXPECT_TRUE(source.GetUnknownBoxes().empty());

    // A holder re-used for a later child keeps none of the earlier one's.
    ZeroOrOne<TestContainer> holder;
    holder = ReadFromBytes<TestContainer>(withUnknownChild);
    // The second read, an empty 8-byte 'udta', must not inherit the unknown child of the first.
    holder = ReadFromBytes<TestContainer>(HexBytes("00000008 75647461"));
    EXPECT_TRUE(holder.Value().GetUnknownBoxes().empty());
}

TEST(BrandBox, ReadsWritesAndSizesTheBrands)
{
    const FileTypeBox box = ExpectRoundTrip<FileTypeBox>(kFtyp);
    EXPECT_EQ(box.GetMajorBrand(), BrandType::cmf2);
    EXPECT_EQ(box.GetCompatibleBrands(), (std::vector{BrandType::iso6, BrandType::cmfc}));
    // 16 bytes: the major brand, the minor version and two compatible brands, at 4 bytes each.
    EXPECT_EQ(box.GetContentSize(), 16u);

    FileTypeBox built;
    built.SetMajorBrand(BrandType::cmf2);
    built.SetCompatibleBrands({BrandType::cmff});
    // This call replaces the earlier list, so cmff is not written.
    built.SetCompatibleBrands({BrandType::iso6, BrandType::cmfc});
    EXPECT_EQ(WriteToBytes(built), kFtyp);
}

TEST(BrandBox, BrandAreaThatIsNotWholeBrandsIsRejected)
{
    // 6 bytes of brands: the last brand would run past the box.
    const ByteVector bytes = HexBytes("00000016 66747970 636d6632 00000000 69736f36 636d 00000000");
    EXPECT_QV_ERROR(ReadFromBytes<FileTypeBox>(bytes), "Invalid size of GeneralTypeBox");
}

TEST(BrandBox, SizeZeroReadsBrandsToTheEnd)
{
    // A declared size of 0 makes the brand list run to the end of the stream: 8 bytes, so two
    // brands.
    const ByteVector bytes = HexBytes("00000000 66747970 636d6632 00000000 69736f36 636d6663");
    const FileTypeBox box = ReadFromBytes<FileTypeBox>(bytes);
    EXPECT_EQ(box.GetCompatibleBrands().size(), 2u);
}

TEST(BrandBox, ReadingAgainReplacesTheBrands)
{
    const ByteVector toTheEnd = HexBytes("00000000 66747970 636d6632 00000000 69736f36 636d6663");
    for (const ByteVector& bytes : {kFtyp, toTheEnd}) {
        FileTypeBox box = ReadFromBytes<FileTypeBox>(bytes);
        qv::common::io::ByteArrayInputStream again(bytes.data(), bytes.size());
        // Reading again into a box that already holds two brands replaces them rather than
        // appending. This holds for the sized box and the size-zero one alike, so the count stays
        // 2, not 4.
        ReadBoxBody(box, again, ReadBoxHeader(again));
        EXPECT_EQ(box.GetCompatibleBrands(), (std::vector{BrandType::iso6, BrandType::cmfc}));
    }
}

TEST(BrandBox, PayloadShorterThanItsFixedFieldsIsRejected)
{
    // Size 12 leaves only the major brand after the header, so the minor version is missing.
    const ByteVector bytes = HexBytes("0000000c 66747970 636d6632 00000000");
    EXPECT_QV_ERROR(ReadFromBytes<FileTypeBox>(bytes), "Invalid size of GeneralTypeBox");
}

TEST(BrandBox, PrintsBrandsAsText)
{
    const std::string text = testing_support::PrintedText(ReadFromBytes<FileTypeBox>(kFtyp));
    EXPECT_NE(text.find("ftyp"), std::string::npos);
    EXPECT_NE(text.find("cmf2"), std::string::npos);
    EXPECT_NE(text.find("cmfc"), std::string::npos);
}

TEST(Container, ReadsKnownChildrenAndKeepsUnknownOnes)
{
    const ByteVector unknown = HexBytes("0000000d 61626364 0102030405");
    const ByteVector trackType = HexBytes("00000010 74747970 636d6663 00000000");
    // 0x65 = 101 bytes: 8 header + 24 'ftyp' + 13 unknown + 16 + 16 of 'ttyp' + 24 of a second
    // 'ftyp'. Written again, the box is 0x40 = 64 bytes: the header, one 'ftyp' and two 'ttyp'.
    const ByteVector bytes = testing_support::Concat(
        {HexBytes("00000065 75647461"), kFtyp, unknown, trackType, trackType, kFtyp});
    const TestContainer box = ReadFromBytes<TestContainer>(bytes);
    EXPECT_TRUE(box.fileType.HasValue());
    EXPECT_EQ(box.trackTypes.size(), 2u);
    ASSERT_EQ(box.GetUnknownBoxes().size(), 1u);
    EXPECT_EQ(WriteToBytes(*box.GetUnknownBoxes()[0]), unknown);
    // Unknown children are not written again; known ones in fixed order.
    EXPECT_EQ(WriteToBytes(box), testing_support::Concat({HexBytes("00000040 75647461"), kFtyp, trackType, trackType}));
}

class ContainerRejects : public testing::TestWithParam<BytesCase> {};

TEST_P(ContainerRejects, ChildrenThatDoNotAddUp)
{
    EXPECT_QV_ERROR(ReadFromBytes<TestContainer>(GetParam().bytes), "Unexpected box size for TestContainer");
}

// In each case the children of a 'udta' do not tile its payload. The cases are: a spare byte too
// short for a header; a child one byte past the parent; a size of 0, which is rejected inside a
// container; sizes of 4 and 12, below the 8- and 16-byte header forms; and a 64-bit size of 2^64 -
// 1.
INSTANTIATE_TEST_SUITE_P(
    BoxCore, ContainerRejects,
    testing::Values(
        BytesCase{"PayloadOneByteLonger", HexBytes("00000011 75647461 00000008 66726565 00")},
        BytesCase{"ChildPastParent", HexBytes("00000010 75647461 00000009 66726565")},
        BytesCase{"ZeroSizeChild", HexBytes("00000010 75647461 00000000 66726565")},
        BytesCase{"ChildBelowHeaderSize", HexBytes("00000010 75647461 00000004 66726565")},
        BytesCase{"LargeChildBelowHeader", HexBytes("00000018 75647461 00000001 66726565 000000000000000c")},
        BytesCase{"HugeLargeChild", HexBytes("00000018 75647461 00000001 66726565 ffffffffffffffff")}),
    [](const auto& info) { return info.param.name; });

TEST(Container, EmptyPayloadReadsNoChild)
{
    const TestContainer box = ReadFromBytes<TestContainer>(HexBytes("00000008 75647461"));
    EXPECT_FALSE(box.fileType.HasValue());
    EXPECT_TRUE(box.trackTypes.empty());
}

TEST(Container, TruncatedStreamRaisesReadError)
{
    // The 32 declared bytes are more than the 19 the stream holds. The failure is therefore the
    // stream's own 'Read error' with code 1, not the size message.
    const ByteVector bytes = HexBytes("00000020 75647461 00000018 66747970 636d66");
    try {
        ReadFromBytes<TestContainer>(bytes);
        ADD_FAILURE() << "no error";
    } catch (const qv::common::exceptions::QvException& error) {
        EXPECT_STREQ(error.message, "Read error");
        EXPECT_EQ(error.code, 1);
    }
}

struct HeaderErrorCase {
    const char* name;
    ByteVector bytes;
    const char* message;
};

class BoxHeaderRejects : public testing::TestWithParam<HeaderErrorCase> {};

// Errors of the reader of a whole box name the box.
TEST_P(BoxHeaderRejects, ErrorNamesTheBox)
{
    // The full reader and SkipBoxBody must raise the same message from the same header.
    qv::common::io::ByteArrayInputStream stream(GetParam().bytes.data(), GetParam().bytes.size());
    const BoxHeader header = ReadBoxHeader(stream);
    UnknownBox box(header.type, header.size);
    EXPECT_QV_ERROR(ReadBoxBody(box, stream, header), GetParam().message);
    qv::common::io::ByteArrayInputStream skipped(GetParam().bytes.data(), GetParam().bytes.size());
    EXPECT_QV_ERROR(SkipBoxBody(skipped, ReadBoxHeader(skipped)), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    BoxCore, BoxHeaderRejects,
    testing::Values(
        HeaderErrorCase{"SizeBelowHeader", HexBytes("00000004 66726565"), "Box size below its header size: 'free'"},
        HeaderErrorCase{"LargeSizeBelowHeader", HexBytes("00000001 6d646174 000000000000000c"),
                        "Box size below its header size: 'mdat'"},
        HeaderErrorCase{"UnprintableType", HexBytes("00000007 00ff7a0a"), "Box size below its header size: '??z?'"}),
    testing_support::CaseName{});

TEST(BoxHeader, ContentPastTheDeclaredSizeNamesTheBox)
{
    // The 16-byte user type does not fit the 4 bytes the header leaves.
    const ByteVector bytes = HexBytes("0000000c 75756964 00000000 00000000 00000000 00000000");
    qv::common::io::ByteArrayInputStream stream(bytes.data(), bytes.size());
    const BoxHeader header = ReadBoxHeader(stream);
    UnknownBox box(header.type, header.size);
    // ReadBoxHeader accepts the size of 12; the overrun is found only while the body is read.
    EXPECT_QV_ERROR(ReadBoxBody(box, stream, header), "Box content runs past its declared size: 'uuid'");
}

class HugeDeclaredSize : public testing::TestWithParam<uint64_t> {};

// A field is checked against the bits the box has left; from 2^61 bytes on
// those bits no longer fit 64 bits, and the check must not wrap around.
TEST_P(HugeDeclaredSize, FieldsFitTheBox)
{
    // Taking off the 20-byte header of a large-size full box, 2^61 + 20 leaves 2^61 content bytes,
    // or 2^64 bits, which would wrap to 0 in 64 bits. 2^61 + 21 would wrap to 8 bits, and 2^63 and
    // 2^64 - 1 go further still. Every case must still let the small fields below be read.
    SizedBox box(BoxType::stts, 0);
    box.AdoptLargeSize(GetParam());
    const ByteVector bytes = HexBytes("00000007 0000000000000009 ab");
    qv::common::io::ByteArrayInputStream stream(bytes.data(), bytes.size());
    cmaf::box::fields::FieldReader reader(stream, box, "Invalid size");
    uint32_t count = 0;
    uint64_t wide = 0;
    reader("count", count);
    reader("wide", wide);
    // The reads take count 7 and the 64-bit 9; this check must not raise. The list then takes
    // exactly two 4-bit values from ab, of which the second is 0xb.
    reader.CheckEntries(1, 1);
    std::vector<qv::common::types::BUint<4>> halves;
    reader.List("halves", halves, cmaf::box::fields::Exactly(2));
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(wide, 9u);
    ASSERT_EQ(halves.size(), 2u);
    EXPECT_EQ(halves[1].value, 0xbu);
}

INSTANTIATE_TEST_SUITE_P(BoxCore, HugeDeclaredSize,
                         testing::Values((uint64_t{1} << 61) + 20, (uint64_t{1} << 61) + 21, uint64_t{1} << 63,
                                         ~uint64_t{0}));

TEST(ReadSingleBox, RejectsAnotherType)
{
    // A reader for one box type raises on a header of another type, naming both types.
    EXPECT_QV_ERROR(ReadFromBytes<TrackTypeBox>(kFtyp), "Unexpected box type 'ftyp' where 'ttyp' was expected");
}

// ---- windows ---------------------------------------------------------------

// Windows read alike over a byte array, whose bytes they take directly, and
// over a stream they must ask for every read.
struct WindowSource {
    const char* name;
    std::unique_ptr<qv::common::io::InputStream> (*open)(const ByteVector& bytes);
};

class WindowTest : public testing::TestWithParam<WindowSource> {
protected:
    const ByteVector bytes_ = HexBytes("01 0203 a4 0506 0708 090a");
    // Declared after bytes_, so the stream is opened over bytes that are already built.
    const std::unique_ptr<qv::common::io::InputStream> source_ = GetParam().open(bytes_);
};

TEST_P(WindowTest, NestedWindowsCountTheBytesReadThroughThem)
{
    // Inside the 8-byte outer window, a 5-byte inner one reads 0203, the 4-bit values a and 4, and
    // then 0506. The outer window's remaining count falls as the inner one reads, from 7 to 4
    // after three inner bytes. A read past the inner end raises the inner message naming 'traf'.
    cmaf::box::BoundedInputStream outer(*source_, 8, "Outer overrun", BoxType::moof);
    uint8_t first = 0;
    outer >> first;
    {
        cmaf::box::BoundedInputStream inner(outer, 5, "Inner overrun", BoxType::traf);
        uint16_t pair = 0;
        qv::common::types::BUint<4> high;
        inner >> pair >> high;
        EXPECT_EQ(pair, 0x0203u);
        EXPECT_EQ(high.value, 0xau);
        EXPECT_EQ(inner.ReadBits(4), 0x4u);
        EXPECT_EQ(inner.GetRemaining(), 2u);
        EXPECT_EQ(outer.GetRemaining(), 4u);
        uint16_t last = 0;
        inner >> last;
        EXPECT_EQ(last, 0x0506u);
        EXPECT_TRUE(inner.IsEnd());
        uint8_t past = 0;
        EXPECT_QV_ERROR(qv::common::io::ReadExactly(inner, &past, 1), "Inner overrun: 'traf'");
    }
    EXPECT_EQ(first, 0x01u);
    EXPECT_EQ(outer.GetRemaining(), 2u);
    // SkipRest moves the source past 0708, the last two bytes of the outer window, so the source's
    // next byte is 09.
    outer.SkipRest();
    EXPECT_TRUE(outer.IsEof());
    uint8_t next = 0;
    *source_ >> next;
    EXPECT_EQ(next, 0x09u);
}

TEST_P(WindowTest, AWindowDeclaredPastItsOuterOneStopsAtTheOuterEnd)
{
    cmaf::box::BoundedInputStream outer(*source_, 4, "Outer overrun", BoxType::moof);
    // The inner window claims 16 bytes but lies inside a 4-byte outer one. After 4 bytes the inner
    // window is not at its own end, yet the next read raises the outer message naming 'moof'.
    cmaf::box::BoundedInputStream inner(outer, 16, "Inner overrun", BoxType::trun);
    uint32_t word = 0;
    inner >> word;
    EXPECT_EQ(word, 0x010203a4u);
    EXPECT_FALSE(inner.IsEnd());
    uint8_t past = 0;
    EXPECT_QV_ERROR(inner >> past, "Outer overrun: 'moof'");
}

// A window shares a byte array's cursor: what the array read on past the
// window's end spends the window instead of opening bytes beyond it.
TEST(BoxCoreWindow, AByteArrayReadPastAnOpenWindowSpendsIt)
{
    const ByteVector bytes = HexBytes("01 02 03 04 05 06");
    qv::common::io::ByteArrayInputStream source(bytes.data(), bytes.size());
    cmaf::box::BoundedInputStream window(source, 2, "Window overrun", BoxType::trun);
    uint32_t word = 0;
    // Reading 4 bytes from the array directly moves the shared cursor past the 2-byte window. The
    // window then reports 0 remaining and 0 direct bytes.
    source >> word;
    EXPECT_EQ(window.GetRemaining(), 0u);
    EXPECT_EQ(window.GetDirectBytes().Available(), 0u);
    EXPECT_TRUE(window.IsEnd());
    uint8_t past = 0;
    EXPECT_QV_ERROR(qv::common::io::ReadExactly(window, &past, 1), "Window overrun: 'trun'");
}

INSTANTIATE_TEST_SUITE_P(
    BoxCore, WindowTest,
    testing::Values(WindowSource{"ByteArray",
                                 [](const ByteVector& bytes) -> std::unique_ptr<qv::common::io::InputStream> {
                                     return std::make_unique<qv::common::io::ByteArrayInputStream>(bytes.data(),
                                                                                                  bytes.size());
                                 }},
                    WindowSource{"Vector",
                                 [](const ByteVector& bytes) -> std::unique_ptr<qv::common::io::InputStream> {
                                     return std::make_unique<qv::common::io::VectorInputStream<uint8_t>>(bytes);
                                 }}),
    testing_support::CaseName{});

TEST(Holders, ZeroOrOneAndOneOrMore)
{
    // An empty ZeroOrOne returns nullptr from Get but throws std::runtime_error from Value.
    ZeroOrOne<FileTypeBox> empty;
    EXPECT_FALSE(empty.HasValue());
    EXPECT_EQ(empty.Get(), nullptr);
    EXPECT_THROW(empty.Value(), std::runtime_error);

    OneOrMore<int> list;
    // A OneOrMore is not valid until it holds an element, and its operator[] is checked: index 2
    // of 2 throws std::out_of_range.
    EXPECT_FALSE(list.IsValid());
    list.push_back(1);
    list.push_back(2);
    EXPECT_EQ(list[1], 2);
    EXPECT_THROW(list[2], std::out_of_range);
}

} // namespace
