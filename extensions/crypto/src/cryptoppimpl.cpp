/*
 * Carries the work that both AES schemes share. Init turns the 'pssh' settings into boxes and a
 * default key ID, then sets the direction, the key and the base IV. ProtectHeader copies the boxes
 * into a header and adds a 'sinf' to the header's first sample entry. Encrypt and Decrypt number
 * samples themselves from the last SetIV, EncryptSample takes the index as an argument, and
 * DecryptSample takes the stream's own IV and subsample map. Each of them restarts the scheme's
 * cipher for the sample and feeds it one protected run at a time.
 */
#include "cryptoppimpl.h"

#include <cmaf/box/isobmff/protectionschemeinformationbox.h>
#include <cmaf/muxer/cmafheader.h>
#include <cmaf/muxer/uuid.h>

#include <cryptopp/misc.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace cmaf::muxer {

namespace {

using box::cenc::ProtectionSystemSpecificHeaderBox;

constexpr uint32_t kSchemeVersion = 0x00010000;
// The clear-byte count of a subsample entry is a 16-bit field.
constexpr uint32_t kMaxClearBytesPerEntry = std::numeric_limits<uint16_t>::max();

box::cenc::UUID BoxUuid(const std::string& text)
{
    box::cenc::UUID uuid;
    uuid.bytes = UUID(text.c_str()).bytes;
    return uuid;
}

ProtectionSystemSpecificHeaderBox MakePssh(const PsshInfo& info)
{
    ProtectionSystemSpecificHeaderBox box;
    box.SetSystemID(BoxUuid(info.systemId));
    if (!info.keyIds.empty()) {
        std::vector<box::cenc::UUID> kids;
        for (const std::string& keyId : info.keyIds) {
            kids.push_back(BoxUuid(keyId));
        }
        box.SetKIDs(kids.data(), static_cast<uint32_t>(kids.size()));
    }
    box.SetData(info.data.data(), static_cast<uint32_t>(info.data.size()));
    return box;
}

// Clear runs longer than an entry's 16-bit count go ahead in entries of
// their own without protected bytes.
void AppendEntry(std::vector<SubsampleInfo>& entries, uint64_t clearBytes, uint32_t protectedBytes)
{
    // Clear 140000 with protected 500 gives entries 65535/0, 65535/0 and then 8930/500.
    for (; clearBytes > kMaxClearBytesPerEntry; clearBytes -= kMaxClearBytesPerEntry) {
        entries.push_back({static_cast<uint16_t>(kMaxClearBytesPerEntry), 0});
    }
    entries.push_back({static_cast<uint16_t>(clearBytes), protectedBytes});
}

// An 8-byte IV is the high half of the counter block or constant IV.
AesBlock WholeIV(const uint8_t* iv, uint32_t ivSize)
{
    if (iv == nullptr || (ivSize != 8 && ivSize != 16)) {
        throw std::invalid_argument("A sample IV must have 8 or 16 bytes");
    }
    AesBlock whole{};
    std::copy_n(iv, ivSize, whole.begin());
    return whole;
}

void CheckMapFitsSample(const SubsampleInfo* subsamples, uint32_t count, uint32_t sampleSize)
{
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // The sum is taken in 64 bits, so many large counts cannot wrap around to a value below
        // the sample size.
        total += uint64_t{subsamples[i].bytesOfClearData} + subsamples[i].bytesOfProtectedData;
    }
    if (total > sampleSize) {
        throw std::invalid_argument("Subsample sizes run past the end of the sample");
    }
}

} // namespace

CryptoppImpl::~CryptoppImpl()
{
    CryptoPP::SecureWipeBuffer(baseIV_.data(), baseIV_.size());
}

void CryptoppImpl::Init(const CryptoInfo& info, bool encrypt)
{
    for (const PsshInfo& entry : info.pssh) {
        pssh_.push_back(MakePssh(entry));
    }
    // If the first entry has no key ID, defaultKID_ keeps its default value.
    if (!info.pssh.empty() && !info.pssh.front().keyIds.empty()) {
        defaultKID_ = BoxUuid(info.pssh.front().keyIds.front());
    }
    // The direction must be set before SetKey, because SetKey prepares the decryption key only
    // when not encrypting.
    encrypting_ = encrypt;
    SetKey(info.key);
    SetIV(info.iv);
}

