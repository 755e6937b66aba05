/*
 * Models the HEVC decoder configuration box as a fixed record of profile, level, chroma, bit-depth
 * and timing fields, followed by a list of NAL unit arrays. RecordFields passes the fixed fields
 * through one visitor in layout order, so reading, writing and printing share a single description
 * of the layout. The reserved bits between fields are given as all-ones constants. ReadArrays and
 * WriteArrays handle the arrays that follow the record. The getters and setters work on record_
 * directly, and a few getters return references so callers can change a field in place.
 */
#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/export.h>
#include <qv/common/types/buint.h>

#include <cstdint>
#include <vector>

namespace cmaf::box::hevc {

using isobmff::BoxType;
using isobmff::InputStream;
using isobmff::Logger;
using isobmff::OutputStream;
using qv::common::types::BUint;

// One array of the record: the NAL units of one type, in stream order.
struct NALUnitArray {
    // A one-bit flag, so only 0 or 1 fits.
    BUint<1> array_completeness;
    // Six bits wide, so types 0 to 63 fit.
    BUint<6> NAL_unit_type;
    // Each inner vector holds the bytes of one NAL unit; the outer vector keeps them in the order
    // they were added or read.
    std::vector<std::vector<uint8_t>> nalUnits;
};

// 'hvcC': the HEVC decoder configuration record.
class BOXLOOM_API HEVCConfigurationBox : public isobmff::Box {
public:
    static constexpr BoxType kType = BoxType::hvcC;

    HEVCConfigurationBox();
    explicit HEVCConfigurationBox(uint32_t size);
    HEVCConfigurationBox(const HEVCConfigurationBox&) = default;
    HEVCConfigurationBox(HEVCConfigurationBox&& other) noexcept;
    HEVCConfigurationBox& operator=(const HEVCConfigurationBox&) = default;
    HEVCConfigurationBox& operator=(HEVCConfigurationBox&& other);

    InputStream& Read(InputStream& stream) override;
    ~HEVCConfigurationBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    uint8_t GetConfigurationVersion() const { return record_.configurationVersion; }
    // The reference overloads let a caller change a value in place without a setter; the same
    // holds for the flags, the level and avgFrameRate below.
    uint8_t& GetConfigurationVersion() { return record_.configurationVersion; }
    uint8_t GetGeneralProfileSpace() const { return record_.generalProfileSpace; }
    uint8_t GetGeneralTierFlag() const { return record_.generalTierFlag; }
    uint8_t GetGeneralProfileIdc() const { return record_.generalProfileIdc; }
    uint32_t GetGeneralProfileCompatibilityFlags() const { return record_.generalProfileCompatibilityFlags; }
    uint32_t& GetGeneralProfileCompatibilityFlags() { return record_.generalProfileCompatibilityFlags; }
    // The stored field is only 48 bits wide and is widened to 64 bits on return, so the top 16
    // bits of the result carry nothing.
    uint64_t GetGeneralConstraintIndicatorFlags() const { return record_.generalConstraintIndicatorFlags; }
    uint8_t GetGeneralLevelIdc() const { return record_.generalLevelIdc; }
    uint8_t& GetGeneralLevelIdc() { return record_.generalLevelIdc; }
    uint16_t GetMinSpatialSegmentationIdc() const { return record_.minSpatialSegmentationIdc; }
    uint8_t GetParallelismType() const { return record_.parallelismType; }
    uint8_t GetChromaFormatIdc() const { return record_.chromaFormatIdc; }
    // The bit depth is this value plus 8; for example, 2 means 10-bit luma samples.
    uint8_t GetBitDepthLumaMinus8() const { return record_.bitDepthLumaMinus8; }
    uint8_t GetBitDepthChromaMinus8() const { return record_.bitDepthChromaMinus8; }
    uint16_t GetAvgFrameRate() const { return record_.avgFrameRate; }
    uint16_t& GetAvgFrameRate() { return record_.avgFrameRate; }
    uint8_t GetConstantFrameRate() const { return record_.constantFrameRate; }
    uint8_t GetNumTemporalLayers() const { return record_.numTemporalLayers; }
    uint8_t GetTemporalIdNested() const { return record_.temporalIdNested; }
    // The length prefix in front of each NAL unit takes this value plus one bytes, so the 2-bit
    // field covers 1 to 4 bytes; 3 means 4-byte lengths.
    uint8_t GetLengthSizeMinusOne() const { return record_.lengthSizeMinusOne; }

