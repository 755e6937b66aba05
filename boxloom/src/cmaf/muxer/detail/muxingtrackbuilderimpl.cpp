/*
 * Gathers a track's settings through chained setters, then Build checks them and assembles a
 * MuxingTrackImpl from them. Build checks that the codec record matches the codec, that the
 * protection scheme is supported and that the crypto info's UUID texts are well formed. It then
 * asks the extension manager for a media handler and, when crypto info was given, a crypto
 * context. Strings are copied, but the codec data, user data and crypto info are kept only as
 * pointers and are read during Build, so they must still be valid then.
 */
#include <cmaf/common/types.h>
#include <cmaf/muxer/detail/ctext.h>
#include <cmaf/muxer/detail/extensionmanager.h>
#include <cmaf/muxer/detail/handler/io/trackfilehandler.h>
#include <cmaf/muxer/detail/muxingtrackbuilderimpl.h>
#include <cmaf/muxer/detail/muxingtrackimpl.h>
#include <qv/common/exceptions/qvexception.h>
#include <qv/common/io/bitstream.h>
#include <qv/common/types/uuid.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace cmaf::muxer {

using common::Fourcc;

namespace {

// Only 36-character text is tried. It counts as a UUID only if the UUID constructor parses it
// without throwing invalid_argument; any other exception passes on to the caller.
bool IsUuidText(const std::string& text)
{
    // The length also catches a NUL inside the text, where parsing stops.
    if (text.size() != 36) {
        return false;
    }
    try {
        // The parsed value is thrown away: only whether parsing throws matters.
        static_cast<void>(UUID(text.c_str()));
        return true;
    } catch (const std::invalid_argument&) {
        return false;
    }
}

void CheckUuidText(const std::string& text, const std::string& field)
{
    // The error names the field and the text in printable form, so a bad key ID can be traced to
    // its entry.
    if (!IsUuidText(text)) {
        QV_THROW(-1, "Malformed UUID text: " + field + " is \"" + Printable(text) +
                         "\"; a UUID is written as 8-4-4-4-12 hexadecimal digits, such as "
                         "a0b1c2d3-e4f5-0617-2839-4a5b6c7d8e9f");
    }
}

// The plug-in writes these into 'pssh' and 'tenc'; their form is checked
// here, where the field that holds a wrong one can be named.
void CheckIdentifierTexts(const CryptoInfo& info)
{
    // Every entry's system ID and each of its key IDs are checked, so a fault reads, for example,
    // "the key ID CryptoInfo.pssh[1].keyIds[0]".
    for (size_t entry = 0; entry < info.pssh.size(); ++entry) {
        const std::string field = "CryptoInfo.pssh[" + std::to_string(entry) + "]";
        CheckUuidText(info.pssh[entry].systemId, "the system ID " + field + ".systemId");
        for (size_t key = 0; key < info.pssh[entry].keyIds.size(); ++key) {
            CheckUuidText(info.pssh[entry].keyIds[key], "the key ID " + field + ".keyIds[" + std::to_string(key) + "]");
        }
    }
}

constexpr const char* kCodecDataUnmatched = "Codec and codec data type unmatched";

// Builds the record names used in mismatch messages. A data type other than video or audio is
// shown as its UUID text, made by copying its bytes into the common UUID type.
std::string RecordName(const UUID& dataType)
{
    if (dataType == CodecDataType::CDT_VIDEO_DATA) {
        return "a VideoCodecData";
    }
    if (dataType == CodecDataType::CDT_AUDIO_DATA) {
        return "an AudioCodecData";
    }
    qv::common::types::UUID text;
    text.bytes = dataType.bytes;
    return "a record of data type " + text.ToString();
}

} // namespace

// The registry may be null; Build then gives protected tracks to no registry.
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

// Only the address is kept. Build reads the record's leading bytes as its data type, so the record
// must outlive Build.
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

// A null pointer leaves the track unprotected. Otherwise the pointed-to info is read in Build and
// passed to the registry.
MuxingTrackBuilder& MuxingTrackBuilderImpl::SetCryptoInfo(const CryptoInfo* info)
{
    cryptoInfo_ = info;
    return *this;
}

