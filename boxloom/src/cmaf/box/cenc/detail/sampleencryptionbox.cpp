/*
 * Keeps the sample encryption box body as raw bytes until the per-sample IV size is set, then
 * parses those bytes into samples. While the box is unparsed, the size and the write pass the
 * payload through unchanged. Once it is parsed, both are computed from the samples with the same
 * Fields visitor that read them, so size, write and read agree. SetPerSampleIVSize is the call
 * that parses, so it must follow Read before the samples can be used.
 */
#include <cmaf/box/cenc/sampleencryptionbox.h>
#include <cmaf/box/fieldvisitors.h>
#include <qv/common/io/bytearraystream.h>

#include <limits>

namespace cmaf::box::cenc {

using qv::common::util::Hex;
using qv::common::util::Indent;
using qv::common::util::NewLine;
using qv::common::util::Unindent;

namespace {

constexpr const char* kSizeMessage = "Invalid size of SampleEncryptionBox";

} // namespace

SampleEncryptionBox::SampleEncryptionBox() : FullBox(kType, 0, 0) {}

SampleEncryptionBox::SampleEncryptionBox(uint32_t size) : FullBox(kType, size) {}

SampleEncryptionBox::~SampleEncryptionBox() = default;

void SampleEncryptionBox::CheckSubsampleCount(uint64_t count)
{
    // Subsample counts are written as 16-bit fields, so 65536 throws.
    if (count > std::numeric_limits<uint16_t>::max()) {
        QV_THROW(-1, "Too many subsamples in a sample of SampleEncryptionBox");
    }
}

void SampleEncryptionBox::CheckIVSize(uint64_t size, uint8_t ivSize)
{
    // Each IV must be exactly the box's IV size, so an 8-byte IV with size 16 throws.
    if (size != ivSize) {
        QV_THROW(-1, "IV of a sample does not have the IV size of SampleEncryptionBox");
    }
}

void SampleEncryptionBox::SetPerSampleIVSize(uint8_t size)
{
    // For example, 12 throws here before any state changes.
    if (size != 0 && size != 8 && size != 16) {
        QV_THROW(-1, "Unsupported IV size of SampleEncryptionBox");
    }
    // The same size on an already parsed box returns early, so repeated calls do not reparse.
    if (size == perSampleIVSize_ && parsed_) {
        return;
    }
    perSampleIVSize_ = size;
    // Reparses when the box is not yet parsed, or when raw bytes exist to read with the new size.
    // A parsed box with no payload keeps its samples under the new size.
    if (!parsed_ || !payload_.empty()) {
        ParseSamples();
    }
}

void SampleEncryptionBox::ParseSamples()
{
    samples_.clear();
    // Cleared first, so a throw below leaves the box unparsed, and size and write fall back to the
    // raw payload.
    parsed_ = false;
    qv::common::io::ByteArrayInputStream stream(payload_.data(), payload_.size());
    fields::FieldReader reader(stream, *this, kSizeMessage);
    Fields(*this, reader);
    // Bytes left over mean another IV size; writing would lose them.
    if (reader.GetRemaining() != 0) {
        samples_.clear();
        QV_THROW(-1, kSizeMessage);
    }
    parsed_ = true;
}

// The samples cannot be read before the IV size is known: the bytes are kept
// until the box is told it, and the samples read from them once.
InputStream& SampleEncryptionBox::Read(InputStream& stream)
{
    FullBox::Read(stream);
    samples_.clear();
    parsed_ = false;
    fields::FieldReader reader(stream, *this, kSizeMessage);
    reader.Bytes("payload", payload_, fields::ToEnd);
    reader.Finish();
    return stream;
}

uint64_t SampleEncryptionBox::GetContentSize() const
{
    if (!parsed_) {
        return payload_.size();
    }
    fields::FieldSizer sizer;
    Fields(*this, sizer);
    return sizer.GetBytes();
}

OutputStream& SampleEncryptionBox::Write(OutputStream& stream) const
{
    FullBox::Write(stream);
    fields::FieldWriter writer(stream);
    if (parsed_) {
        Fields(*this, writer);
    } else {
        writer.Bytes("payload", payload_, fields::ToEnd);
    }
    return stream;
}

// Printed by hand: each sample and subsample with its index.
Logger& SampleEncryptionBox::Print(Logger& logger) const
{
    FullBox::Print(logger);
    // Samples and their subsamples are indented one level below this count.
    logger << "sample count: " << uint64_t{samples_.size()} << NewLine << Indent;
    for (uint64_t index = 0; index < samples_.size(); ++index) {
        const SampleInfo& sample = samples_[index];
        logger << "sample: " << index << NewLine;
        logger << "initialization vector: ";
        for (const uint8_t byte : sample.initializationVector) {
            logger << Hex << byte;
        }
        logger << NewLine;
        if (!UsesSubSampleEncryption()) {
            continue;
        }
        logger << Indent;
        for (uint64_t subIndex = 0; subIndex < sample.subsamples.size(); ++subIndex) {
            logger << "subsample: " << subIndex << NewLine;
            logger << "bytes of clear data: " << sample.subsamples[subIndex].bytesOfClearData << NewLine;
            logger << "bytes of protected data: " << sample.subsamples[subIndex].bytesOfProtectedData << NewLine;
        }
        logger << Unindent;
    }
    return logger << Unindent;
}

} // namespace cmaf::box::cenc
