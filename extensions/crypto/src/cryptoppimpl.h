#pragma once

#include <cmaf/box/cenc/protectionsystemspecificheaderbox.h>
#include <cmaf/box/cenc/trackencryptionbox.h>
#include <cmaf/muxer/crypto.h>

#include <cryptopp/rijndael.h>

#include <cstdint>
#include <vector>

namespace cmaf::muxer {

// What both schemes share: the AES functions, the direction, the 'pssh'
// boxes, the 'tenc' and the IV the samples' IVs derive from. Every sample
// starts the cipher afresh from its own IV, so a sample decrypts without the
// ones before it. The scheme classes say how a sample's IV is made and how
// a protected run of bytes goes through the cipher.
class CryptoppImpl : public Crypto {
public:
    void Init(const CryptoInfo& info, bool encrypt) override;
    bool IsEncrypting() const override { return encrypting_; }
    bool IsDecrypting() const override { return !encrypting_; }
    void ProtectHeader(CMAFHeader& header) override;
    void SetKey(const AesBlock& key) override;
    void SetIV(const AesBlock& iv) override;
    void Encrypt(uint8_t* sample, const Cryptable* ranges, uint32_t count) override;
    void Decrypt(uint8_t* sample, const Cryptable* ranges, uint32_t count) override;

    std::vector<SubsampleInfo> MapSubsamples(const Cryptable* ranges, uint32_t count,
                                             uint32_t sampleSize) const override;
    void EncryptSample(uint8_t* sample, const Cryptable* ranges, uint32_t count, uint64_t sampleIndex) override;
    void DecryptSample(uint8_t* sample, uint32_t sampleSize, const SubsampleInfo* subsamples, uint32_t count,
                       const uint8_t* iv, uint32_t ivSize) override;

protected:
    CryptoppImpl() = default;
    // Not virtual: the plug-in destroys a context as the class it made.
    ~CryptoppImpl();

    // Arms the cipher for a sample with its 16-byte IV.
    virtual void StartSample(const AesBlock& iv) = 0;
    // Runs the protected bytes of one range or subsample through the cipher
    // in place, going on from the previous run of the same sample.
    virtual void ProcessRun(uint8_t* bytes, uint32_t size) = 0;
    // Bytes at the start of a range that the scheme leaves clear.
    virtual uint32_t LeadingClearBytes(uint32_t rangeSize) const = 0;

    const AesBlock& GetBaseIV() const { return baseIV_; }
    box::cenc::TrackEncryptionBox& GetTrackEncryptionBox() { return trackEncryption_; }
    // The first key identifier of the first 'pssh' entry, else zero.
    const box::cenc::UUID& GetDefaultKID() const { return defaultKID_; }

    CryptoPP::Rijndael::Encryption aesEncryption_;
    CryptoPP::Rijndael::Decryption aesDecryption_;

private:
    // Encrypts or decrypts the ranges of the track's next sample.
    void ProcessNextSample(uint8_t* sample, const Cryptable* ranges, uint32_t count);
    void ProcessRanges(uint8_t* sample, const Cryptable* ranges, uint32_t count, const AesBlock& iv);

    bool encrypting_ = false;
    std::vector<box::cenc::ProtectionSystemSpecificHeaderBox> pssh_;
    box::cenc::TrackEncryptionBox trackEncryption_;
    box::cenc::UUID defaultKID_;
    // Wiped when the context is destroyed, as the AES functions wipe the key.
    AesBlock baseIV_{};
    uint64_t nextSample_ = 0;
};

} // namespace cmaf::muxer