std::shared_ptr<MuxingTrack> MuxingTrackBuilderImpl::Build()
{
    // All checks run before anything is created, so bad input leaves no handler, crypto or track
    // behind.
    CheckCodecData();
    CheckProtectionScheme();
    if (cryptoInfo_ != nullptr) {
        CheckIdentifierTexts(*cryptoInfo_);
    }
    ExtensionManager& extensions = *ExtensionManager::GetInstance();
    // The handler is chosen from the codec and its record; a null result means no extension serves
    // the codec.
    MediaHandlerPtr handler = extensions.CreateMediaHandlerFromCodecData(codec_, codecData_);
    if (!handler) {
        throw std::runtime_error("Could not create media handler" + extensions.ExplainUnservedCodec(codec_));
    }
    // Crypto is made after the handler because it needs the handler to list its protected ranges.
    CryptoPtr crypto = CreateCrypto(*handler);
    auto track = std::make_shared<MuxingTrackImpl>();
    track->SetCodec(codec_);
    track->SetMediaHandler(std::move(handler));
    track->SetExtraText1(extraText1_.c_str());
    track->SetExtraText2(extraText2_.c_str());
    track->SetLanguage(language_.c_str());
    track->SetUserData(userData_);
    // An empty path adds no track-file output; the track's outputs then come from elsewhere.
    if (!trackFilePath_.empty()) {
        track->AddIOHandler(TrackFileHandler::ForOutput(trackFilePath_));
    }
    track->SetSelectionSetName(selectionSetName_.c_str());
    track->SetSwitchingSetName(switchingSetName_.c_str());
    track->SetTrackName(trackName_.c_str());
    if (crypto) {
        // Crypto is only non-null when cryptoInfo_ is set, so the dereference here has a target.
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
        throw std::runtime_error("Codec data not set: call SetCodecData with the track's codec record (a "
                                 "VideoCodecData or an AudioCodecData, or a plug-in's) before Build");
    }
    // An unset codec is refused before the record is read, so the message can name the missing
    // SetCodec call.
    if (codec_.id == Codec::UNKNOWN.id) {
        throw std::runtime_error(std::string(kCodecDataUnmatched) +
                                 ": no codec was set; call SetCodec with the track's codec (Codec::H264, "
                                 "Codec::HEVC, Codec::AAC or a plug-in's) before Build");
    }
    UUID dataType;
    // A UUID's worth of leading bytes is taken as the record's data type. For example, an audio
    // record given for a video codec gives "the codec ... needs a VideoCodecData, the codec data
    // given is an AudioCodecData".
    std::memcpy(dataType.bytes.data(), codecData_, dataType.bytes.size());
    if (dataType != codec_.dataType) {
        throw std::runtime_error(std::string(kCodecDataUnmatched) + ": the codec " + CodecText(codec_) + " needs " +
                                 RecordName(codec_.dataType) + ", the codec data given is " + RecordName(dataType));
    }
}

void MuxingTrackBuilderImpl::CheckProtectionScheme() const
{
    // With no crypto info the track is unprotected and this passes. Any scheme other than 'cenc'
    // or 'cbcs', such as 'cens', is refused.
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
    // Only the first entry's key IDs count: keys listed only in later entries do not satisfy this.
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
    // An unprotected track gets no crypto, and Build attaches none.
    if (cryptoInfo_ == nullptr) {
        return nullptr;
    }
    // A handler that lists no ranges is refused rather than writing samples unprotected.
    if (!handler.ListsCryptables()) {
        throw std::runtime_error("The codec's samples cannot be protected: its handler lists no protected ranges");
    }
    CryptoPtr crypto = ExtensionManager::GetInstance()->CreateCryptoContext(*cryptoInfo_, true);
    if (!crypto) {
        // A null context means no extension serves the scheme; the message says so for that
        // scheme.
        throw std::runtime_error(ExtensionManager::GetInstance()->UnservedSchemeMessage(cryptoInfo_->scheme));
    }
    // The key ID is checked last, so a missing key ID is reported only after the scheme proved to
    // be served.
    CheckKeyId(*cryptoInfo_);
    return crypto;
}

} // namespace cmaf::muxer
