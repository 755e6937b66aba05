#pragma once

#include "cryptoppimpl.h"

#include <cryptopp/modes.h>

namespace cmaf::muxer {

// 'cbcs': AES-128 in CBC mode over a pattern of encrypted and clear 16-byte
// blocks, every sample under the constant IV (the settings' IV). The chain
// starts again from it at every range; the leading (size mod 16) bytes of a
// range and a run's trailing partial block stay clear.
class CryptoppCbcs final : public CryptoppImpl {
public:
    static constexpr uint32_t kScheme = 0x63626373;

    CryptoppCbcs() = default;
    ~CryptoppCbcs() = default;

    // Encrypting writes the pattern 1:9; decrypting takes the settings'.
    void Init(const CryptoInfo& info, bool encrypt) override;
    void Release() override {}
    uint32_t GetScheme() const override { return kScheme; }
    uint8_t GetPerSampleIVSize() const override { return 0; }
    AesBlock GetSampleIV(uint64_t) const override { return GetBaseIV(); }

private:
    void StartSample(const AesBlock& iv) override { sampleIV_ = iv; }
    void ProcessRun(uint8_t* bytes, uint32_t size) override;
    uint32_t LeadingClearBytes(uint32_t rangeSize) const override { return rangeSize % kBlock; }

    // Runs whole blocks through the chain of the context's direction.
    void ProcessBlocks(uint8_t* bytes, uint32_t size);

    static constexpr uint32_t kBlock = 16;

    uint32_t crypt_ = 1;
    uint32_t skip_ = 9;
    CryptoPP::CBC_Mode_ExternalCipher::Encryption cbcEncryption_;
    CryptoPP::CBC_Mode_ExternalCipher::Decryption cbcDecryption_;
    AesBlock sampleIV_{};
};

} // namespace cmaf::muxer
