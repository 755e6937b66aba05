/*
 * Reads a protected track's encryption defaults from its 'sinf' once, then reads each chunk's
 * per-sample encryption entries and decrypts samples with them. The constructor validates the
 * 'tenc' values. ReadChunk must run for each chunk before DecryptSample, since it replaces the
 * entries DecryptSample indexes. ReadChunk cross-checks 'saiz', 'saio' and 'senc' against the
 * run's sample count and the chunk's byte size, and throws QvException on any disagreement. An
 * unprotected track reads nothing and decrypts nothing.
 */
#include <cmaf/muxer/detail/sampleprotection.h>

#include <cmaf/box/readbudget.h>
#include <qv/common/exceptions/qvexception.h>

#include <numeric>
#include <span>

namespace cmaf::muxer {

namespace {

using box::cenc::SampleEncryptionBox;
using box::cenc::TrackEncryptionBox;
using box::isobmff::SampleAuxiliaryInformationOffsetsBox;
using box::isobmff::SampleAuxiliaryInformationSizesBox;
using box::isobmff::TrackFragmentBox;

// Bit 0 of a 'saiz' or 'saio' flags field says the box carries an aux_info_type.
constexpr uint32_t kAuxInfoTypePresent = 0x1;
// A subsample list starts with a 16-bit count, and each entry holds a 16-bit clear byte count and
// a 32-bit protected byte count.
constexpr uint8_t kSubsampleCountBytes = 2;
constexpr uint8_t kSubsampleBytes = 6;

bool IsIVSize(uint64_t size)
{
    return size == 8 || size == 16;
}

uint64_t AuxiliaryBytes(const SampleAuxiliaryInformationSizesBox& sizes)
{
    const std::vector<uint8_t>& perSample = sizes.GetSampleInfoSizes();
    // A nonzero default size applies to every sample and the per-sample table is ignored; for
    // example, a default of 16 over 10 samples gives 160 bytes.
    return sizes.GetDefaultSampleInfoSize() != 0
               ? uint64_t{sizes.GetDefaultSampleInfoSize()} * sizes.GetSampleCount()
               : std::accumulate(perSample.begin(), perSample.end(), uint64_t{0});
}

// The bytes of a sample's entry in 'senc'.
uint64_t EntrySize(const SampleEncryptionBox::SampleInfo& sample, bool withSubsamples)
{
    // Example: a 16-byte IV with 3 subsamples gives 16 + 2 + 3 * 6 = 36 bytes; without the
    // subsample flag it gives 16.
    const uint64_t subsamples = withSubsamples ? kSubsampleCountBytes + kSubsampleBytes * sample.subsamples.size() : 0;
    return sample.initializationVector.size() + subsamples;
}

} // namespace

SampleProtection::SampleProtection(const box::isobmff::ProtectionSchemeInformationBox& sinf)
    : scheme_(sinf.GetSchemeTypeBox().GetSchemeType())
{
    const TrackEncryptionBox* tenc = sinf.GetSchemeInformationBox().GetTrackEncryptionBox().Get();
    if (tenc == nullptr) {
        QV_THROW(-1, "Protected track without TrackEncryptionBox");
    }
    // Only 0 and 1 are defined; for any other value the box holds no
    // constant IV, so its samples could not be decrypted right.
    if (tenc->GetDefaultIsProtected() > 1) {
        QV_THROW(-1, "Undefined isProtected value of TrackEncryptionBox");
    }
    protected_ = tenc->GetDefaultIsProtected() != 0;
    perSampleIVSize_ = tenc->GetDefaultPerSampleIVSize();
    if (perSampleIVSize_ != 0 && !IsIVSize(perSampleIVSize_)) {
        QV_THROW(-1, "Unsupported IV size of TrackEncryptionBox");
    }
    // A constant IV is read only when samples carry no IV of their own; otherwise constantIV_
    // stays empty.
    if (perSampleIVSize_ == 0) {
        constantIV_ = tenc->GetDefaultConstantIV();
    }
    if (!constantIV_.empty() && !IsIVSize(constantIV_.size())) {
        QV_THROW(-1, "Unsupported constant IV size of TrackEncryptionBox");
    }
    cryptByteBlock_ = tenc->GetDefaultCryptByteBlock();
    skipByteBlock_ = tenc->GetDefaultSkipByteBlock();
}

CryptoInfo SampleProtection::DecryptionSettings(const AesBlock& key, const AesBlock& iv) const
{
    CryptoInfo info;
    info.scheme = scheme_;
    info.key = key;
    info.iv = iv;
    info.cryptByteBlock = cryptByteBlock_;
    info.skipByteBlock = skipByteBlock_;
    return info;
}

void SampleProtection::ReadChunk(CMAFChunk& chunk, uint32_t sampleCount)
{
    // Cleared first, so an unprotected chunk leaves no entries from the previous chunk.
    samples_ = {};
    if (!protected_) {
        return;
    }
    TrackFragmentBox& fragment = chunk.GetMovieFragmentBox().GetTrackFragmentBox();
    const SampleAuxiliaryInformationSizesBox* sizes = SizesOf(fragment);
    if (sizes != nullptr) {
        // Checked before 'senc' is read. CheckSizes can then index the per-sample sizes by sample
        // index without a further bound check.
        CheckPlace(chunk, *sizes, sampleCount);
    }
    if (SampleEncryptionBox* senc = fragment.GetSampleEncryptionBox().Get()) {
        ReadSampleEncryption(*senc, sampleCount);
        if (sizes != nullptr) {
            CheckSizes(*sizes, senc->GetFlags());
        }
    } else if (sizes != nullptr) {
        QV_THROW(-1, "Auxiliary information outside SampleEncryptionBox is not supported");
    } else if (perSampleIVSize_ == 0) {
        // Without 'senc', constant-IV samples get one blank entry each, with no IV and no
        // subsamples, so DecryptSample decrypts the whole sample with the constant or host IV. The
        // swap releases capacity left from an earlier chunk before the new count is reserved.
        std::vector<SampleInfo>().swap(blankSamples_);
        box::ReadBudget::Reserve(blankSamples_, sampleCount);
        blankSamples_.resize(sampleCount);
        samples_ = blankSamples_;
    } else {
        QV_THROW(-1, "Protected samples without SampleEncryptionBox");
    }
}

void SampleProtection::DecryptSample(Crypto& context, uint8_t* sample, uint32_t size, uint32_t index,
                                     const AesBlock& hostIV) const
{
    if (!protected_) {
        return;
    }
    if (index >= samples_.size()) {
        QV_THROW(-1, "Sample without auxiliary information");
    }
    const SampleInfo& info = samples_[index];
    // Example: subsamples of 10 clear + 90 protected and 5 clear + 20 protected map 125 bytes, so
    // a 120-byte sample is rejected.
    const uint64_t mapped = std::accumulate(info.subsamples.begin(), info.subsamples.end(), uint64_t{0},
                                            [](uint64_t total, const SampleEncryptionBox::SubsampleInfo& entry) {
                                                return total + entry.bytesOfClearData + entry.bytesOfProtectedData;
                                            });
    if (mapped > size) {
        QV_THROW(-1, "Subsample sizes of SampleEncryptionBox run past the sample");
    }
    std::span<const uint8_t> iv = info.initializationVector;
    // IV precedence is the sample's own IV, then the track's constant IV, then the caller's
    // hostIV.
    if (iv.empty()) {
        iv = constantIV_.empty() ? std::span<const uint8_t>(hostIV) : std::span<const uint8_t>(constantIV_);
    }
    context.DecryptSample(sample, size, info.subsamples.data(), static_cast<uint32_t>(info.subsamples.size()),
                          iv.data(), static_cast<uint32_t>(iv.size()));
}

// Without an aux_info_type the information is the scheme's own.
bool SampleProtection::DescribesScheme(uint32_t flags, uint32_t auxInfoType) const
{
    return (flags & kAuxInfoTypePresent) == 0 || auxInfoType == scheme_;
}

const SampleAuxiliaryInformationSizesBox* SampleProtection::SizesOf(const TrackFragmentBox& fragment) const
{
    // The first box that describes the scheme wins; boxes for other aux_info_types are passed
    // over.
    for (const SampleAuxiliaryInformationSizesBox& sizes : fragment.GetSampleAuxiliaryInformationSizesBoxes()) {
        if (DescribesScheme(sizes.GetFlags(), sizes.GetAuxInfoType())) {
            return &sizes;
        }
    }
    return nullptr;
}

const SampleAuxiliaryInformationOffsetsBox* SampleProtection::OffsetsOf(const TrackFragmentBox& fragment) const
{
    for (const SampleAuxiliaryInformationOffsetsBox& offsets : fragment.GetSampleAuxiliaryInformationOffsetsBoxes()) {
        if (DescribesScheme(offsets.GetFlags(), offsets.GetAuxInfoType())) {
            return &offsets;
        }
    }
    return nullptr;
}

// 'saiz' describes the run's samples and 'saio' gives one offset for the
// run, within the chunk.
void SampleProtection::CheckPlace(const CMAFChunk& chunk, const SampleAuxiliaryInformationSizesBox& sizes,
                                  uint32_t sampleCount) const
{
    const bool sizedOneByOne = sizes.GetDefaultSampleInfoSize() == 0;
    if (sizes.GetSampleCount() != sampleCount ||
        (sizedOneByOne && sizes.GetSampleInfoSizes().size() != sampleCount)) {
        QV_THROW(-1, "Sample count of SampleAuxiliaryInformationSizesBox disagrees with TrackRunBox");
    }
    const SampleAuxiliaryInformationOffsetsBox* offsets = OffsetsOf(chunk.GetMovieFragmentBox().GetTrackFragmentBox());
    if (offsets == nullptr || offsets->GetOffsets().size() != 1) {
        QV_THROW(-1, "SampleAuxiliaryInformationOffsetsBox does not give one offset for the run");
    }
    // The chunk's extent is the 'moof' size as declared plus the 'mdat' size.
    const uint64_t chunkBytes = chunk.GetMovieFragmentBox().GetDeclaredSize() + chunk.GetMediaDataBox().GetSize();
    const uint64_t offset = offsets->GetOffsets().front();
    // The offset is compared first so that chunkBytes - offset cannot wrap. Example: with 1000
    // chunk bytes, an offset of 900 and 160 auxiliary bytes, the check fails because 160 > 100.
    if (offset > chunkBytes || AuxiliaryBytes(sizes) > chunkBytes - offset) {
        QV_THROW(-1, "Auxiliary information lies outside the chunk");
    }
}

// The chunk's box reads its entries from its own bytes once it knows the
// track's IV size.
void SampleProtection::ReadSampleEncryption(SampleEncryptionBox& senc, uint32_t sampleCount)
{
    senc.SetPerSampleIVSize(perSampleIVSize_);
    // A count mismatch throws before samples_ is replaced, so samples_ keeps the empty value
    // ReadChunk gave it.
    if (senc.GetSamples().size() != sampleCount) {
        QV_THROW(-1, "Sample count of SampleEncryptionBox disagrees with TrackRunBox");
    }
    samples_ = senc.GetSamples();
}

// Each sample's entry in 'senc' has the size 'saiz' gives it.
void SampleProtection::CheckSizes(const SampleAuxiliaryInformationSizesBox& sizes, uint32_t sencFlags) const
{
    const bool withSubsamples = (sencFlags & SampleEncryptionBox::kUseSubSampleEncryption) != 0;
    const std::vector<uint8_t>& perSample = sizes.GetSampleInfoSizes();
    for (size_t i = 0; i < samples_.size(); ++i) {
        // perSample[i] is in range because CheckPlace matched the table length to sampleCount, and
        // ReadSampleEncryption matched samples_ to the same count.
        const uint64_t expected = sizes.GetDefaultSampleInfoSize() != 0 ? sizes.GetDefaultSampleInfoSize() : perSample[i];
        if (EntrySize(samples_[i], withSubsamples) != expected) {
            QV_THROW(-1, "Sizes of SampleAuxiliaryInformationSizesBox disagree with SampleEncryptionBox");
        }
    }
}

} // namespace cmaf::muxer
