/*
 * Tests for UtfString and its Utf8String subtype, covering how they read, write, size, assign,
 * move and print text. The read test runs a table of byte inputs through operator>>. For each case
 * it checks both getters, the reported size and how far the stream moved. The write test runs a
 * table of values through the Written helper and compares the bytes and GetSize. Other tests check
 * that a cut UTF-16 unit raises a QvException and keeps the old value, that UTF-16 round-trips
 * byte for byte, and that a moved-from object behaves as empty UTF-16.
 */
#include <cmaf/box/isobmff/utfstring.h>
#include <qv/common/io/bytearraystream.h>

#include <gtest/gtest.h>

#include "../../support/printcapture.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using cmaf::box::isobmff::Utf8String;
using cmaf::box::isobmff::UtfString;
using qv::common::exceptions::QvException;
using qv::common::io::ByteArrayInputStream;
using qv::common::io::ByteArrayOutputStream;

// Streams the value into a new ByteArrayOutputStream that starts with zero capacity, then copies
// the collected bytes into a vector so tests can compare them directly.
std::vector<uint8_t> Written(const UtfString& text)
{
    ByteArrayOutputStream out(0);
    out << text;
    return {out.GetData().begin(), out.GetData().end()};
}

// One read scenario. The unused form's expected text stays empty. size and consumed differ when
// the input ends before a terminator: "ab" with no zero reports size 3 (two bytes plus a
// terminator) but moves the stream only 2 bytes.
struct ReadCase {
    const char* name;
    std::vector<uint8_t> bytes;
    bool utf8Only;
    std::string text8;
    std::u16string text16;
    uint64_t size;
    uint64_t consumed;
};

// In "utf8" reading stops at the first zero, so the trailing 0x7A is never consumed (4 of 5
// bytes). Two zero bytes read as an empty UTF-8 string and consume one byte. Through Utf8String
// the FE FF mark is plain text that ends at the following 0x00, so size is 3. "utf16 cut by the
// end" reports 6: mark 2, one unit 2, terminator 2.
const ReadCase kReads[] = {
    {"utf8", {0x61, 0x62, 0x63, 0x00, 0x7A}, false, "abc", u"", 4, 4},
    {"empty utf8", {0x00}, false, "", u"", 1, 1},
    {"two bytes", {0x61, 0x62, 0x00, 0x63}, false, "ab", u"", 3, 3},
    {"utf16 big-endian", {0xFE, 0xFF, 0x00, 0x41, 0x00, 0x42, 0x00, 0x00}, false, "", u"AB", 8, 8},
    {"utf16 little-endian", {0xFF, 0xFE, 0x41, 0x00, 0x00, 0x00}, false, "", u"A", 6, 6},
    {"empty utf16 reads as utf8", {0x00, 0x00}, false, "", u"", 1, 1},
    {"mark as utf8 bytes", {0xFE, 0xFF, 0x00, 0x41, 0x00, 0x42, 0x00, 0x00}, true, "\xFE\xFF", u"", 3, 3},
    {"utf8 cut by the end", {0x61, 0x62}, false, "ab", u"", 3, 2},
    {"utf16 cut by the end", {0xFE, 0xFF, 0x00, 0x41}, false, "", u"A", 6, 4},
    {"mark alone", {0xFE, 0xFF}, false, "", u"", 2, 2},
    {"utf8 only cut by the end", {0x61}, true, "a", u"", 2, 1},
};

TEST(UtfString, ReadsEachStoredForm)
{
    for (const ReadCase& c : kReads) {
        ByteArrayInputStream in(c.bytes.data(), c.bytes.size());
        // Both types are reached through a UtfString reference, yet the table expects Utf8String
        // to read the mark differently.
        std::unique_ptr<UtfString> text = c.utf8Only ? std::make_unique<Utf8String>() : std::make_unique<UtfString>();
        in >> *text;
        EXPECT_EQ(text->GetString(), c.text8) << c.name;
        EXPECT_EQ(text->GetWString(), c.text16) << c.name;
        EXPECT_EQ(text->GetSize(), c.size) << c.name;
        // The stream position checks the bytes consumed, which falls below GetSize in the
        // cut-by-the-end cases.
        EXPECT_EQ(in.GetPosition(), c.consumed) << c.name;
    }
}

