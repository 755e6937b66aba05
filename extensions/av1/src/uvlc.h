#pragma once

#include <cmaf/common/bitreader.h>
#include <qv/common/io/bitstream.h>
#include <qv/common/io/readwrite.h>

#include <cstdint>

namespace cmaf::muxer {

using qv::common::io::InputStream;

// The AV1 variable-length code uvlc(): leading zero bits, a 1, then as many
// bits as there were zeros. 32 or more zeros stand for 0xFFFFFFFF.
class Uvlc : public qv::common::io::Readable<Uvlc> {
public:
    Uvlc() = default;
    Uvlc(const Uvlc&) = default;
    Uvlc& operator=(const Uvlc&) = default;
    virtual ~Uvlc() = default;

    // The end of the data, also while counting zeros, raises.
    InputStream& Read(InputStream& stream) override;
    void Read(cmaf::common::BitReader& reader);

    uint32_t GetValue() const { return value_; }

private:
    uint32_t value_ = 0;
};

} // namespace cmaf::muxer
