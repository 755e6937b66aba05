/*
 * Declares the 'av1C' box, which holds the AV1 configuration record as fixed-width bit fields
 * followed by the raw configOBUs bytes. A single Fields template drives each operation through a
 * visitor V. MarkerFields handles the first byte: it is checked when read and written from
 * constants. RecordFields then walks the record bits in order and takes the rest of the box as
 * configOBUs. Setters store values through the width-limited fields, and the delay flag decides
 * what fills the last four bits of the fixed part.
 */
#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <qv/common/types/buint.h>

#include <cstdint>
#include <tuple>
#include <vector>

namespace cmaf::box::av1 {

using isobmff::BoxType;
using isobmff::InputStream;
using isobmff::Logger;
using isobmff::OutputStream;
using qv::common::types::BBool;
using qv::common::types::BUint;

// 'av1C': the AV1 codec configuration record. The configOBUs bytes are kept
// as they are; the handler puts the stream's first sequence header there.
class AV1CodecConfigurationBox : public isobmff::Box {
public:
    static constexpr BoxType kType = BoxType::av1C;

    AV1CodecConfigurationBox();
    explicit AV1CodecConfigurationBox(uint32_t size);
    AV1CodecConfigurationBox(const AV1CodecConfigurationBox&) = default;
    AV1CodecConfigurationBox(AV1CodecConfigurationBox&&) noexcept = default;
    AV1CodecConfigurationBox& operator=(const AV1CodecConfigurationBox&) = default;
    AV1CodecConfigurationBox& operator=(AV1CodecConfigurationBox&&) = default;

    // A marker or version other than 1 raises std::runtime_error.
    InputStream& Read(InputStream& stream) override;
    ~AV1CodecConfigurationBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    uint8_t GetSeqProfile() const { return seqProfile_; }
    uint8_t GetSeqLevelIdx0() const { return seqLevelIdx0_; }
    uint8_t GetSeqTier0() const { return seqTier0_; }
    bool GetHighBitdepth() const { return highBitdepth_; }
    bool GetTwelveBit() const { return twelveBit_; }
    bool GetMonochrome() const { return monochrome_; }
    uint8_t GetChromaSubsamplingX() const { return chromaSubsamplingX_; }
    uint8_t GetChromaSubsamplingY() const { return chromaSubsamplingY_; }
    uint8_t GetChromaSamplePosition() const { return chromaSamplePosition_; }
    bool GetInitialPresentationDelayPresent() const { return initialPresentationDelayPresent_; }
    uint8_t GetInitialPresentationDelayMinusOne() const { return initialPresentationDelayMinusOne_; }
    // Points into the vector, so SetConfigOBUs or any other change to the bytes may leave the
    // pointer dangling.
    std::tuple<const uint8_t*, uint32_t> GetConfigOBUs() const
    {
        return {configOBUs_.data(), static_cast<uint32_t>(configOBUs_.size())};
    }

    // The fields themselves; a value stored through one is written cut to
    // the field's width.
    uint8_t& GetSeqProfile() { return seqProfile_.value; }
    uint8_t& GetSeqLevelIdx0() { return seqLevelIdx0_.value; }
    uint8_t& GetSeqTier0() { return seqTier0_.value; }
    bool& GetHighBitdepth() { return highBitdepth_.value; }
    bool& GetTwelveBit() { return twelveBit_.value; }
    bool& GetMonochrome() { return monochrome_.value; }
    uint8_t& GetChromaSubsamplingX() { return chromaSubsamplingX_.value; }
    uint8_t& GetChromaSubsamplingY() { return chromaSubsamplingY_.value; }
    uint8_t& GetChromaSamplePosition() { return chromaSamplePosition_.value; }
    bool& GetInitialPresentationDelayPresent() { return initialPresentationDelayPresent_.value; }
    uint8_t& GetInitialPresentationDelayMinusOne() { return initialPresentationDelayMinusOne_.value; }
    // Allows the bytes to be overwritten in place, but their count cannot change this way.
    std::tuple<uint8_t*, uint32_t> GetConfigOBUs()
    {
        return {configOBUs_.data(), static_cast<uint32_t>(configOBUs_.size())};
    }

