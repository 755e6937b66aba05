#include <cmaf/box/cenc/sampleencryptionbox.h>
#include <cmaf/box/fields.h>

#include <limits>

namespace cmaf::box::cenc {

using qv::common::util::Hex;
using qv::common::util::Indent;
using qv::common::util::NewLine;
using qv::common::util::Unindent;

SampleEncryptionBox::SampleEncryptionBox() : FullBox(kType, 0, 0) {}

SampleEncryptionBox::SampleEncryptionBox(uint32_t size) : FullBox(kType, size) {}

SampleEncryptionBox::~SampleEncryptionBox() = default;

void SampleEncryptionBox::CheckSubsampleCount(uint64_t count)
{
    if (count > std::numeric_limits<uint16_t>::max()) {
        QV_THROW(-1, "Too many subsamples in a sample of SampleEncryptionBox");
    }
}

CMAF_FIELD_BOX_READ_WRITE(SampleEncryptionBox, FullBox, "Invalid size of SampleEncryptionBox")

// Printed by hand: each sample and subsample with its index.
Logger& SampleEncryptionBox::Print(Logger& logger) const
{
    FullBox::Print(logger);
    logger << "sample count: " << uint64_t{samples_.size()} << NewLine << Indent;
    for (uint64_t index = 0; index < samples_.size(); ++index) {
        const SampleInfo& sample = samples_[index];
        logger << "sample: " << index << NewLine;
        logger << "initialization vector: " << Hex << sample.initializationVector << NewLine;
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
