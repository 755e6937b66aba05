#pragma once

#include <cmaf/box/cenc/sampleencryptionbox.h>
#include <cmaf/box/isobmff/protectionschemeinformationbox.h>
#include <cmaf/muxer/crypto.h>
#include <cmaf/muxer/detail/cmafchunk.h>

#include <cstdint>
#include <span>
#include <vector>

namespace cmaf::muxer {

// How a protected track's file says its samples decrypt: the defaults of
// its 'tenc' (IV size, constant IV, pattern) and, chunk by chunk, each
// sample's IV and subsample map from 'senc', checked against 'saiz' and
// 'saio' where they are. Nothing of it comes from the media handler's
// ranges, so files of other packagers decrypt too.
class SampleProtection {
public:
    // Raises QvException for a 'sinf' without 'tenc', or whose IV sizes are
    // not 0, 8 or 16.
    explicit SampleProtection(const box::isobmff::ProtectionSchemeInformationBox& sinf);

    // The settings of a decrypting context: scheme, pattern, key and IV.
    CryptoInfo DecryptionSettings(const AesBlock& key, const AesBlock& iv) const;

    // Reads the auxiliary information of the chunk's sampleCount samples,
    // charged to the read budget open on this thread, the chunk's. Raises
    // QvException when it is missing, lies outside 'senc' or the chunk, or
    // disagrees with the run. The chunk's 'senc' is left read with the
    // track's IV size.
    void ReadChunk(CMAFChunk& chunk, uint32_t sampleCount);

    // Decrypts sample n of the chunk in place. The host's IV serves only a
    // file that carries neither per-sample IVs nor a constant IV. Raises
    // QvException for a subsample map that runs past the sample.
    void DecryptSample(Crypto& context, uint8_t* sample, uint32_t size, uint32_t index, const AesBlock& hostIV) const;

private:
    using SampleInfo = box::cenc::SampleEncryptionBox::SampleInfo;

    const box::isobmff::SampleAuxiliaryInformationSizesBox* SizesOf(
        const box::isobmff::TrackFragmentBox& fragment) const;
    const box::isobmff::SampleAuxiliaryInformationOffsetsBox* OffsetsOf(
        const box::isobmff::TrackFragmentBox& fragment) const;
    bool DescribesScheme(uint32_t flags, uint32_t auxInfoType) const;
    void CheckPlace(const CMAFChunk& chunk, const box::isobmff::SampleAuxiliaryInformationSizesBox& sizes,
                    uint32_t sampleCount) const;
    void ReadSampleEncryption(box::cenc::SampleEncryptionBox& senc, uint32_t sampleCount);
    void CheckSizes(const box::isobmff::SampleAuxiliaryInformationSizesBox& sizes, uint32_t sencFlags) const;

    uint32_t scheme_ = 0;
    bool protected_ = false;
    uint8_t perSampleIVSize_ = 0;
    std::vector<uint8_t> constantIV_;
    uint8_t cryptByteBlock_ = 0;
    uint8_t skipByteBlock_ = 0;
    // The current chunk's samples, as its 'senc' holds them; without
    // subsamples a sample is protected whole.
    std::span<const SampleInfo> samples_;
    // The samples of a chunk without 'senc', whose IVs are constant.
    std::vector<SampleInfo> blankSamples_;
};

} // namespace cmaf::muxer