    // Each setter keeps the low bits that fit the field.
    void SetSeqProfile(uint8_t profile) { seqProfile_ = profile; }
    // The level field is 5 bits wide, so 33 (0b100001) is stored as 1.
    void SetSeqLevelIdx0(uint8_t level) { seqLevelIdx0_ = level; }
    void SetSeqTier0(uint8_t tier) { seqTier0_ = tier; }
    void SetHighBitdepth(bool value) { highBitdepth_ = value; }
    void SetTwelveBit(bool value) { twelveBit_ = value; }
    void SetMonochrome(bool value) { monochrome_ = value; }
    // Each direction is a single bit, so a value of 2 stores 0.
    void SetChromaSubsampling(uint8_t x, uint8_t y)
    {
        chromaSubsamplingX_ = x;
        chromaSubsamplingY_ = y;
    }
    void SetChromaSamplePosition(uint8_t position) { chromaSamplePosition_ = position; }
    // Also marks the delay present.
    void SetInitialPresentationDelay(uint8_t delayMinusOne)
    {
        // The flag is what makes RecordFields emit these four bits instead of four reserved zeros.
        initialPresentationDelayMinusOne_ = delayMinusOne;
        initialPresentationDelayPresent_ = true;
    }
    // Replaces any earlier bytes.
    void SetConfigOBUs(const uint8_t* bytes, uint32_t size) { configOBUs_.assign(bytes, bytes + size); }

private:
    // On writing, these are the only values the first byte can carry; on reading, they are what it
    // is compared against.
    static constexpr uint8_t kMarker = 1;
    static constexpr uint8_t kVersion = 1;

    // Raises when the first byte is not the marker bit and version 1.
    static void CheckMarkerAndVersion(uint8_t marker, uint8_t version);

    // The first byte: the marker bit and the 7-bit version, checked as soon
    // as they are read.
    template <class Self, class V>
    static void MarkerFields(Self&, V& v)
    {
        // V::kReading chooses the branch at compile time. Reading fills locals and validates them,
        // while other visitors emit the constants, so the box never stores a marker or version of
        // its own.
        if constexpr (V::kReading) {
            BUint<1> marker;
            BUint<7> version;
            v("marker", marker);
            v("version", version);
            // Raising here ends Fields before RecordFields reads any of the record.
            CheckMarkerAndVersion(marker, version);
        } else {
            v("marker", fields::Reserved(BUint<1>(kMarker)));
            v("version", fields::Reserved(BUint<7>(kVersion)));
        }
    }

    template <class Self, class V>
    static void RecordFields(Self& self, V& v)
    {
        // Each field takes the width of its type, in the order of these calls; reordering them
        // changes the byte layout.
        v("seq_profile", self.seqProfile_);
        v("seq_level_idx_0", self.seqLevelIdx0_);
        v("seq_tier_0", self.seqTier0_);
        v("high_bitdepth", self.highBitdepth_);
        v("twelve_bit", self.twelveBit_);
        v("monochrome", self.monochrome_);
        v("chroma_subsampling_x", self.chromaSubsamplingX_);
        v("chroma_subsampling_y", self.chromaSubsamplingY_);
        v("chroma_sample_position", self.chromaSamplePosition_);
        // Three zero bits between the chroma sample position and the delay flag.
        v("reserved", fields::Reserved(BUint<3>(0)));
        v("initial_presentation_delay_present", self.initialPresentationDelayPresent_);
        // Without the flag the four bits are reserved.
        if (self.initialPresentationDelayPresent_) {
            // Depends on the flag visited just above, which on reading has already been filled
            // from the stream.
            v("initial_presentation_delay_minus_one", self.initialPresentationDelayMinusOne_);
        } else {
            v("reserved", fields::Reserved(BUint<4>(0)));
        }
        // fields::ToEnd gives configOBUs every byte left in the box, so it must stay the last
        // field.
        v.Bytes("configOBUs", self.configOBUs_, fields::ToEnd);
    }

    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        // The marker byte precedes the record; on reading, a bad marker or version stops the walk
        // here.
        MarkerFields(self, v);
        RecordFields(self, v);
    }

    // Each width bounds its values: BUint<3> holds profiles 0 to 7.
    BUint<3> seqProfile_;
    BUint<5> seqLevelIdx0_;
    BUint<1> seqTier0_;
    BBool highBitdepth_;
    BBool twelveBit_;
    BBool monochrome_;
    BUint<1> chromaSubsamplingX_;
    BUint<1> chromaSubsamplingY_;
    BUint<2> chromaSamplePosition_;
    BBool initialPresentationDelayPresent_;
    BUint<4> initialPresentationDelayMinusOne_;
    // Whatever remains of the box after the fixed fields, kept as raw bytes and never parsed here.
    std::vector<uint8_t> configOBUs_;
};

} // namespace cmaf::box::av1
