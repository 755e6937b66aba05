#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/export.h>
#include <qv/common/io/bitstream.h>
#include <qv/common/types/buint.h>
#include <qv/common/util/logger.h>

#include <cstdint>

namespace cmaf::box::isobmff {

// The 32-bit sample flags word of 'trex', 'tfhd' and 'trun', held whole, so
// that a run's records stay as small as their bytes; its sub-fields are read
// through accessors. The top four bits are reserved: dropped when read, 0
// when written.
class BOXLOOM_API SampleFlags {
public:
    static constexpr uint32_t kDefinedBits = 0x0FFFFFFF;

    constexpr SampleFlags() = default;
    constexpr explicit SampleFlags(uint32_t word) : word_(word & kDefinedBits) {}
    SampleFlags& operator=(uint32_t word)
    {
        word_ = word & kDefinedBits;
        return *this;
    }

    uint32_t ToUInt32() const { return word_; }
    operator uint32_t() const { return word_; }

    uint8_t GetIsLeading() const { return static_cast<uint8_t>(word_ >> 26 & 3); }
    uint8_t GetSampleDependsOn() const { return static_cast<uint8_t>(word_ >> 24 & 3); }
    uint8_t GetSampleIsDependedOn() const { return static_cast<uint8_t>(word_ >> 22 & 3); }
    uint8_t GetSampleHasRedundancy() const { return static_cast<uint8_t>(word_ >> 20 & 3); }
    uint8_t GetSamplePaddingValue() const { return static_cast<uint8_t>(word_ >> 17 & 7); }
    bool IsNonSyncSample() const { return (word_ >> 16 & 1) != 0; }
    uint16_t GetSampleDegradationPriority() const { return static_cast<uint16_t>(word_); }

    static constexpr uint64_t GetSize() { return 4; }

    // The word as a field list, so a box prints the sub-fields nested under
    // its own label.
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        v("reserved", fields::Reserved(qv::common::types::BUint<4>{}));
        v("is_leading", fields::PartOf<uint8_t, 26, 2>(self.word_));
        v("sample_depends_on", fields::PartOf<uint8_t, 24, 2>(self.word_));
        v("sample_is_depended_on", fields::PartOf<uint8_t, 22, 2>(self.word_));
        v("sample_has_redundancy", fields::PartOf<uint8_t, 20, 2>(self.word_));
        v("sample_padding_value", fields::PartOf<uint8_t, 17, 3>(self.word_));
        v("sample_is_non_sync_sample", fields::PartOf<bool, 16, 1>(self.word_));
        v("sample_degradation_priority", fields::PartOf<uint16_t, 0, 16>(self.word_));
    }

private:
    uint32_t word_ = 0;
};

// The word on its own, outside a box: four bytes, and its sub-fields when
// printed. A read at the end of the stream leaves the flags as they were.
BOXLOOM_API qv::common::io::InputStream& operator>>(qv::common::io::InputStream& stream, SampleFlags& flags);
BOXLOOM_API qv::common::io::OutputStream& operator<<(qv::common::io::OutputStream& stream, const SampleFlags& flags);
BOXLOOM_API qv::common::util::Logger& operator<<(qv::common::util::Logger& logger, const SampleFlags& flags);

} // namespace cmaf::box::isobmff
