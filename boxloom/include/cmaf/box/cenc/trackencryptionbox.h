/*
 * Declares the 'tenc' full box, which holds a track's default protection parameters: the pattern
 * block counts, a protected flag, the per-sample IV size, a key identifier and a constant IV. One
 * Fields template gives the wire layout for every visitor. Version 0 has a reserved byte where
 * version 1 has the two 4-bit block counts. The constant IV is on the wire only for protected
 * samples without per-sample IVs.
 */
#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <qv/common/types/buint.h>
#include <qv/common/types/uuid.h>

#include <cstdint>
#include <vector>

namespace cmaf::box::cenc {

using isobmff::BoxType;
using isobmff::InputStream;
using isobmff::Logger;
using isobmff::OutputStream;
using qv::common::types::UUID;

// 'tenc': the default protection parameters of a track.
class BOXLOOM_API TrackEncryptionBox : public isobmff::FullBox {
public:
    static constexpr BoxType kType = BoxType::tenc;

    TrackEncryptionBox();
    explicit TrackEncryptionBox(uint32_t size);
    TrackEncryptionBox(const TrackEncryptionBox&) = default;
    TrackEncryptionBox(TrackEncryptionBox&&) noexcept = default;
    TrackEncryptionBox& operator=(const TrackEncryptionBox&) = default;
    TrackEncryptionBox& operator=(TrackEncryptionBox&&) = default;

    InputStream& Read(InputStream& stream) override;
    ~TrackEncryptionBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    uint8_t GetDefaultCryptByteBlock() const { return defaultCryptByteBlock_; }
    uint8_t GetDefaultSkipByteBlock() const { return defaultSkipByteBlock_; }
    uint8_t GetDefaultIsProtected() const { return defaultIsProtected_; }
    // A change made through this reference or the IV-size one below also decides whether the
    // constant IV is read or written.
    uint8_t& GetDefaultIsProtected() { return defaultIsProtected_; }
    uint8_t GetDefaultPerSampleIVSize() const { return defaultPerSampleIVSize_; }
    uint8_t& GetDefaultPerSampleIVSize() { return defaultPerSampleIVSize_; }
    UUID GetDefaultKID() const { return defaultKID_; }
    std::vector<uint8_t> GetDefaultConstantIV() const { return defaultConstantIV_; }

    // The block counts keep their low 4 bits.
    void SetDefaultCryptByteBlock(uint8_t blocks) { defaultCryptByteBlock_ = blocks; }
    void SetDefaultSkipByteBlock(uint8_t blocks) { defaultSkipByteBlock_ = blocks; }
    // Only the value 1 counts as protected for the constant IV; 2, for instance, leaves it off the
    // wire.
    void SetDefaultIsProtected(uint8_t isProtected) { defaultIsProtected_ = isProtected; }
    void SetDefaultPerSampleIVSize(uint8_t size) { defaultPerSampleIVSize_ = size; }
    void SetDefaultKID(const UUID& kid) { defaultKID_ = kid; }

    // Its length is one byte on the wire: a longer IV raises.
    void SetDefaultConstantIV(const uint8_t* iv, uint64_t length);

private:
    // The constant IV is on the wire only for protected samples without
    // per-sample IVs.
    bool HasConstantIV() const { return defaultIsProtected_ == 1 && defaultPerSampleIVSize_ == 0; }

    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        // This byte is reserved and written as 0 in both versions.
        v("reserved", fields::Reserved<uint8_t>(0));
        // A version-0 box reads no block counts, so they keep the values they had before the read.
        if (self.GetVersion() == 0) {
            v("reserved", fields::Reserved<uint8_t>(0));
        } else {
            v("default crypt byte block", self.defaultCryptByteBlock_);
            v("default skip byte block", self.defaultSkipByteBlock_);
        }
        v("default is protected", self.defaultIsProtected_);
        v("default per sample iv size", self.defaultPerSampleIVSize_);
        v("default kid", self.defaultKID_);
        // For example, with protected 1 and IV size 0 the constant IV follows with a one-byte
        // count. With IV size 8 it is absent, and defaultConstantIV_ is neither read nor written.
        if (self.HasConstantIV()) {
            // The count is one byte and each IV byte is a hex-shown field.
            v.List("default constant iv", self.defaultConstantIV_, fields::Count<uint8_t>,
                   [](auto& byte, auto& bv) { bv("byte", fields::AsHex(byte)); });
        }
    }

    // Setting 0x19 keeps 9, and only version 1 carries these on the wire.
    qv::common::types::BUint<4> defaultCryptByteBlock_;
    qv::common::types::BUint<4> defaultSkipByteBlock_;
    uint8_t defaultIsProtected_ = 0;
    uint8_t defaultPerSampleIVSize_ = 0;
    UUID defaultKID_;
    std::vector<uint8_t> defaultConstantIV_;
};

} // namespace cmaf::box::cenc
