/*
 * Reads, sizes, writes and prints an AVC decoder configuration record. The record holds fixed
 * profile and level bytes, one sequence and one picture parameter set, and, for the profiles in
 * kHighProfiles, an optional tail with chroma format, bit depths and sequence parameter set
 * extensions. Read keeps only the first unit of each parameter-set list and passes each kept unit
 * through one ParameterSetTally, so both lists share its bound. GetContentSize and Write both
 * decide on the tail through WritesHighProfilePart, which keeps the computed size equal to the
 * bytes written. The 2-bit and 3-bit fields are stored with their offsets added and have them
 * taken off again on write.
 */
#include <cmaf/box/avc/avcconfigurationbox.h>
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/parametersetbound.h>

#include <algorithm>
#include <array>
#include <utility>

namespace cmaf::box::avc {

using qv::common::io::Bits;
using qv::common::types::BUint;
using qv::common::util::Hex;
using qv::common::util::Indent;
using qv::common::util::NewLine;
using qv::common::util::Unindent;

namespace {

constexpr const char* kSizeMessage = "Invalid size of AVCConfigurationBox";
// Profile indications whose record may carry the chroma format, bit depth and extension tail.
constexpr std::array<uint8_t, 4> kHighProfiles = {100, 110, 122, 144};
// The bytes written for every record apart from the unit bytes: four profile and level bytes, the
// length-size byte, the SPS count byte, the SPS length, the PPS count byte and the PPS length,
// giving 1+1+1+1+1+1+2+1+2 = 11.
constexpr uint64_t kFixedContentSize = 11;
// The chroma format byte, the two bit-depth bytes and the extension count byte.
constexpr uint64_t kHighProfileFixedSize = 4;
constexpr uint64_t kLengthFieldSize = 2;
constexpr uint64_t kMaxUnitSize = 0xFFFF;
constexpr uint64_t kMaxExtensionUnits = 0xFF;
// The same byte fills each reserved field of 6, 5 or 3 bits written below.
constexpr uint8_t kReservedOnes = 0xFF;

// Reads count length-prefixed units and keeps the first; the count and each
// length are checked against what remains of the box first. Only the kept
// unit is handed out, so only it counts to the parameter-set bound, as soon
// as it is read; none kept is handed out empty, behind its start code.
void ReadParameterSets(fields::FieldReader& reader, uint64_t count, AVCConfigurationBox::NALUnit& kept,
                       ParameterSetTally& tally)
{
    reader.CheckEntries(count, kLengthFieldSize);
    // With no units, kept is left as it was, and its size still goes to the tally, matching the
    // single unit Write emits for each list.
    if (count == 0) {
        tally.Add(kept.size());
    }
    for (uint64_t i = 0; i < count; ++i) {
        // Each unit is read into a fresh vector, and any unit after the first is destroyed at the
        // end of its iteration. Those units cost bytes read but no memory kept.
        AVCConfigurationBox::NALUnit unit;
        reader.Bytes("NAL unit", unit, fields::Count<uint16_t>);
        if (i == 0) {
            kept = std::move(unit);
            tally.Add(kept.size());
        }
    }
}

// The length is a 2-byte field, so a unit of 70000 bytes throws before anything is written for it
// rather than having its length truncated.
void WriteUnit(OutputStream& stream, const AVCConfigurationBox::NALUnit& unit)
{
    if (unit.size() > kMaxUnitSize) {
        QV_THROW(-1, "NAL unit longer than 65535 bytes");
    }
    stream << static_cast<uint16_t>(unit.size());
    if (!unit.empty()) {
        stream.WriteBytes(unit.data(), unit.size());
    }
}

// Prints one hex byte per line under the label. Unindent returns later lines to the caller's
// level.
void PrintUnit(Logger& logger, const char* label, const AVCConfigurationBox::NALUnit& unit)
{
    logger << label << ":" << NewLine << Indent;
    for (const uint8_t byte : unit) {
        logger << Hex << byte << NewLine;
    }
    logger << Unindent;
}

} // namespace

AVCConfigurationBox::AVCConfigurationBox() : Box(kType) {}

AVCConfigurationBox::AVCConfigurationBox(uint32_t size) : Box(kType, size) {}

// Copies the record, then resets the source's record to a default Record and its tail flag to
// false.
AVCConfigurationBox::AVCConfigurationBox(AVCConfigurationBox&& other) noexcept
    : Box(std::move(other)),
      record_(other.record_),
      highProfilePart_(std::exchange(other.highProfilePart_, false)),
      sps_(std::move(other.sps_)),
      pps_(std::move(other.pps_)),
      spsExt_(std::move(other.spsExt_))
{
    other.record_ = Record{};
}

// Unlike the move constructor, this leaves the source's record and tail flag as they were.
AVCConfigurationBox& AVCConfigurationBox::operator=(AVCConfigurationBox&& other)
{
    Box::operator=(std::move(other));
    record_ = other.record_;
    highProfilePart_ = other.highProfilePart_;
    sps_ = std::move(other.sps_);
    pps_ = std::move(other.pps_);
    spsExt_ = std::move(other.spsExt_);
    return *this;
}

AVCConfigurationBox::~AVCConfigurationBox() = default;

// Searches the four listed profiles linearly, so 100 gives true and 77 gives false.
bool AVCConfigurationBox::IsHighProfile() const
{
    return std::find(kHighProfiles.begin(), kHighProfiles.end(), record_.avcProfileIndication) != kHighProfiles.end();
}

// The writer's condition; the reader reads the part whenever bytes remain.
bool AVCConfigurationBox::WritesHighProfilePart() const
{
    // A high profile writes the tail only if one was read or extensions are held. With profile
    // 100, no tail read and no extensions, none is written, so a record read without the tail is
    // written back without one.
    return IsHighProfile() && (highProfilePart_ || !spsExt_.empty());
}

// Parameter sets after the first are read and dropped; bytes after the last
// field the record defines are skipped with the rest of the box.
InputStream& AVCConfigurationBox::Read(InputStream& stream)
{
    Box::Read(stream);
    fields::FieldReader reader(stream, *this, kSizeMessage);
    reader("configurationVersion", record_.configurationVersion);
    reader("AVCProfileIndication", record_.avcProfileIndication);
    reader("profile_compatibility", record_.profileCompatibility);
    reader("AVCLevelIndication", record_.avcLevelIndication);
    BUint<6> reserved6;
    BUint<2> lengthSizeMinusOne;
    reader("reserved", reserved6);
    reader("lengthSizeMinusOne", lengthSizeMinusOne);
    // Stored as the field plus one, so the two bits 3 are held as 4. Write subtracts the one
    // again.
    record_.lengthSizeMinusOne.value = static_cast<uint8_t>(lengthSizeMinusOne + 1);
    BUint<3> reserved3;
    BUint<5> spsCount;
    reader("reserved", reserved3);
    reader("numOfSequenceParameterSets", spsCount);
    // One tally serves both lists, so SPS and PPS bytes count to the same bound.
    ParameterSetTally tally(kType);
    ReadParameterSets(reader, spsCount, sps_, tally);
    uint8_t ppsCount = 0;
    reader("numOfPictureParameterSets", ppsCount);
    ReadParameterSets(reader, ppsCount, pps_, tally);
    // Even for a high profile the tail is read only while bytes remain in the box. Reading it sets
    // highProfilePart_, which tells Write to reproduce it.
    if (IsHighProfile() && !reader.GetStream().IsEnd()) {
        ReadHighProfilePart(reader);
    }
    reader.Finish();
    return stream;
}

void AVCConfigurationBox::ReadHighProfilePart(fields::FieldReader& reader)
{
    BUint<6> reserved6;
    BUint<5> reserved5;
    BUint<3> bitDepth;
    reader("reserved", reserved6);
    reader("chroma_format", record_.chromaFormat);
    reader("reserved", reserved5);
    reader("bit_depth_luma_minus8", bitDepth);
    // Stored as the field plus 8, so 0 is held as 8. Write subtracts the 8 again.
    record_.bitDepthLumaMinus8.value = static_cast<uint8_t>(bitDepth + 8);
    reader("reserved", reserved5);
    reader("bit_depth_chroma_minus8", bitDepth);
    record_.bitDepthChromaMinus8.value = static_cast<uint8_t>(bitDepth + 8);
    highProfilePart_ = true;
    uint8_t count = 0;
    reader("numOfSequenceParameterSetExt", count);
    // Unlike the SPS and PPS lists, every extension is kept, and none is added to the tally.
    reader.CheckEntries(count, kLengthFieldSize);
    for (uint8_t i = 0; i < count; ++i) {
        // Append adds a new element to spsExt_ and returns it for Bytes to fill.
        reader.Bytes("sequenceParameterSetExtNALUnit", ReadBudget::Append(spsExt_), fields::Count<uint16_t>);
    }
}

uint64_t AVCConfigurationBox::GetContentSize() const
{
    // A 20-byte SPS and a 4-byte PPS give 11+20+4 = 35. When the tail is written, 4 more bytes are
    // added, plus 2 and the unit size for each extension.
    uint64_t size = kFixedContentSize + sps_.size() + pps_.size();
    if (WritesHighProfilePart()) {
        size += kHighProfileFixedSize;
        for (const NALUnit& unit : spsExt_) {
            size += kLengthFieldSize + unit.size();
        }
    }
    return size;
}

OutputStream& AVCConfigurationBox::Write(OutputStream& stream) const
{
    Box::Write(stream);
    stream << record_.configurationVersion << record_.avcProfileIndication << record_.profileCompatibility
           << record_.avcLevelIndication;
    // Takes the added one off again, so a held 4 goes out as 3.
    stream << Bits<6> << kReservedOnes << Bits<2> << static_cast<uint8_t>(record_.lengthSizeMinusOne - 1);
    // The SPS count is always written as 1, because only one set is held. An empty sps_ still goes
    // out as a zero-length unit.
    stream << Bits<3> << kReservedOnes << Bits<5> << uint8_t{1};
    WriteUnit(stream, sps_);
    // The PPS count is likewise always 1.
    stream << uint8_t{1};
    WriteUnit(stream, pps_);
    if (WritesHighProfilePart()) {
        WriteHighProfilePart(stream);
    }
    return stream;
}

void AVCConfigurationBox::WriteHighProfilePart(OutputStream& stream) const
{
    // The extension count goes out in one byte, so 256 extensions throw before any tail byte is
    // written.
    if (spsExt_.size() > kMaxExtensionUnits) {
        QV_THROW(-1, "More than 255 sequence parameter set extensions");
    }
    stream << Bits<6> << kReservedOnes << Bits<2> << uint8_t{record_.chromaFormat};
    stream << Bits<5> << kReservedOnes << Bits<3> << static_cast<uint8_t>(record_.bitDepthLumaMinus8 - 8);
    stream << Bits<5> << kReservedOnes << Bits<3> << static_cast<uint8_t>(record_.bitDepthChromaMinus8 - 8);
    stream << static_cast<uint8_t>(spsExt_.size());
    for (const NALUnit& unit : spsExt_) {
        WriteUnit(stream, unit);
    }
}

Logger& AVCConfigurationBox::Print(Logger& logger) const
{
    Box::Print(logger);
    logger << "configurationVersion: " << Hex << record_.configurationVersion << NewLine;
    logger << "AVCProfileIndication: " << Hex << record_.avcProfileIndication << NewLine;
    logger << "profile_compatibility: " << Hex << record_.profileCompatibility << NewLine;
    logger << "AVCLevelIndication: " << Hex << record_.avcLevelIndication << NewLine;
    logger << "lengthSizeMinusOne: " << Hex << uint8_t{record_.lengthSizeMinusOne} << NewLine;
    PrintUnit(logger, "sequenceParameterSetNALUnit", sps_);
    PrintUnit(logger, "pictureParameterSetNALUnit", pps_);
    // The tail lines are printed only when Write would emit the tail.
    if (!WritesHighProfilePart()) {
        return logger;
    }
    logger << "chroma_format: " << Hex << uint8_t{record_.chromaFormat} << NewLine;
    logger << "bit_depth_luma_minus8: " << Hex << uint8_t{record_.bitDepthLumaMinus8} << NewLine;
    logger << "bit_depth_chroma_minus8: " << Hex << uint8_t{record_.bitDepthChromaMinus8} << NewLine;
    logger << "sequenceParameterSetExtNALUnits:" << NewLine << Indent;
    // Each extension is printed on one line, its index followed by space-separated hex bytes,
    // unlike the one-byte-per-line layout of PrintUnit.
    for (uint64_t index = 0; index < spsExt_.size(); ++index) {
        logger << index << ":";
        for (const uint8_t byte : spsExt_[index]) {
            logger << " " << Hex << byte;
        }
        logger << NewLine;
    }
    return logger << Unindent;
}

} // namespace cmaf::box::avc