// Every call appends the 'pssh' boxes; a track calls it once for each
// output's own header.
void CryptoppImpl::ProtectHeader(CMAFHeader& header)
{
    auto& present = header.GetMovieBox().GetProtectionSystemSpecificHeaderBoxes();
    present.insert(present.end(), pssh_.begin(), pssh_.end());
    auto& entries = header.GetSampleEntries();
    if (entries.empty() || !entries.front()) {
        throw std::invalid_argument("A header to protect needs a sample entry");
    }
    box::isobmff::SampleEntry& entry = *entries.front();
    // An entry that is already protected keeps its 'sinf', so a second call on the same header
    // adds only the 'pssh' boxes.
    if (entry.GetProtectionSchemeInformationBox().HasValue()) {
        return;
    }
    box::isobmff::ProtectionSchemeInformationBox sinf;
    sinf.GetOriginalFormatBox().SetDataFormat(static_cast<uint32_t>(entry.GetType()));
    sinf.GetSchemeTypeBox().SetSchemeType(GetScheme());
    sinf.GetSchemeTypeBox().SetSchemeVersion(kSchemeVersion);
    sinf.GetSchemeInformationBox().SetTrackEncryptionBox(trackEncryption_);
    entry.SetProtectionSchemeInformationBox(sinf);
}

// Counter mode runs the AES encryption function in both directions; 'cbcs'
// decryption needs the inverse one.
void CryptoppImpl::SetKey(const AesBlock& key)
{
    aesEncryption_.SetKey(key.data(), key.size());
    if (!encrypting_) {
        aesDecryption_.SetKey(key.data(), key.size());
    }
}

void CryptoppImpl::SetIV(const AesBlock& iv)
{
    baseIV_ = iv;
    // Restarts the sample numbering, so the next Encrypt or Decrypt uses sample 0's IV.
    nextSample_ = 0;
}

void CryptoppImpl::Encrypt(uint8_t* sample, const Cryptable* ranges, uint32_t count)
{
    ProcessNextSample(sample, ranges, count);
}

void CryptoppImpl::Decrypt(uint8_t* sample, const Cryptable* ranges, uint32_t count)
{
    ProcessNextSample(sample, ranges, count);
}

std::vector<SubsampleInfo> CryptoppImpl::MapSubsamples(const Cryptable* ranges, uint32_t count,
                                                       uint32_t sampleSize) const
{
    std::vector<SubsampleInfo> entries;
    uint64_t end = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const Cryptable& range = ranges[i];
        // Ranges must come in ascending, non-overlapping order and lie within the sample; the end
        // is computed in 64 bits.
        if (range.offset < end || uint64_t{range.offset} + range.size > sampleSize) {
            throw std::invalid_argument("Protected ranges overlap or run past the end of the sample");
        }
        const uint32_t leading = LeadingClearBytes(range.size);
        // Example with a 100-byte sample, a range at 10 of size 20, a range at 50 of size 30, and
        // no leading clear bytes: the entries are 10/20 and 20/30, and then 20/0 for the tail.
        AppendEntry(entries, range.offset - end + leading, range.size - leading);
        end = uint64_t{range.offset} + range.size;
    }
    // With no ranges, the whole sample becomes one or more clear entries; a sample of 0 bytes
    // yields no entries at all.
    if (end < sampleSize) {
        AppendEntry(entries, sampleSize - end, 0);
    }
    return entries;
}

void CryptoppImpl::EncryptSample(uint8_t* sample, const Cryptable* ranges, uint32_t count, uint64_t sampleIndex)
{
    ProcessRanges(sample, ranges, count, GetSampleIV(sampleIndex));
}

void CryptoppImpl::DecryptSample(uint8_t* sample, uint32_t sampleSize, const SubsampleInfo* subsamples,
                                 uint32_t count, const uint8_t* iv, uint32_t ivSize)
{
    // The map is checked before the cipher touches any byte, so a bad map leaves the sample
    // unchanged.
    CheckMapFitsSample(subsamples, count, sampleSize);
    StartSample(WholeIV(iv, ivSize));
    // With no map, every byte of the sample is protected.
    if (count == 0) {
        ProcessRun(sample, sampleSize);
        return;
    }
    uint8_t* cursor = sample;
    for (uint32_t i = 0; i < count; ++i) {
        // The cipher state carries over from one run to the next; the clear bytes between runs are
        // skipped and never fed to it.
        cursor += subsamples[i].bytesOfClearData;
        ProcessRun(cursor, subsamples[i].bytesOfProtectedData);
        cursor += subsamples[i].bytesOfProtectedData;
    }
}

void CryptoppImpl::ProcessNextSample(uint8_t* sample, const Cryptable* ranges, uint32_t count)
{
    // The current count picks the IV before it advances, so the first sample after SetIV uses
    // index 0.
    ProcessRanges(sample, ranges, count, GetSampleIV(nextSample_));
    ++nextSample_;
}

void CryptoppImpl::ProcessRanges(uint8_t* sample, const Cryptable* ranges, uint32_t count, const AesBlock& iv)
{
    StartSample(iv);
    for (uint32_t i = 0; i < count; ++i) {
        // Each range's leading clear bytes, as the scheme defines them, are skipped rather than
        // processed.
        const uint32_t leading = LeadingClearBytes(ranges[i].size);
        ProcessRun(sample + ranges[i].offset + leading, ranges[i].size - leading);
    }
}

} // namespace cmaf::muxer
