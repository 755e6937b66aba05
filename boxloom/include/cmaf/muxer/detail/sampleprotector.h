#pragma once

#include <cmaf/box/cenc/sampleencryptionbox.h>
#include <cmaf/box/isobmff/trackfragmentbox.h>
#include <cmaf/muxer/crypto.h>
#include <cmaf/muxer/detail/extensionmanager.h>
#include <cmaf/muxer/mediahandler.h>

#include <cstdint>
#include <optional>

namespace cmaf::muxer {

// What 'senc' and 'saiz' say of one protected sample.
struct SampleEncryptionInfo {
    box::cenc::SampleEncryptionBox::SampleInfo entry;
    uint8_t ivSize = 0;
    uint8_t auxiliaryInfoSize = 0;
};

// The muxing half of protection (SampleProtection reads it back): encrypts
// every sample of a track in place under its own IV, counted over the whole
// track, and describes it in its chunk's 'senc', 'saiz' and 'saio'.
class SampleProtector {
public:
    void SetCrypto(CryptoPtr crypto);
    bool Protects() const { return crypto_ != nullptr; }

    // Gives the header the context's 'pssh' boxes and 'sinf'.
    void ProtectHeader(CMAFHeader& header) const;
    // Encrypts the handler's newest sample and describes it; nothing when
    // the track is not protected. The IV's index moves on only once the
    // sample is counted, so a refused frame leaves it for the next.
    std::optional<SampleEncryptionInfo> Protect(MediaHandler& handler, uint32_t sampleSize);
    void Count(const std::optional<SampleEncryptionInfo>& encryptionInfo);

    // Lists the sample in the fragment's 'senc' and 'saiz', adding them and
    // 'saio' for the fragment's first sample.
    static void Describe(box::isobmff::TrackFragmentBox& fragment, const SampleEncryptionInfo& encryptionInfo);
    // Takes the fragment's last sample out of its 'senc' and 'saiz', as
    // Describe listed it; none when the fragment describes no sample.
    static std::optional<SampleEncryptionInfo> TakeLast(box::isobmff::TrackFragmentBox& fragment);

private:
    CryptoPtr crypto_;
    // Samples protected so far: the index of the next one.
    uint64_t protectedSamples_ = 0;
};

} // namespace cmaf::muxer
