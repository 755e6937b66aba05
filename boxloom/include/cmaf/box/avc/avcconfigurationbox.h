#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/export.h>
#include <qv/common/types/buint.h>

#include <cstdint>
#include <tuple>
#include <vector>

namespace cmaf::box::avc {

using isobmff::BoxType;
using isobmff::InputStream;
using isobmff::Logger;
using isobmff::OutputStream;

// 'avcC': the AVC decoder configuration record, keeping one sequence and one
// picture parameter set. For the high profiles (100, 110, 122, 144) the
// chroma format, bit depths and extension count follow when read or set. After reading, the length size and the two bit depths
// hold the real numbers (wire value plus one, plus eight); the setters keep
// the field widths and the writer takes the held value back to the wire form.
class BOXLOOM_API AVCConfigurationBox : public isobmff::Box {
public:
    static constexpr BoxType kType = BoxType::avcC;

    using NALUnit = std::vector<uint8_t>;

    AVCConfigurationBox();
    explicit AVCConfigurationBox(uint32_t size);
    AVCConfigurationBox(const AVCConfigurationBox&) = default;
    AVCConfigurationBox(AVCConfigurationBox&& other) noexcept;
    AVCConfigurationBox& operator=(const AVCConfigurationBox&) = default;
    AVCConfigurationBox& operator=(AVCConfigurationBox&& other);

    InputStream& Read(InputStream& stream) override;
    ~AVCConfigurationBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    uint8_t GetConfigurationVersion() const { return record_.configurationVersion; }
    uint8_t& GetConfigurationVersion() { return record_.configurationVersion; }
    uint8_t GetAVCProfileIndication() const { return record_.avcProfileIndication; }
    uint8_t& GetAVCProfileIndication() { return record_.avcProfileIndication; }
    uint8_t GetProfileCompatibility() const { return record_.profileCompatibility; }
    uint8_t& GetProfileCompatibility() { return record_.profileCompatibility; }
    uint8_t GetAVCLevelIndication() const { return record_.avcLevelIndication; }
    uint8_t& GetAVCLevelIndication() { return record_.avcLevelIndication; }
    uint8_t GetLengthSizeMinusOne() const { return record_.lengthSizeMinusOne; }
    uint8_t GetChromaFormat() const { return record_.chromaFormat; }
    uint8_t GetBitDepthLumaMinus8() const { return record_.bitDepthLumaMinus8; }
    uint8_t GetBitDepthChromaMinus8() const { return record_.bitDepthChromaMinus8; }

    std::tuple<const uint8_t*, uint32_t> GetSequenceParameterSetNALUnit() const { return View(sps_); }
    std::tuple<uint8_t*, uint32_t> GetSequenceParameterSetNALUnit() { return View(sps_); }
    std::tuple<const uint8_t*, uint32_t> GetPictureParameterSetNALUnit() const { return View(pps_); }
    std::tuple<uint8_t*, uint32_t> GetPictureParameterSetNALUnit() { return View(pps_); }
    const std::vector<NALUnit>& GetSequenceParameterSetExtNALUnits() const { return spsExt_; }
    std::vector<NALUnit>& GetSequenceParameterSetExtNALUnits() { return spsExt_; }

    void SetConfigurationVersion(uint8_t version) { record_.configurationVersion = version; }
    void SetAVCProfileIndication(uint8_t profile) { record_.avcProfileIndication = profile; }
    void SetProfileCompatibility(uint8_t compatibility) { record_.profileCompatibility = compatibility; }
    void SetAVCLevelIndication(uint8_t level) { record_.avcLevelIndication = level; }
    void SetLengthSizeMinusOne(uint8_t value) { record_.lengthSizeMinusOne = value; }
    // Setting any field of the high-profile part has the part written.
    void SetChromaFormat(uint8_t format)
    {
        record_.chromaFormat = format;
        highProfilePart_ = true;
    }
    void SetBitDepthLumaMinus8(uint8_t value)
    {
        record_.bitDepthLumaMinus8 = value;
        highProfilePart_ = true;
    }
    void SetBitDepthChromaMinus8(uint8_t value)
    {
        record_.bitDepthChromaMinus8 = value;
        highProfilePart_ = true;
    }
    void SetSequenceParameterSetNALUnit(const uint8_t* data, uint32_t size) { sps_.assign(data, data + size); }
    void SetPictureParameterSetNALUnit(const uint8_t* data, uint32_t size) { pps_.assign(data, data + size); }

private:
    // The fixed fields. Moving a box leaves them 0 in the source; moving into
    // a box leaves the source's as they were.
    struct Record {
        uint8_t configurationVersion = 0;
        uint8_t avcProfileIndication = 0;
        uint8_t profileCompatibility = 0;
        uint8_t avcLevelIndication = 0;
        qv::common::types::BUint<2> lengthSizeMinusOne;
        qv::common::types::BUint<2> chromaFormat;
        qv::common::types::BUint<3> bitDepthLumaMinus8;
        qv::common::types::BUint<3> bitDepthChromaMinus8;
    };

    static std::tuple<uint8_t*, uint32_t> View(NALUnit& unit) { return {unit.data(), static_cast<uint32_t>(unit.size())}; }
    static std::tuple<const uint8_t*, uint32_t> View(const NALUnit& unit)
    {
        return {unit.data(), static_cast<uint32_t>(unit.size())};
    }

    bool IsHighProfile() const;
    bool WritesHighProfilePart() const;
    void ReadHighProfilePart(fields::FieldReader& reader);
    void WriteHighProfilePart(OutputStream& stream) const;

    Record record_;
    // Whether the record carries the high-profile part: read with it, or
    // given one of its fields. Records written by some muxers end after the
    // picture parameter sets even for the high profiles.
    bool highProfilePart_ = false;
    NALUnit sps_;
    NALUnit pps_;
    std::vector<NALUnit> spsExt_;
};

} // namespace cmaf::box::avc
