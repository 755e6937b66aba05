#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/export.h>
#include <qv/common/io/bitstream.h>
#include <qv/common/types/buint.h>
#include <qv/common/util/logger.h>
#include <qv/common/util/printable.h>

#include <cstdint>

namespace cmaf::box::isobmff {

// The 32-bit sample flags word of 'trex', 'tfhd' and 'trun', held as its
// sub-fields. The top four bits are reserved: dropped when read, 0 when written.
class BOXLOOM_API SampleFlags : public qv::common::io::Readable<SampleFlags>,
                                public qv::common::io::Writable<SampleFlags>,
                                public qv::common::util::Printable<SampleFlags> {
public:
    SampleFlags() = default;
    explicit SampleFlags(uint32_t word);
    SampleFlags& operator=(uint32_t word);

    uint32_t ToUInt32() const;
    operator uint32_t() const { return ToUInt32(); }

    InputStream& Read(InputStream& stream) override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    static constexpr uint64_t GetSize() { return 4; }

    // The same word as a field list, so a box prints the sub-fields nested
    // under its own label.
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        v("reserved", fields::Reserved(qv::common::types::BUint<4>{}));
        v("is_leading", self.is_leading);
        v("sample_depends_on", self.sample_depends_on);
        v("sample_is_depended_on", self.sample_is_depended_on);
        v("sample_has_redundancy", self.sample_has_redundancy);
        v("sample_padding_value", self.sample_padding_value);
        v("sample_is_non_sync_sample", self.sample_is_non_sync_sample);
        v("sample_degradation_priority", self.sample_degradation_priority);
    }

    qv::common::types::BUint<2> is_leading;
    qv::common::types::BUint<2> sample_depends_on;
    qv::common::types::BUint<2> sample_is_depended_on;
    qv::common::types::BUint<2> sample_has_redundancy;
    qv::common::types::BUint<3> sample_padding_value;
    qv::common::types::BBool sample_is_non_sync_sample;
    uint16_t sample_degradation_priority = 0;
};

} // namespace cmaf::box::isobmff
