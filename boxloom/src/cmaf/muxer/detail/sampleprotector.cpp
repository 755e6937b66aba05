/*
 * Encrypts samples in place through an optional crypto object and records each one's encryption
 * entry in a track fragment's 'senc', 'saiz' and 'saio' boxes. Protect finds the newest sample at
 * the end of the handler's collected buffer and maps its protected ranges to subsamples. It then
 * takes an IV indexed by the number of samples protected so far and encrypts the sample; Count
 * must follow to advance that index. Describe appends the returned info to a fragment, creating
 * the boxes on its first sample, and TakeLast undoes the latest Describe and hands that info back.
 * Without crypto, Protect returns nothing and ProtectHeader leaves the header as given.
 */
#include <cmaf/muxer/detail/sampleprotector.h>
#include <qv/common/exceptions/qvexception.h>

#include <limits>
#include <span>
#include <utility>
#include <vector>

namespace cmaf::muxer {

namespace {

using box::cenc::SampleEncryptionBox;
using box::isobmff::SampleAuxiliaryInformationOffsetsBox;
using box::isobmff::SampleAuxiliaryInformationSizesBox;
using box::isobmff::TrackFragmentBox;

// 'saiz' holds each sample's size in one byte: its IV, the subsample count
// and six bytes per subsample.
uint8_t AuxiliaryInfoSize(uint8_t ivSize, size_t subsamples)
{
    // Summed in 64 bits so a large subsample count cannot wrap before the check. An 8-byte IV with
    // 2 subsamples gives 8 + 2 + 12 = 22, and a 16-byte IV fits at most 39 subsamples (252), as 40
    // gives 258 and throws.
    const uint64_t size = ivSize + sizeof(uint16_t) + uint64_t{6} * subsamples;
    if (size > std::numeric_limits<uint8_t>::max()) {
        QV_THROW(-1, "Too many subsamples in a protected sample for its auxiliary information size");
    }
    return static_cast<uint8_t>(size);
}

// One default size while every sample's is the same; a list from the first
// that differs.
void AddAuxiliaryInfoSize(SampleAuxiliaryInformationSizesBox& sizes, uint8_t size)
{
    const uint32_t count = sizes.GetSampleCount();
    const uint8_t defaultSize = sizes.GetDefaultSampleInfoSize();
    if (count == 0 || defaultSize == size) {
        sizes.SetDefaultSampleInfoSize(size);
        sizes.SetSampleCount(count + 1);
        return;
    }
    // On switching to a list, each earlier sample keeps the default as its own entry: three
    // samples of 22 then one of 28 give {22, 22, 22, 28}.
    if (defaultSize != 0) {
        sizes.SetSampleInfoSizes(std::vector<uint8_t>(count, defaultSize));
    }
    sizes.GetSampleInfoSizes().push_back(size);
}

// Handlers count the ranges of their newest sample from its first byte, as
// 'senc' and the context do.
std::span<const Cryptable> RangesOfSample(MediaHandler& handler, const uint8_t* sample)
{
    const Cryptable* ranges = nullptr;
    uint32_t count = 0;
    const uint8_t* base = handler.GetCryptables(ranges, count);
    // With no ranges the base is not compared, and the returned span is empty.
    if (count != 0 && base != sample) {
        QV_THROW(-1, "Protected ranges do not count from the sample's first byte");
    }
    return {ranges, count};
}

} // namespace

void SampleProtector::SetCrypto(CryptoPtr crypto)
{
    crypto_ = std::move(crypto);
}

void SampleProtector::ProtectHeader(CMAFHeader& header) const
{
    if (crypto_) {
        crypto_->ProtectHeader(header);
    }
}

std::optional<SampleEncryptionInfo> SampleProtector::Protect(MediaHandler& handler, uint32_t sampleSize)
{
    if (!crypto_) {
        return std::nullopt;
    }
    // The newest sample is the last sampleSize bytes collected: with 1000 bytes collected and a
    // 300-byte sample it starts at offset 700.
    const auto [buffer, collected] = handler.GetSample();
    // The buffer is the handler's own; it is read-only only for the outputs.
    uint8_t* sample = const_cast<uint8_t*>(buffer) + (collected - sampleSize);
    const std::span<const Cryptable> ranges = RangesOfSample(handler, sample);
    const auto count = static_cast<uint32_t>(ranges.size());
    SampleEncryptionInfo encryptionInfo;
    encryptionInfo.entry.subsamples = crypto_->MapSubsamples(ranges.data(), count, sampleSize);
    encryptionInfo.ivSize = crypto_->GetPerSampleIVSize();
    // Only Count advances protectedSamples_, so without a Count after a Protect that returned
    // info, the next sample gets the IV of this same index.
    const AesBlock iv = crypto_->GetSampleIV(protectedSamples_);
    // Only the first ivSize bytes of the block are kept as the sample's IV.
    encryptionInfo.entry.initializationVector.assign(iv.begin(), iv.begin() + encryptionInfo.ivSize);
    // Sized before EncryptSample, so a sample whose size check throws is left unencrypted.
    encryptionInfo.auxiliaryInfoSize = AuxiliaryInfoSize(encryptionInfo.ivSize, encryptionInfo.entry.subsamples.size());
    crypto_->EncryptSample(sample, ranges.data(), count, protectedSamples_);
    return encryptionInfo;
}

void SampleProtector::Count(const std::optional<SampleEncryptionInfo>& encryptionInfo)
{
    if (encryptionInfo) {
        ++protectedSamples_;
    }
}

// The offset in 'saio' is set when the chunk is written and its layout is
// final.
void SampleProtector::Describe(TrackFragmentBox& fragment, const SampleEncryptionInfo& encryptionInfo)
{
    auto& encryption = fragment.GetSampleEncryptionBox();
    if (!encryption.HasValue()) {
        SampleEncryptionBox box;
        box.SetUseSubSampleEncryption(true);
        box.SetPerSampleIVSize(encryptionInfo.ivSize);
        encryption = std::move(box);
        // The first protected sample of a fragment adds one 'saiz' and one 'saio' with a single
        // placeholder offset of 0; later samples only append to them.
        fragment.GetSampleAuxiliaryInformationSizesBoxes().emplace_back();
        SampleAuxiliaryInformationOffsetsBox offsets;
        offsets.SetOffsets({0});
        fragment.GetSampleAuxiliaryInformationOffsetsBoxes().push_back(std::move(offsets));
    }
    encryption.Value().GetSamples().push_back(encryptionInfo.entry);
    AddAuxiliaryInfoSize(fragment.GetSampleAuxiliaryInformationSizesBoxes().front(), encryptionInfo.auxiliaryInfoSize);
}

std::optional<SampleEncryptionInfo> SampleProtector::TakeLast(TrackFragmentBox& fragment)
{
    auto& encryption = fragment.GetSampleEncryptionBox();
    // An absent or emptied 'senc' yields nothing; the 'saiz' and 'saio' boxes stay even after the
    // last entry is taken.
    if (!encryption.HasValue() || encryption.Value().GetSamples().empty()) {
        return std::nullopt;
    }
    SampleEncryptionInfo info;
    info.entry = std::move(encryption.Value().GetSamples().back());
    encryption.Value().GetSamples().pop_back();
    info.ivSize = encryption.Value().GetPerSampleIVSize();
    SampleAuxiliaryInformationSizesBox& sizes = fragment.GetSampleAuxiliaryInformationSizesBoxes().front();
    // A nonzero default marks the single-size form, so only the count drops; otherwise the list's
    // last entry belongs to the sample being taken.
    if (sizes.GetDefaultSampleInfoSize() != 0) {
        info.auxiliaryInfoSize = sizes.GetDefaultSampleInfoSize();
        sizes.SetSampleCount(sizes.GetSampleCount() - 1);
    } else {
        info.auxiliaryInfoSize = sizes.GetSampleInfoSizes().back();
        sizes.GetSampleInfoSizes().pop_back();
    }
    return info;
}

} // namespace cmaf::muxer