    // Each setter stores into a field of the width given in Record, so the value must fit that
    // width; for example, SetGeneralProfileIdc takes 0 to 31 and SetGeneralTierFlag takes 0 or 1.
    void SetConfigurationVersion(uint8_t value) { record_.configurationVersion = value; }
    void SetGeneralProfileSpace(uint8_t value) { record_.generalProfileSpace = value; }
    void SetGeneralTierFlag(uint8_t value) { record_.generalTierFlag = value; }
    void SetGeneralProfileIdc(uint8_t value) { record_.generalProfileIdc = value; }
    void SetGeneralProfileCompatibilityFlags(uint32_t value) { record_.generalProfileCompatibilityFlags = value; }
    // Only values that fit in 48 bits belong here, matching the field's width.
    void SetGeneralConstraintIndicatorFlags(uint64_t value) { record_.generalConstraintIndicatorFlags = value; }
    void SetGeneralLevelIdc(uint8_t value) { record_.generalLevelIdc = value; }
    void SetMinSpatialSegmentationIdc(uint16_t value) { record_.minSpatialSegmentationIdc = value; }
    void SetParallelismType(uint8_t value) { record_.parallelismType = value; }
    void SetChromaFormatIdc(uint8_t value) { record_.chromaFormatIdc = value; }
    void SetBitDepthLumaMinus8(uint8_t value) { record_.bitDepthLumaMinus8 = value; }
    void SetBitDepthChromaMinus8(uint8_t value) { record_.bitDepthChromaMinus8 = value; }
    void SetAvgFrameRate(uint16_t value) { record_.avgFrameRate = value; }
    void SetConstantFrameRate(uint8_t value) { record_.constantFrameRate = value; }
    void SetNumTemporalLayers(uint8_t value) { record_.numTemporalLayers = value; }
    void SetTemporalIdNested(uint8_t value) { record_.temporalIdNested = value; }
    void SetLengthSizeMinusOne(uint8_t value) { record_.lengthSizeMinusOne = value; }

    const std::vector<NALUnitArray>& GetNALUnitArrays() const { return nalUnitArrays_; }
    // The mutable reference lets callers edit, reorder or drop arrays directly, without going
    // through AddNALUnitArray.
    std::vector<NALUnitArray>& GetNALUnitArrays() { return nalUnitArrays_; }
    // Appends the unit to the array of its type, which is added behind the
    // others when there is none yet.
    void AddNALUnitArray(uint8_t type, const uint8_t* data, uint64_t size);
    void SetNALUnitArrays(const NALUnitArray* arrays, uint64_t count);

private:
    // The fixed fields. Moving a box leaves configurationVersion,
    // the compatibility flags, the level and avgFrameRate 0 in the source.
    struct Record {
        // Defaults to 1, so a box built in memory carries configuration version 1 unless it is
        // set.
        uint8_t configurationVersion = 1;
        BUint<2> generalProfileSpace;
        BUint<1> generalTierFlag;
        BUint<5> generalProfileIdc;
        uint32_t generalProfileCompatibilityFlags = 0;
        BUint<48> generalConstraintIndicatorFlags;
        uint8_t generalLevelIdc = 0;
        BUint<12> minSpatialSegmentationIdc;
        BUint<2> parallelismType;
        BUint<2> chromaFormatIdc;
        BUint<3> bitDepthLumaMinus8;
        BUint<3> bitDepthChromaMinus8;
        uint16_t avgFrameRate = 0;
        BUint<2> constantFrameRate;
        BUint<3> numTemporalLayers;
        BUint<1> temporalIdNested;
        BUint<2> lengthSizeMinusOne;
    };

    // The 23 bytes before the arrays.
    template <class Self, class V>
    static void RecordFields(Self& self, V& v)
    {
        // Self is the box for reading and the const box for writing and printing, so one template
        // serves all three; each call's position is the field's position in the byte layout, and
        // reordering these lines changes the format.
        v("configurationVersion", self.record_.configurationVersion);
        v("general_profile_space", self.record_.generalProfileSpace);
        v("general_tier_flag", self.record_.generalTierFlag);
        v("general_profile_idc", self.record_.generalProfileIdc);
        v("general_profile_compatibility_flags", self.record_.generalProfileCompatibilityFlags);
        v("general_constraint_indicator_flags", self.record_.generalConstraintIndicatorFlags);
        v("general_level_idc", self.record_.generalLevelIdc);
        // These 4 reserved bits and the 12-bit min_spatial_segmentation_idc that follows fill
        // exactly two bytes.
        v("reserved", fields::Reserved(BUint<4>(0xF)));
        v("min_spatial_segmentation_idc", self.record_.minSpatialSegmentationIdc);
        // The 6 reserved bits and the 2-bit parallelismType make up one byte.
        v("reserved", fields::Reserved(BUint<6>(0x3F)));
        v("parallelismType", self.record_.parallelismType);
        // Another one-byte pair: 6 reserved bits, then the 2-bit chroma_format_idc.
        v("reserved", fields::Reserved(BUint<6>(0x3F)));
        v("chroma_format_idc", self.record_.chromaFormatIdc);
        // The 5 reserved bits plus the 3-bit luma depth fill one byte; the chroma depth that
        // follows is packed the same way.
        v("reserved", fields::Reserved(BUint<5>(0x1F)));
        v("bit_depth_luma_minus8", self.record_.bitDepthLumaMinus8);
        v("reserved", fields::Reserved(BUint<5>(0x1F)));
        v("bit_depth_chroma_minus8", self.record_.bitDepthChromaMinus8);
        v("avgFrameRate", self.record_.avgFrameRate);
        // These last four fields, of 2, 3, 1 and 2 bits, pack into a single byte.
        v("constantFrameRate", self.record_.constantFrameRate);
        v("numTemporalLayers", self.record_.numTemporalLayers);
        v("temporalIdNested", self.record_.temporalIdNested);
        v("lengthSizeMinusOne", self.record_.lengthSizeMinusOne);
    }

    void ReadArrays(fields::FieldReader& reader);
    void WriteArrays(OutputStream& stream) const;
    void ClearMovedFrom();

    Record record_;
    std::vector<NALUnitArray> nalUnitArrays_;
};

} // namespace cmaf::box::hevc
