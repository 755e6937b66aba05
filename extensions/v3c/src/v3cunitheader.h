#pragma once

#include <qv/common/io/bitstream.h>
#include <qv/common/io/readwrite.h>

#include <cstdint>

namespace cmaf::muxer {

enum class V3CUnitType : uint32_t {
    ParameterSet = 0,
    AtlasData = 1,
    OccupancyVideo = 2,
    GeometryVideo = 3,
    AttributeVideo = 4,
    PackedVideo = 5,
    CommonAtlasData = 6,
};

// The four-byte V3C unit header. Reading keeps the fields the unit type
// carries and drops the reserved bits; writing puts zeros there.
class V3CUnitHeader : public qv::common::io::Readable<V3CUnitHeader>,
                                  public qv::common::io::Writable<V3CUnitHeader> {
public:
    static constexpr uint64_t kSize = 4;

    // A V3C parameter set's header, all zero.
    V3CUnitHeader() = default;
    // The header in the four bytes, first byte first.
    explicit V3CUnitHeader(const uint8_t* bytes);
    // The header held in memory order by the value.
    explicit V3CUnitHeader(uint32_t value);

    qv::common::io::InputStream& Read(qv::common::io::InputStream& stream) override;
    qv::common::io::OutputStream& Write(qv::common::io::OutputStream& stream) const override;

    V3CUnitType GetUnitType() const { return unitType_; }
    uint8_t GetV3CParameterSetId() const { return parameterSetId_; }
    uint8_t GetAtlasId() const { return atlasId_; }
    uint8_t GetAttributeIndex() const { return attributeIndex_; }
    uint8_t GetAttributePartitionIndex() const { return attributePartitionIndex_; }
    uint8_t GetMapIndex() const { return mapIndex_; }
    uint8_t GetAuxiliaryVideoFlag() const { return auxiliaryVideoFlag_; }

private:
    // Reads or writes each field with its width, the reserved run last.
    template <class Self, class Stream>
    static void Fields(Self& self, Stream& stream);

    V3CUnitType unitType_ = V3CUnitType::ParameterSet;
    uint8_t parameterSetId_ = 0;
    uint8_t atlasId_ = 0;
    uint8_t attributeIndex_ = 0;
    uint8_t attributePartitionIndex_ = 0;
    uint8_t mapIndex_ = 0;
    uint8_t auxiliaryVideoFlag_ = 0;
};

} // namespace cmaf::muxer
