#include "../../support/boxtest.h"
#include "../../support/printcapture.h"
#include "printlockcheck.h"

#include <cmaf/box/isobmff/copyrightbox.h>
#include <cmaf/box/isobmff/kindbox.h>
#include <cmaf/box/isobmff/trackselectionbox.h>
#include <cmaf/box/isobmff/userdatabox.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace cmaf::box::isobmff;
using cmaf::common::Types::AttributeType;
using testing_support::ByteVector;
using testing_support::BytesCase;
using testing_support::Concat;
using testing_support::ExpectRoundTrip;
using testing_support::ExpectStableWrite;
using testing_support::HexBytes;
using testing_support::ReadFromBytes;
using testing_support::WriteToBytes;

// A zero-terminated text as stored.
ByteVector Text(std::string_view text)
{
    // Builds the bytes of a text field: the characters followed by one 0 byte.
    ByteVector bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

std::string LanguageOf(const CopyrightBox& box)
{
    // The language is held as four chars with a trailing 0, so data() reads as a C string of at
    // most three letters.
    return box.GetLanguage().data();
}

struct CopyrightCase {
    const char* name;
    ByteVector bytes;
    std::string language;
    // The text expected from GetString, which is empty when the notice is UTF-16.
    std::string utf8Notice;
    // The text expected from GetWString, which is empty when the notice is UTF-8.
    std::u16string utf16Notice;
};

class CopyrightRoundTrip : public testing::TestWithParam<CopyrightCase> {};

TEST_P(CopyrightRoundTrip, ReadsLanguageAndNotice)
{
    const CopyrightCase& expected = GetParam();
    const CopyrightBox box = ExpectRoundTrip<CopyrightBox>(expected.bytes);
    EXPECT_EQ(LanguageOf(box), expected.language);
    EXPECT_EQ(box.GetLanguage()[3], '\0');
    EXPECT_EQ(box.GetNotice().GetString(), expected.utf8Notice);
    // A notice that starts with the mark feff is UTF-16, and any other notice is UTF-8. Each
    // accessor returns empty for the other encoding.
    EXPECT_EQ(box.GetNotice().GetWString(), expected.utf16Notice);
}

INSTANTIATE_TEST_SUITE_P(
    UserData, CopyrightRoundTrip,
    testing::Values(CopyrightCase{"EnglishUtf8", HexBytes("00000012 63707274 00000000 15c7 61626300"), "eng", "abc", u""},
                    CopyrightCase{"FrenchEmpty", HexBytes("0000000f 63707274 00000000 1a41 00"), "fra", "", u""},
                    CopyrightCase{"Utf16WithMark", HexBytes("00000016 63707274 00000000 15c7 feff 0041 0042 0000"),
                                  "eng", "", u"AB"}),
    [](const auto& info) { return info.param.name; });

TEST(UserData, CopyrightSizesOfAThreeLetterNotice)
{
    CopyrightBox box;
    box.SetLanguage("eng");
    box.SetNotice(UtfString("abc"));
    // The content is 6 bytes: 2 of packed language plus "abc" and its terminator. With the 8-byte
    // header and 4 bytes of version/flags the total is 18.
    EXPECT_EQ(box.GetContentSize(), 6u);
    EXPECT_EQ(box.GetSize(), 18u);
}

TEST(UserData, CopyrightLanguageIsThreeLettersAtMost)
{
    CopyrightBox box;
    box.SetLanguage("en");
    // A short language is padded with 0 bytes, and a long one is cut to its first three letters.
    EXPECT_EQ(box.GetLanguage(), (PackedLanguage::Letters{'e', 'n', '\0', '\0'}));
    box.SetLanguage("deutsch");
    EXPECT_EQ(LanguageOf(box), "deu");
}

TEST(UserData, MovingACopyrightClearsTheSourceLanguage)
{
    CopyrightBox source;
    source.SetLanguage("eng");
    const CopyrightBox target(std::move(source));
    EXPECT_EQ(LanguageOf(target), "eng");
    // After the move the source's letters are all zero.
    EXPECT_EQ(source.GetLanguage(), PackedLanguage::Letters{});
}

TEST(UserData, KindRoundTrips)
{
    struct Case {
        ByteVector bytes;
        std::string schemeUri;
        std::string value;
    };
    // The second box is 41 bytes: 12 for header and version/flags, 24 for the 23-character URI and
    // its terminator, and 5 for "main" and its terminator. An empty kind holds the two terminators
    // alone, which is why its content size is 2.
    const Case cases[] = {
        {HexBytes("0000000e 6b696e64 00000000 00 00"), "", ""},
        {Concat({HexBytes("00000029 6b696e64 00000000"), Text("urn:mpeg:dash:role:2011"), Text("main")}),
         "urn:mpeg:dash:role:2011", "main"},
    };
    for (const Case& expected : cases) {
        const KindBox box = ExpectRoundTrip<KindBox>(expected.bytes);
        EXPECT_EQ(box.GetSchemeURI().GetString(), expected.schemeUri);
        EXPECT_EQ(box.GetValue().GetString(), expected.value);
    }
    EXPECT_EQ(KindBox().GetContentSize(), 2u);
}

TEST(UserData, TrackSelectionRoundTrips)
{
    struct Case {
        ByteVector bytes;
        uint32_t switchGroup;
        std::vector<AttributeType> attributes;
    };
    const Case cases[] = {
        {HexBytes("00000018 7473656c 00000000 00000001 6c616e67 62697472"), 1, {AttributeType::lang, AttributeType::bitr}},
        {HexBytes("00000010 7473656c 00000000 ffffffff"), 0xFFFFFFFF, {}},
    };
    for (const Case& expected : cases) {
        const TrackSelectionBox box = ExpectRoundTrip<TrackSelectionBox>(expected.bytes);
        EXPECT_EQ(box.GetSwitchGroup(), expected.switchGroup);
        EXPECT_EQ(box.GetAttributes(), expected.attributes);
        // The content is the 4-byte switch group plus 4 bytes for each attribute, giving 12 for
        // the first case and 4 for the second.
        EXPECT_EQ(box.GetContentSize(), 4 + 4 * expected.attributes.size());
    }
}

TEST(UserData, TrackSelectionRejectsPartialFields)
{
    // An attribute area of 6 bytes, and a payload too short for the switch group.
    for (const char* hex : {"00000016 7473656c 00000000 00000001 6c616e67 6269", "0000000e 7473656c 00000000 0001"}) {
        EXPECT_QV_ERROR(ReadFromBytes<TrackSelectionBox>(HexBytes(hex)), "Invalid size of TrackSelectionBox");
    }
}

TEST(UserData, DefaultsWriteEmptyMembers)
{
    struct Case {
        const char* name;
        ByteVector written;
        ByteVector expected;
    };
    const Case cases[] = {
        // A default notice is an empty UTF-16 string: its terminator alone.
        {"cprt", WriteToBytes(CopyrightBox()), HexBytes("00000010 63707274 00000000 0000 0000")},
        {"kind", WriteToBytes(KindBox()), HexBytes("0000000e 6b696e64 00000000 00 00")},
        {"tsel", WriteToBytes(TrackSelectionBox()), HexBytes("00000010 7473656c 00000000 00000000")},
        {"udta", WriteToBytes(UserDataBox()), HexBytes("00000008 75647461")},
    };
    for (const Case& expected : cases) {
        // The name shows which box failed, since all cases share one loop.
        SCOPED_TRACE(expected.name);
        EXPECT_EQ(expected.written, expected.expected);
    }
}

const ByteVector kKind = HexBytes("0000000e 6b696e64 00000000 0000");
const ByteVector kFirstSelection = HexBytes("00000010 7473656c 00000000 00000001");
const ByteVector kEnglish = HexBytes("0000000f 63707274 00000000 15c7 00");
const ByteVector kSecondSelection = HexBytes("00000014 7473656c 00000000 00000002 6c616e67");
const ByteVector kName = HexBytes("0000000c 6e616d65 61626300");
const ByteVector kFrench = HexBytes("00000012 63707274 00000000 1a41 61626300");
// The parent is 103 bytes: its 8-byte header and 14 + 16 + 15 + 20 + 12 + 18 for the children in
// this interleaved order.
const ByteVector kMixedUserData =
    Concat({HexBytes("00000067 75647461"), kKind, kFirstSelection, kEnglish, kSecondSelection, kName, kFrench});

TEST(UserData, WritesCopyrightsSelectionAndKindsInFixedOrder)
{
    const UserDataBox box = ReadFromBytes<UserDataBox>(kMixedUserData);
    ASSERT_EQ(box.GetCopyrightBoxes().size(), 2u);
    EXPECT_EQ(LanguageOf(box.GetCopyrightBoxes()[0]), "eng");
    EXPECT_EQ(LanguageOf(box.GetCopyrightBoxes()[1]), "fra");
    ASSERT_TRUE(box.GetTrackSelectionBox().HasValue());
    EXPECT_EQ(box.GetTrackSelectionBox().Value().GetSwitchGroup(), 2u);
    EXPECT_EQ(box.GetKindBoxes().size(), 1u);
    // The 'name' child is kept but not written again.
    ASSERT_EQ(box.GetUnknownBoxes().size(), 1u);
    EXPECT_EQ(WriteToBytes(*box.GetUnknownBoxes()[0]), kName);
    EXPECT_EQ(WriteToBytes(box), Concat({HexBytes("0000004b 75647461"), kEnglish, kFrench, kSecondSelection, kKind}));
}

TEST(UserData, BuiltInMemoryWritesAndReadsBack)
{
    CopyrightBox english;
    english.SetLanguage("eng");
    english.SetNotice(UtfString("(c) us"));
    CopyrightBox german;
    german.SetLanguage("deu");
    german.SetNotice(UtfString(u"\u00a9"));
    KindBox kind;
    kind.SetSchemeURI("urn:mpeg:dash:role:2011");
    kind.SetValue("main");
    TrackSelectionBox selection;
    selection.SetSwitchGroup(65535);
    selection.SetAttributes(std::vector{AttributeType::lang, AttributeType::cdec});

    UserDataBox box;
    box.AddCopyrightBoxes(std::vector{english});
    box.AddCopyrightBoxes(std::vector{german});
    // The second call replaces the first, so only the 65535 selection is written.
    box.SetTrackSelectionBox(TrackSelectionBox());
    box.SetTrackSelectionBox(selection);
    box.AddKindBoxes(std::vector{kind});
    ExpectStableWrite(box);

    const UserDataBox read = ReadFromBytes<UserDataBox>(WriteToBytes(box));
    // The non-ASCII notice comes back through the UTF-16 accessor after the round trip.
    EXPECT_EQ(read.GetCopyrightBoxes()[1].GetNotice().GetWString(), u"\u00a9");
    EXPECT_EQ(read.GetTrackSelectionBox().Value().GetSwitchGroup(), 65535u);
    EXPECT_EQ(read.GetKindBoxes()[0].GetValue().GetString(), "main");
}

class UserDataRejects : public testing::TestWithParam<BytesCase> {};

TEST_P(UserDataRejects, ChildrenThatDoNotAddUp)
{
    EXPECT_QV_ERROR(ReadFromBytes<UserDataBox>(GetParam().bytes), "Unexpected box size for UserDataBox");
}

INSTANTIATE_TEST_SUITE_P(
    UserData, UserDataRejects,
    testing::Values(BytesCase{"PayloadOneByteLonger", Concat({HexBytes("00000017 75647461"), kKind, HexBytes("00")})},
                    BytesCase{"ChildPastParent", HexBytes("00000010 75647461 00000010 6b696e64 00000000")},
                    BytesCase{"ZeroSizeChild", HexBytes("00000010 75647461 00000000 6b696e64")}),
    [](const auto& info) { return info.param.name; });

TEST(UserDataPrint, ShowsEveryChild)
{
    const std::string text = testing_support::PrintedText(ReadFromBytes<UserDataBox>(kMixedUserData));
    for (const char* expected : {"udta", "cprt", "eng", "fra", "abc", "tsel", "lang", "kind"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
    }
}

TEST(ConcurrentUserDataPrint, LeavesTheLoggerUnlocked)
{
    // The mixed box is used so that every kind of child is printed during the lock check.
    testing_support::PrintThenLockElsewhere(ReadFromBytes<UserDataBox>(kMixedUserData));
}

} // namespace
