#include <cmaf/common/types.h>
#include <cmaf/muxer/detail/ctext.h>
#include <cmaf/muxer/detail/extensionmanager.h>
#include <cmaf/muxer/detail/handler/io/pathcomponent.h>
#include <cmaf/muxer/detail/handler/io/trackfilehandler.h>
#include <cmaf/muxer/detail/muxingtrackbuilderimpl.h>
#include <cmaf/muxer/detail/muxingtrackimpl.h>
#include <qv/common/io/bitstream.h>

#include <cstring>
#include <stdexcept>
#include <utility>

namespace cmaf::muxer {

using common::Fourcc;

MuxingTrackBuilderImpl::MuxingTrackBuilderImpl(std::shared_ptr<KeyIVRegistry> keyIVs) : keyIVs_(std::move(keyIVs)) {}

MuxingTrackBuilderImpl::~MuxingTrackBuilderImpl() = default;

MuxingTrackBuilder& MuxingTrackBuilderImpl::SetCodec(const CodecInfo& codec)
{
    codec_ = codec;
    return *this;
}

MuxingTrackBuilder& MuxingTrackBuilderImpl::SetLanguage(const char* language)
{
    language_ = TextOrEmpty(language);
    return *this;
}

MuxingTrackBuilder& MuxingTrackBuilderImpl::SetExtraText1(const char* text)
{
    extraText1_ = TextOrEmpty(text);
    return *this;
}

MuxingTrackBuilder& MuxingTrackBuilderImpl::SetExtraText2(const char* text)
{
    extraText2_ = TextOrEmpty(text);
    return *this;
}

MuxingTrackBuilder& MuxingTrackBuilderImpl::SetCodecData(const void* codecData)
{
    codecData_ = codecData;
    return *this;
}

MuxingTrackBuilder& MuxingTrackBuilderImpl::SetUserData(void* userData)
{
    userData_ = userData;
    return *this;
}

MuxingTrackBuilder& MuxingTrackBuilderImpl::SetSelectionSetName(const char* name)
{
    selectionSetName_ = TextOrEmpty(name);
    return *this;
}

MuxingTrackBuilder& MuxingTrackBuilderImpl::SetSwitchingSetName(const char* name)
{
    switchingSetName_ = TextOrEmpty(name);
    return *this;
}

MuxingTrackBuilder& MuxingTrackBuilderImpl::SetTrackName(const char* name)
{
    trackName_ = TextOrEmpty(name);
    return *this;
}

MuxingTrackBuilder& MuxingTrackBuilderImpl::SetTrackFilePath(std::filesystem::path path)
{
    trackFilePath_ = std::move(path);
    return *this;
}

MuxingTrackBuilder& MuxingTrackBuilderImpl::SetCryptoInfo(const CryptoInfo* info)
{
    cryptoInfo_ = info;
    return *this;
}

std::shared_ptr<MuxingTrack> MuxingTrackBuilderImpl::Build()
{
    CheckCodecData();
    CheckProtectionScheme();
    MediaHandlerPtr handler = ExtensionManager::GetInstance()->CreateMediaHandlerFromCodecData(codec_, codecData_);
    if (!handler) {
        throw std::runtime_error("Could not create media handler");
    }
    CryptoPtr crypto = CreateCrypto(*handler);
    auto track = std::make_shared<MuxingTrackImpl>();
    track->SetCodec(codec_);
    track->SetMediaHandler(std::move(handler));
    track->SetExtraText1(extraText1_.c_str());
    track->SetExtraText2(extraText2_.c_str());
    track->SetLanguage(language_.c_str());
    track->SetUserData(userData_);
    if (!trackFilePath_.empty()) {
        CheckOutputDirectory(trackFilePath_.has_parent_path() ? trackFilePath_.parent_path() : ".");
        track->AddIOHandler(TrackFileHandler::ForOutput(trackFilePath_));
    }
    track->SetSelectionSetName(selectionSetName_.c_str());
    track->SetSwitchingSetName(switchingSetName_.c_str());
    track->SetTrackName(trackName_.c_str());
    if (crypto) {
        if (keyIVs_) {
            keyIVs_->Claim(*cryptoInfo_, track);
        }
        track->SetCrypto(std::move(crypto));
    }
    return track;
}

// The record's leading dataType must be the codec's; a record that is not
// there cannot be read at all.
void MuxingTrackBuilderImpl::CheckCodecData() const
{
    if (codecData_ == nullptr) {
        throw std::runtime_error("Codec data not set");
    }
    UUID dataType;
    std::memcpy(dataType.bytes.data(), codecData_, dataType.bytes.size());
    if (dataType != codec_.dataType) {
        throw std::runtime_error("Codec and codec data type unmatched");
    }
}

void MuxingTrackBuilderImpl::CheckProtectionScheme() const
{
    if (cryptoInfo_ != nullptr && cryptoInfo_->scheme != Fourcc("cenc") && cryptoInfo_->scheme != Fourcc("cbcs")) {
        throw std::runtime_error("Unsupported ProtectionScheme '" + qv::common::io::FourccToString(cryptoInfo_->scheme) + "'" +
                                 ": the supported schemes are 'cenc' and 'cbcs'");
    }
}

namespace {

// The 'tenc' default_KID is the first key ID of the first 'pssh' entry;
// without one readers could not tell which key to use.
void CheckKeyId(const CryptoInfo& info)
{
    if (info.pssh.empty() || info.pssh.front().keyIds.empty()) {
        throw std::runtime_error("A protected track needs a key ID: list it in the keyIds of the CryptoInfo's "
                                 "first pssh entry (PsshInfo), which the track writes as its default_KID");
    }
}

} // namespace

// Samples are never written in the clear when protection was asked for, nor
// under an entry that claims protection for a codec whose ranges are unknown.
CryptoPtr MuxingTrackBuilderImpl::CreateCrypto(const MediaHandler& handler) const
{
    if (cryptoInfo_ == nullptr) {
        return nullptr;
    }
    if (!handler.ListsCryptables()) {
        throw std::runtime_error("The codec's samples cannot be protected: its handler lists no protected ranges");
    }
    CryptoPtr crypto = ExtensionManager::GetInstance()->CreateCryptoContext(*cryptoInfo_, true);
    if (!crypto) {
        throw std::runtime_error(ExtensionManager::GetInstance()->UnservedSchemeMessage(cryptoInfo_->scheme));
    }
    CheckKeyId(*cryptoInfo_);
    return crypto;
}

} // namespace cmaf::muxer
