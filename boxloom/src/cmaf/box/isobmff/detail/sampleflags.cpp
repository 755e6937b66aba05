#include <cmaf/box/isobmff/sampleflags.h>

namespace cmaf::box::isobmff {

using qv::common::util::NewLine;

SampleFlags::SampleFlags(uint32_t word)
{
    *this = word;
}

SampleFlags& SampleFlags::operator=(uint32_t word)
{
    is_leading = word >> 26;
    sample_depends_on = word >> 24;
    sample_is_depended_on = word >> 22;
    sample_has_redundancy = word >> 20;
    sample_padding_value = word >> 17;
    sample_is_non_sync_sample = (word >> 16 & 1) != 0;
    sample_degradation_priority = static_cast<uint16_t>(word);
    return *this;
}

// Each sub-field is masked to its width: a bit field built from a wider value
// must not spill into its neighbours.
uint32_t SampleFlags::ToUInt32() const
{
    return (uint32_t{is_leading} & 3) << 26 | (uint32_t{sample_depends_on} & 3) << 24 |
           (uint32_t{sample_is_depended_on} & 3) << 22 | (uint32_t{sample_has_redundancy} & 3) << 20 |
           (uint32_t{sample_padding_value} & 7) << 17 | uint32_t{sample_is_non_sync_sample ? 1u : 0u} << 16 |
           sample_degradation_priority;
}

InputStream& SampleFlags::Read(InputStream& stream)
{
    uint32_t word = ToUInt32();
    stream >> word;
    *this = word;
    return stream;
}

OutputStream& SampleFlags::Write(OutputStream& stream) const
{
    return stream << ToUInt32();
}

Logger& SampleFlags::Print(Logger& logger) const
{
    logger << "is_leading: " << is_leading << NewLine;
    logger << "sample_depends_on: " << sample_depends_on << NewLine;
    logger << "sample_is_depended_on: " << sample_is_depended_on << NewLine;
    logger << "sample_has_redundancy: " << sample_has_redundancy << NewLine;
    logger << "sample_padding_value: " << sample_padding_value << NewLine;
    logger << "sample_is_non_sync_sample: " << sample_is_non_sync_sample << NewLine;
    return logger << "sample_degradation_priority: " << sample_degradation_priority;
}

} // namespace cmaf::box::isobmff
