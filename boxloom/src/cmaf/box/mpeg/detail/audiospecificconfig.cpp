/*
 * Reads and writes the short form of an MPEG-4 audio specific config as a descriptor body. The
 * form is a 5-bit object type, a 4-bit sampling frequency index, a 4-bit channel configuration and
 * three one-bit flags, 16 bits in all. Print shows only the first three values. Any bytes past
 * this form are skipped by the base descriptor's window.
 */
#include <cmaf/box/mpeg/audiospecificconfig.h>

namespace cmaf::box::mpeg {

using qv::common::io::Bits;
using qv::common::util::NewLine;

AudioSpecificConfig::AudioSpecificConfig() : DecoderSpecificInfo(DescriptorTag::DecoderSpecificInfo) {}

AudioSpecificConfig::~AudioSpecificConfig() = default;

// Bytes after the two this form knows (extension signalling) are skipped.
void AudioSpecificConfig::ReadContent(BoundedInputStream& window)
{
    // Throws unless the window holds at least kContentSize bytes, so the bit reads below cannot
    // run past it.
    RequireContent(window, kContentSize);
    // Each Bits<N> sets the width of the next field: 5 + 4 + 4 = 13 bits.
    window >> Bits<5> >> audioObjectType_ >> Bits<4> >> samplingFrequencyIndex_ >> Bits<4> >> channelConfiguration_;
    // The three flags fill the last three bits of the second byte.
    window >> frameLengthFlag_ >> dependsOnCoreCoder_ >> extensionFlag_;
}

void AudioSpecificConfig::WriteContent(OutputStream& stream) const
{
    // Written in the same order and widths as ReadContent, so a read followed by a write
    // reproduces these two bytes.
    stream << Bits<5> << audioObjectType_ << Bits<4> << samplingFrequencyIndex_ << Bits<4> << channelConfiguration_;
    stream << frameLengthFlag_ << dependsOnCoreCoder_ << extensionFlag_;
}

Logger& AudioSpecificConfig::Print(Logger& logger) const
{
    logger << "audioObjectType: " << static_cast<uint32_t>(audioObjectType_) << NewLine;
    logger << "samplingFrequencyIndex: " << uint32_t{samplingFrequencyIndex_} << NewLine;
    return logger << "channelConfiguration: " << static_cast<uint32_t>(channelConfiguration_) << NewLine;
}

} // namespace cmaf::box::mpeg
