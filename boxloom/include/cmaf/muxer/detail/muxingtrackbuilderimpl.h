#pragma once

#include <cmaf/muxer/codec.h>
#include <cmaf/muxer/crypto.h>
#include <cmaf/muxer/detail/extensionmanager.h>
#include <cmaf/muxer/detail/keyivregistry.h>
#include <cmaf/muxer/muxer.h>

#include <filesystem>
#include <memory>
#include <string>

namespace cmaf::muxer {

// Collects what one track needs and binds its codec at Build. The codec-data
// record and the protection settings are kept by pointer and must stay valid
// until Build returns; texts are copied.
class MuxingTrackBuilderImpl : public MuxingTrackBuilder {
public:
    MuxingTrackBuilderImpl() = default;
    // A builder of a muxer refuses a protected track under the key and IV
    // of another live track of that muxer.
    explicit MuxingTrackBuilderImpl(std::shared_ptr<KeyIVRegistry> keyIVs);

    MuxingTrackBuilder& SetCodec(const CodecInfo& codec) override;
    MuxingTrackBuilder& SetLanguage(const char* language) override;
    MuxingTrackBuilder& SetExtraText1(const char* text) override;
    MuxingTrackBuilder& SetExtraText2(const char* text) override;
    MuxingTrackBuilder& SetCodecData(const void* codecData) override;
    MuxingTrackBuilder& SetUserData(void* userData) override;
    MuxingTrackBuilder& SetSelectionSetName(const char* name) override;
    MuxingTrackBuilder& SetSwitchingSetName(const char* name) override;
    MuxingTrackBuilder& SetTrackName(const char* name) override;
    MuxingTrackBuilder& SetTrackFilePath(std::filesystem::path path) override;
    MuxingTrackBuilder& SetCryptoInfo(const CryptoInfo* info) override;
    // A new track with a new media handler. Raises std::runtime_error when
    // the codec data is missing or of another type than the codec's, when no
    // provider makes a handler for the codec, when the codec's media
    // timescale is not a whole number of ticks per second; for protection
    // settings with a scheme other than 'cenc' or 'cbcs' ("Unsupported
    // ProtectionScheme"), that no loaded encryption extension serves (samples
    // are never written in the clear when protection was asked for), for a
    // codec whose handler lists no protected ranges, or with the key and IV
    // of another live track of the same muxer; also for a track-file path
    // the file system cannot hold or that the output of a track still alive
    // already writes. Raises QvException for a key or system ID of the
    // protection settings that is not UUID text.
    std::shared_ptr<MuxingTrack> Build() override;
    virtual ~MuxingTrackBuilderImpl();

private:
    void CheckCodecData() const;
    void CheckProtectionScheme() const;
    CryptoPtr CreateCrypto(const MediaHandler& handler) const;

    CodecInfo codec_ = Codec::UNKNOWN;
    const void* codecData_ = nullptr;
    std::string language_;
    std::string extraText1_;
    std::string extraText2_;
    std::string selectionSetName_;
    std::string switchingSetName_;
    std::string trackName_;
    std::filesystem::path trackFilePath_;
    const CryptoInfo* cryptoInfo_ = nullptr;
    void* userData_ = nullptr;
    std::shared_ptr<KeyIVRegistry> keyIVs_;
};

} // namespace cmaf::muxer
