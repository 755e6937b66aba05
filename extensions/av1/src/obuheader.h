#pragma once

#include "leb128.h"

#include <qv/common/io/bitstream.h>
#include <qv/common/io/readwrite.h>
#include <qv/common/types/buint.h>

#include <cstdint>

namespace cmaf::muxer {

using qv::common::types::BBool;
using qv::common::types::BUint;

// The header of one OBU: type, flags, the optional extension (temporal and
// spatial layer) and the optional LEB128 payload size. Values are taken as
// found; nothing is validated.
class OBUHeader : public qv::common::io::Readable<OBUHeader>, public qv::common::io::Writable<OBUHeader> {
public:
    static constexpr uint8_t kSequenceHeader = 1;
    static constexpr uint8_t kTemporalDelimiter = 2;
    static constexpr uint8_t kFrameHeader = 3;
    static constexpr uint8_t kFrame = 6;

    OBUHeader() = default;
    OBUHeader(const OBUHeader&) = default;
    OBUHeader& operator=(const OBUHeader&) = default;
    virtual ~OBUHeader() = default;

    // The end of the data inside the header raises.
    InputStream& Read(InputStream& stream) override;
    // The header size is not written.
    OutputStream& Write(OutputStream& stream) const override;

    uint8_t GetForbiddenBit() const { return forbiddenBit_; }
    uint8_t GetType() const { return type_; }
    bool HasExtension() const { return extensionFlag_; }
    bool HasSizeField() const { return hasSizeField_; }
    uint64_t GetPayloadSize() const { return size_.GetValue(); }
    uint8_t GetTemporalId() const { return temporalId_; }
    uint8_t GetSpatialId() const { return spatialId_; }
    // The bytes of the header, obu_size included.
    uint32_t GetHeaderSize() const { return headerSize_; }

    void SetType(uint8_t type) { type_ = type; }
    void SetExtension(uint8_t temporalId, uint8_t spatialId)
    {
        extensionFlag_ = true;
        temporalId_ = temporalId;
        spatialId_ = spatialId;
    }
    void SetPayloadSize(uint64_t size)
    {
        hasSizeField_ = true;
        size_ = Leb128(size);
    }

private:
    BUint<1> forbiddenBit_;
    BUint<4> type_;
    BBool extensionFlag_;
    BBool hasSizeField_;
    Leb128 size_;
    BUint<3> temporalId_;
    BUint<2> spatialId_;
    uint32_t headerSize_ = 0;
};

} // namespace cmaf::muxer
