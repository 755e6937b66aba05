#pragma once

#include "cryptoppimpl.h"

#include <cryptopp/modes.h>

namespace cmaf::muxer {

// 'cenc': AES-128 in counter mode. Sample n's IV is the first 8 bytes of the
// settings' IV plus n; its counter block is that IV followed by 8 zero bytes,
// and its keystream runs on across its ranges.
class CryptoppCenc final : public CryptoppImpl {
public:
    static constexpr uint32_t kScheme = 0x63656E63;

    CryptoppCenc() = default;
    ~CryptoppCenc() = default;

    void Init(const CryptoInfo& info, bool encrypt) override;
    void Release() override {}
    uint32_t GetScheme() const override { return kScheme; }
    uint8_t GetPerSampleIVSize() const override { return kPerSampleIVSize; }
    AesBlock GetSampleIV(uint64_t sampleIndex) const override;

private:
    static constexpr uint8_t kPerSampleIVSize = 8;

    void StartSample(const AesBlock& iv) override;
    void ProcessRun(uint8_t* bytes, uint32_t size) override;
    uint32_t LeadingClearBytes(uint32_t) const override { return 0; }

    // Counter mode is its own inverse: one object serves both directions.
    CryptoPP::CTR_Mode_ExternalCipher::Encryption counterMode_;
};

} // namespace cmaf::muxer