TEST(UtfString, LengthCountsUnitsOfTheForm)
{
    // The length counts units of the held form, not bytes: UTF-16 "abc" takes six bytes on the
    // wire but still gives 3.
    EXPECT_EQ(UtfString("abc").GetLength(), 3U);
    EXPECT_EQ(UtfString(u"abc").GetLength(), 3U);
    EXPECT_EQ(UtfString().GetLength(), 0U);
}

TEST(UtfString, CutUtf16UnitRaisesAndLeavesTheString)
{
    // The input holds the mark, one whole unit (00 41) and a lone 00 that is only half of the next
    // unit.
    const std::vector<uint8_t> bytes = {0xFE, 0xFF, 0x00, 0x41, 0x00};
    ByteArrayInputStream in(bytes.data(), bytes.size());
    UtfString text("kept");
    try {
        in >> text;
        ADD_FAILURE() << "a cut unit was read";
    } catch (const QvException& error) {
        EXPECT_EQ(error.code, 1);
        EXPECT_STREQ(error.message, "Read error");
    }
    // The earlier value survives the failed read, so the result must be stored only after a
    // complete read.
    EXPECT_EQ(text.GetString(), "kept");
}

struct WriteCase {
    const char* name;
    UtfString text;
    std::vector<uint8_t> bytes;
};

TEST(UtfString, WritesEachForm)
{
    // A UTF-16 value written with no text gets no mark, only the two-byte terminator, and a
    // default UtfString writes the same way. A default Utf8String writes a single zero.
    const WriteCase cases[] = {
        {"utf8", UtfString("abc"), {0x61, 0x62, 0x63, 0x00}},
        {"empty utf8", UtfString(""), {0x00}},
        {"utf16", UtfString(u"AB"), {0xFE, 0xFF, 0x00, 0x41, 0x00, 0x42, 0x00, 0x00}},
        {"empty utf16", UtfString(u""), {0x00, 0x00}},
        {"default", UtfString(), {0x00, 0x00}},
        {"default utf8 only", Utf8String(), {0x00}},
    };
    for (const WriteCase& c : cases) {
        EXPECT_EQ(Written(c.text), c.bytes) << c.name;
        // GetSize must equal the written byte count in every case, including the empty forms.
        EXPECT_EQ(c.text.GetSize(), c.bytes.size()) << c.name;
    }
}

TEST(UtfString, Utf16RoundTripsByteForByte)
{
    const std::vector<uint8_t> bytes = {0xFE, 0xFF, 0x00, 0x41, 0x00, 0x42, 0x00, 0x00};
    ByteArrayInputStream in(bytes.data(), bytes.size());
    UtfString text;
    in >> text;
    // The read keeps the marked big-endian form, so writing it back reproduces all 8 bytes.
    EXPECT_EQ(Written(text), bytes);
}

TEST(UtfString, AssignmentSelectsTheFormAndClearsTheOther)
{
    UtfString text;
    text = "name";
    // Assigning a wide literal switches to UTF-16 and empties the narrow text that "name" had set.
    text = u"ab";
    EXPECT_EQ(text.GetString(), "");
    EXPECT_EQ(text.GetWString(), u"ab");
    text = std::string("back");
    EXPECT_EQ(text.GetString(), "back");
    EXPECT_EQ(text.GetWString(), u"");
}

TEST(UtfString, MovedFromIsEmptyUtf16)
{
    UtfString source("abc");
    const UtfString moved(std::move(source));
    EXPECT_EQ(moved.GetString(), "abc");
    // The moved-from source writes 00 00, the same bytes as a default UtfString.
    EXPECT_EQ(Written(source), (std::vector<uint8_t>{0x00, 0x00}));

    Utf8String source8("xyz");
    const Utf8String moved8(std::move(source8));
    EXPECT_EQ(moved8.GetString(), "xyz");
    // The moved-from Utf8String reports 2, the size of empty UTF-16, whereas a default Utf8String
    // writes one byte.
    EXPECT_EQ(source8.GetSize(), 2U);
}

TEST(UtfString, PrintsUtf8TextOnly)
{
    EXPECT_EQ(testing_support::PrintedText(UtfString("hdlr name")), "hdlr name");
    // Only the UTF-8 text is printed, so a value held as UTF-16 prints nothing.
    EXPECT_EQ(testing_support::PrintedText(UtfString(u"wide")), "");
}

} // namespace
