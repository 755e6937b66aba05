/*
 * Sets up 'cbcs' on top of CryptoppImpl, writes its pattern and constant IV into the track
 * encryption box, and encrypts or decrypts runs in place, each run restarting the chain at the
 * sample IV.
 */
#include "cryptoppcbcs.h"

#include <algorithm>

namespace cmaf::muxer {

void CryptoppCbcs::Init(const CryptoInfo& info, bool encrypt)
{
    CryptoppImpl::Init(info, encrypt);
    if (encrypt) {
        cbcEncryption_.SetCipherWithIV(aesEncryption_, GetBaseIV().data());
    } else {
        cbcDecryption_.SetCipherWithIV(aesDecryption_, GetBaseIV().data());
        crypt_ = info.cryptByteBlock;
        skip_ = info.skipByteBlock;
    }
    auto& tenc = GetTrackEncryptionBox();
    // Version 1 carries the pattern fields; a per-sample IV size of 0 with a constant IV marks the
    // cbcs constant IV.
    tenc.SetVersion(1);
    tenc.SetDefaultCryptByteBlock(static_cast<uint8_t>(crypt_));
    tenc.SetDefaultSkipByteBlock(static_cast<uint8_t>(skip_));
    tenc.SetDefaultIsProtected(1);
    tenc.SetDefaultPerSampleIVSize(0);
    tenc.SetDefaultKID(GetDefaultKID());
    tenc.SetDefaultConstantIV(GetBaseIV().data(), GetBaseIV().size());
}

// The pattern runs from the start of the run: crypt blocks through the
// chain, skip blocks left as they are; 0:0 takes every whole block.
void CryptoppCbcs::ProcessRun(uint8_t* bytes, uint32_t size)
{
    if (IsEncrypting()) {
        cbcEncryption_.Resynchronize(sampleIV_.data(), kBlock);
    } else {
        cbcDecryption_.Resynchronize(sampleIV_.data(), kBlock);
    }
    // Example: a 100-byte run gives 96 whole bytes, and the last 4 stay clear.
    const uint32_t wholeBytes = size - size % kBlock;
    if (crypt_ == 0 && skip_ == 0) {
        ProcessBlocks(bytes, wholeBytes);
        return;
    }
    const uint32_t cryptBytes = crypt_ * kBlock;
    const uint32_t period = (crypt_ + skip_) * kBlock;
    // Example with 1:9: the period is 160, so a 400-byte run encrypts the blocks at 0, 160 and
    // 320, with no chain restart between them. The 64-bit offset cannot wrap when a period is
    // added.
    for (uint64_t offset = 0; offset < wholeBytes; offset += period) {
        ProcessBlocks(bytes + offset, static_cast<uint32_t>(std::min<uint64_t>(cryptBytes, wholeBytes - offset)));
    }
}

void CryptoppCbcs::ProcessBlocks(uint8_t* bytes, uint32_t size)
{
    // Size 0 arrives for a run shorter than one block under 0:0, and for every group when crypt_
    // is 0.
    if (size == 0) {
        return;
    }
    if (IsEncrypting()) {
        cbcEncryption_.ProcessData(bytes, bytes, size);
    } else {
        cbcDecryption_.ProcessData(bytes, bytes, size);
    }
}

} // namespace cmaf::muxer
