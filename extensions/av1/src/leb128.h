#pragma once

#include <cmaf/common/bitreader.h>
#include <qv/common/io/bitstream.h>
#include <qv/common/io/readwrite.h>

#include <cstdint>

namespace cmaf::muxer {

using qv::common::io::InputStream;
using qv::common::io::OutputStream;

// An unsigned LEB128 number: groups of 7 bits, least significant first, each
// byte but the last with its top bit set. Reading stops after 8 bytes.
class Leb128 : public qv::common::io::Readable<Leb128>, public qv::common::io::Writable<Leb128> {
public:
    static constexpr uint32_t kMaxBytes = 8;

    Leb128() = default;
    explicit Leb128(uint64_t value) : value_(value) {}
    Leb128(const Leb128&) = default;
    Leb128& operator=(const Leb128&) = default;
    virtual ~Leb128() = default;

    // The end of the data before the last byte raises.
    InputStream& Read(InputStream& stream) override;
    void Read(cmaf::common::BitReader& reader);
    // As few bytes as the value needs, at least one.
    OutputStream& Write(OutputStream& stream) const override;

    uint64_t GetValue() const { return value_; }
    // The bytes the last read took.
    uint32_t GetByteCount() const { return byteCount_; }

private:
    uint32_t byteCount_ = 0;
    uint64_t value_ = 0;
};

} // namespace cmaf::muxer
