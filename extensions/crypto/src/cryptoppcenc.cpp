/*
 * Implements the 'cenc' scheme: counter-mode AES whose counter restarts at each sample's IV and
 * runs on through that sample's protected runs.
 */
#include "cryptoppcenc.h"

namespace cmaf::muxer {

void CryptoppCenc::Init(const CryptoInfo& info, bool encrypt)
{
    CryptoppImpl::Init(info, encrypt);
    counterMode_.SetCipherWithIV(aesEncryption_, GetSampleIV(0).data());
    auto& tenc = GetTrackEncryptionBox();
    tenc.SetDefaultIsProtected(1);
    tenc.SetDefaultPerSampleIVSize(kPerSampleIVSize);
    tenc.SetDefaultKID(GetDefaultKID());
}

AesBlock CryptoppCenc::GetSampleIV(uint64_t sampleIndex) const
{
    // The first 8 base-IV bytes are read big-endian, the index is added modulo 2^64, and the
    // result is written back; bytes 8 to 15 stay zero. For example, base bytes ending 00 FF with
    // index 1 end 01 00.
    uint64_t value = 0;
    for (int i = 0; i < kPerSampleIVSize; ++i) {
        value = value << 8 | GetBaseIV()[i];
    }
    value += sampleIndex;
    AesBlock iv{};
    for (int i = kPerSampleIVSize - 1; i >= 0; --i, value >>= 8) {
        iv[i] = static_cast<uint8_t>(value);
    }
    return iv;
}

void CryptoppCenc::StartSample(const AesBlock& iv)
{
    counterMode_.Resynchronize(iv.data(), static_cast<int>(iv.size()));
}

void CryptoppCenc::ProcessRun(uint8_t* bytes, uint32_t size)
{
    counterMode_.ProcessData(bytes, bytes, size);
}

} // namespace cmaf::muxer
