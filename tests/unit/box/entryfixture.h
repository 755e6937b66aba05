#pragma once

#include "../../support/boxtest.h"

#include <cmaf/box/isobmff/protectionschemeinformationbox.h>
#include <cmaf/box/isobmff/sample/sampleentry.h>
#include <cmaf/common/types.h>
#include <cmaf/muxer/detail/extensionmanager.h>
#include <qv/common/io/bytearraystream.h>

#include <cstdint>
#include <memory>
#include <string_view>

// Byte builders for the sample entry tests.
namespace entry_fixture {

using testing_support::ByteVector;
using testing_support::Concat;

inline ByteVector BigEndian(uint64_t value, int bytes)
{
    ByteVector out;
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
    return out;
}

// A box with a 32-bit size: header, then the payload.
inline ByteVector MakeBox(std::string_view type, const ByteVector& payload)
{
    ByteVector box = BigEndian(8 + payload.size(), 4);
    box.insert(box.end(), type.begin(), type.end());
    box.insert(box.end(), payload.begin(), payload.end());
    return box;
}

// The 32-byte compressorname field.
inline ByteVector NameField(std::string_view name)
{
    ByteVector field(name.begin(), name.end());
    field.resize(32, 0);
    return field;
}

// The 78 bytes of a visual entry: data reference index 1, resolutions 72 dpi.
inline ByteVector VisualFields(uint16_t width, uint16_t height, std::string_view name)
{
    return Concat({testing_support::HexBytes("000000000000 0001 0000 0000 000000000000000000000000"),
                   BigEndian(width, 2), BigEndian(height, 2),
                   testing_support::HexBytes("00480000 00480000 00000000 0001"), NameField(name),
                   testing_support::HexBytes("0018 ffff")});
}

// The 78 bytes of a new visual entry: no resolutions, the codec's name.
inline ByteVector NewVisualFields(std::string_view name)
{
    return Concat({testing_support::HexBytes("000000000000 0001 0000 0000 000000000000000000000000 0000 0000 00000000 "
                                             "00000000 00000000 0001"),
                   NameField(name), testing_support::HexBytes("0018 ffff")});
}

// The 28 bytes of an audio entry: data reference index 1.
inline ByteVector AudioFields(uint16_t channels, uint16_t sampleSize, uint16_t rate)
{
    return Concat({testing_support::HexBytes("000000000000 0001 00000000 00000000"), BigEndian(channels, 2),
                   BigEndian(sampleSize, 2), testing_support::HexBytes("0000 0000"), BigEndian(rate, 2),
                   testing_support::HexBytes("0000")});
}

// A 'btrt' holding 1, 2 and 3, and an 'm4ds' of three bytes.
inline const ByteVector kBtrt = MakeBox("btrt", testing_support::HexBytes("00000001 00000002 00000003"));
inline const ByteVector kM4ds = MakeBox("m4ds", testing_support::HexBytes("0e 01 02"));

// Bytes that read and write back as other bytes.
struct RewriteCase {
    const char* name;
    ByteVector read;
    ByteVector written;
};

// The box read from the case's bytes writes its written bytes and reports
// their size.
template <class Box>
void ExpectRewrite(const RewriteCase& rewrite)
{
    const Box box = testing_support::ReadFromBytes<Box>(rewrite.read);
    EXPECT_EQ(testing_support::WriteToBytes(box), rewrite.written);
    EXPECT_EQ(box.GetSize(), rewrite.written.size());
}

// An entry's children in the order read and in the order it writes them.
struct ChildOrderCase {
    const char* name;
    ByteVector readChildren;
    ByteVector writtenChildren;
};

// Bytes a reader rejects.
struct BrokenCase {
    const char* name;
    ByteVector bytes;
};

// A 'sinf' naming the format; 48 bytes.
inline cmaf::box::isobmff::ProtectionSchemeInformationBox MakeSinf(const char (&format)[5])
{
    cmaf::box::isobmff::ProtectionSchemeInformationBox sinf;
    sinf.GetOriginalFormatBox().SetDataFormat(cmaf::common::Fourcc(format));
    sinf.GetSchemeTypeBox().SetSchemeType(cmaf::common::Fourcc("cenc"));
    sinf.GetSchemeTypeBox().SetSchemeVersion(0x10000);
    return sinf;
}

// Reads one entry as the sample description does: created by the registry
// from its type, then read through a window of its declared size.
inline std::unique_ptr<cmaf::box::isobmff::SampleEntry> ReadEntry(const ByteVector& bytes)
{
    using namespace cmaf::box::isobmff;
    qv::common::io::ByteArrayInputStream stream(bytes.data(), bytes.size());
    const BoxHeader header = ReadBoxHeader(stream);
    std::unique_ptr<SampleEntry> entry =
        cmaf::muxer::ExtensionManager::GetInstance()->CreateSampleEntryFromType(static_cast<uint32_t>(header.type),
                                                                                header.size);
    if (!entry) {
        ADD_FAILURE() << "no entry for the type";
        return nullptr;
    }
    ReadBoxBody(*entry, stream, header);
    EXPECT_EQ(stream.GetPosition(), bytes.size());
    return entry;
}

} // namespace entry_fixture
