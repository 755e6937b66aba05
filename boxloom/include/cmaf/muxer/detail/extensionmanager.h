#pragma once

#include <cmaf/export.h>
#include <cmaf/muxer/codec.h>
#include <cmaf/muxer/crypto.h>
#include <cmaf/muxer/extensionentrypoints.h>
#include <cmaf/muxer/uuid.h>
#include <cmaf/version.h>

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cmaf::muxer {

using box::isobmff::MediaHeader;
using box::isobmff::SampleEntry;

// Bits of a provider's type flags.
inline constexpr uint32_t kMediaExtension = 1;
inline constexpr uint32_t kEncryptionExtension = 4;

// The entry of one codec provider: a loaded library or a built-in codec. The
// functions have the plain signatures libraries export; a function the
// provider lacks, or that its type flags did not bind, is null.
struct ExtensionInfo {
    void* module = nullptr;
    uint32_t (*GetExtensionTypeFlags)() = nullptr;
    const char* (*GetExtensionIdentifier)() = nullptr;
    const char* (*GetExtensionDisplayName)() = nullptr;
    const char* (*GetExtensionSimpleName)() = nullptr;
    uint64_t (*GetExtensionVersion)() = nullptr;
    uint64_t (*GetMinBoxloomVersion)() = nullptr;
    void (*GetExtensionCodecs)(const CodecInfo** codecs, uint32_t* count) = nullptr;
    const char* (*GetExtensionTrackFileExtension)() = nullptr;
    void (*GetExtensionSampleEntryTypes)(const uint32_t** types, uint32_t* count) = nullptr;
    SampleEntry* (*CreateSampleEntryFromType)(uint32_t type, uint32_t size) = nullptr;
    MediaHandler* (*CreateMediaHandlerFromCodecData)(const void* codecData) = nullptr;
    MediaHandler* (*CreateMediaHandlerFromSampleEntry)(SampleEntry* entry) = nullptr;
    void (*DestroyMediaHandler)(MediaHandler* handler) = nullptr;
    Crypto* (*CreateCryptoContext)(uint32_t scheme) = nullptr;
    void (*DestroyCryptoContext)(Crypto* context) = nullptr;
    void (*GetSupportedCryptoScheme)(const uint32_t** schemes, uint32_t* count) = nullptr;
};

// The entry of one media header four-character code.
struct MediaHeaderFunctions {
    void (*GetMediaTypeHeaderTypes)(const uint32_t** types, uint32_t* count) = nullptr;
    MediaHeader* (*CreateMediaTypeHeaderFromType)(uint32_t type, uint32_t size) = nullptr;
    void (*DestroyMediaTypeHeader)(MediaHeader* header) = nullptr;
};

// Hands a media handler back to the provider that created it. Handlers have
// no virtual destructor, and the provider of a codec may be replaced while
// its handlers live, so the destroy function is taken at creation.
struct MediaHandlerDeleter {
    void (*DestroyMediaHandler)(MediaHandler* handler) = nullptr;
    void operator()(MediaHandler* handler) const { DestroyMediaHandler(handler); }
};
using MediaHandlerPtr = std::unique_ptr<MediaHandler, MediaHandlerDeleter>;

// The same for encryption contexts.
struct CryptoDeleter {
    void (*DestroyCryptoContext)(Crypto* context) = nullptr;
    void operator()(Crypto* context) const { DestroyCryptoContext(context); }
};
using CryptoPtr = std::unique_ptr<Crypto, CryptoDeleter>;

// The process-wide registry through which everything codec-specific is
// created: media handlers by codec or sample entry type, sample entries and
// media header boxes by four-character code, encryption contexts by scheme.
// It has no lock: its creation and loading must not run at the same time as
// any other use. Only its public calls are exported, for the suites that
// load plug-ins and must share this one registry with them. The box
// library makes codec boxes through it.
class ExtensionManager {
public:
    // Created at the first call with the built-in codecs and media header
    // types; never destroyed, since objects its providers made may outlive
    // every user.
    BOXLOOM_API static ExtensionManager* GetInstance();

    ExtensionManager(const ExtensionManager&) = delete;
    ExtensionManager& operator=(const ExtensionManager&) = delete;

    // Adds a directory in which libraries are looked for, after the others.
    BOXLOOM_API void AddSearchDirectory(std::string path);

    // Loads and registers the named libraries in order. A bare name N is
    // libN.so found by the loader's search; a name with a '/' is a path. A
    // library that does not load is skipped; one that lacks an information
    // function or a list function its type flags require raises "Invalid
    // extension library", one that needs a later version "Boxloom version is
    // unmatched". Such a library stays loaded but unregistered, and the names
    // after it are not loaded. Libraries are never unloaded.
    BOXLOOM_API void Load(const char* const* names, uint32_t count);

    // A new, unread sample entry of the type, or none when no provider makes it.
    BOXLOOM_API std::unique_ptr<SampleEntry> CreateSampleEntryFromType(uint32_t type, uint32_t size) const;

    // A handler for the codec-data record from the provider of the codec, or
    // none when the codec is not registered or its provider makes no handler
    // for the record.
    BOXLOOM_API MediaHandlerPtr CreateMediaHandlerFromCodecData(const CodecInfo& codec, const void* codecData) const;

    // A handler for the entry from the provider of its type, or none. The
    // handler refers to the entry, which must outlive it.
    BOXLOOM_API MediaHandlerPtr CreateMediaHandlerFromSampleEntry(SampleEntry* entry) const;

    // The track-file extension of the codec's provider, static text, or null
    // when the codec is not registered or its provider names none.
    BOXLOOM_API const char* GetTrackFileExtension(const CodecInfo& codec) const;

    // A new, unread media header box, or none when the code is not
    // registered. The handle gives the box back to the destroy function of
    // the provider that created it.
    BOXLOOM_API std::shared_ptr<MediaHeader> CreateMediaTypeHeaderFromType(uint32_t type, uint32_t size) const;

    // Destroys a media header box through the functions registered for its
    // type, or through its virtual destructor; a null box is ignored.
    BOXLOOM_API void DestroyMediaTypeHeader(MediaHeader* header) const;

    // A context of the settings' scheme from the first provider of the
    // scheme, initialised for the direction and given the key and the IV; or
    // none when no provider serves the scheme.
    BOXLOOM_API CryptoPtr CreateCryptoContext(const CryptoInfo& info, bool encrypt) const;

    // Files the provider under each codec's identifier, replacing an earlier
    // provider.
    BOXLOOM_API void RegisterCodecs(const ExtensionInfo& provider, std::span<const CodecInfo> codecs);

    // Files the provider under each type, replacing an earlier provider.
    BOXLOOM_API void RegisterSampleEntryTypes(const ExtensionInfo& provider, std::span<const uint32_t> types);

    // Files the functions under each code they list that is not registered
    // yet: a code keeps its first provider. Functions that are not all
    // present register nothing.
    BOXLOOM_API void RegisterMediaHeaderTypes(const MediaHeaderFunctions& functions);

    // Files the provider under each scheme that is not registered yet: a
    // scheme keeps its first provider.
    BOXLOOM_API void RegisterCryptoSchemes(const ExtensionInfo& provider, std::span<const uint32_t> schemes);

    // What to add to an error that a missing plug-in explains: the plug-in
    // to load, then the libraries asked for that did not load.
    std::string ExplainMissingPlugin(std::string_view plugin) const;

    // The message of a protection scheme no provider serves, with the
    // scheme and what to load.
    BOXLOOM_API std::string UnservedSchemeMessage(uint32_t scheme) const;

    // The detail of an entry type no provider reads: the type, the plug-in
    // known to serve it, if one is, and the libraries that did not load.
    std::string ExplainUnservedSampleEntry(uint32_t type) const;

    // The detail of a codec no provider made a handler for: the codec, the
    // plug-in known to serve it, if one is, and the libraries that did not
    // load.
    std::string ExplainUnservedCodec(const CodecInfo& codec) const;

private:
    ExtensionManager();

    // Loads the name from the first search directory where it opens.
    void LoadLibrary(std::string_view name);
    // Binds and files the functions the library's type flags call for.
    void Register(const ExtensionInfo& information);
    // The libraries asked for that did not load, as they were named, each
    // with the loader's reasons, in parentheses; empty when every one
    // loaded. Whoever built one, it may be what serves the missing codec.
    std::string ExplainUnloadedLibraries() const;

    std::map<UUID, ExtensionInfo> codecs_;
    std::map<uint32_t, ExtensionInfo> sampleEntryTypes_;
    std::map<uint32_t, MediaHeaderFunctions> mediaHeaderTypes_;
    std::vector<std::string> basePaths_;
    std::map<uint32_t, ExtensionInfo> cryptoSchemes_;
    // Name asked for -> why it did not load.
    std::map<std::string, std::string, std::less<>> unloaded_;
};

} // namespace cmaf::muxer
