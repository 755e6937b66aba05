#include <cmaf/box/codecboxfactory.h>
#include <cmaf/box/isobmff/mediaheader.h>
#include <cmaf/box/isobmff/sample/sampleentry.h>
#include <cmaf/common/types.h>
#include <cmaf/muxer/detail/builtincodecs.h>
#include <cmaf/muxer/detail/ctext.h>
#include <cmaf/muxer/detail/extensionlibrary.h>
#include <cmaf/muxer/detail/extensionmanager.h>
#include <cmaf/muxer/mediahandler.h>
#include <qv/common/io/bitstream.h>

#include <algorithm>
#include <array>

#include <stdexcept>
#include <string>
#include <utility>

namespace cmaf::muxer {

namespace {

// What a list function hands out; a null array lists nothing.
template <class Item>
std::span<const Item> List(void (*function)(const Item**, uint32_t*))
{
    const Item* items = nullptr;
    uint32_t count = 0;
    function(&items, &count);
    return items != nullptr ? std::span<const Item>(items, count) : std::span<const Item>();
}

// A provider that cannot take back what it makes is not asked to make it.
MediaHandlerPtr CreateHandler(const ExtensionInfo& provider, auto create, auto argument)
{
    if (create == nullptr || provider.DestroyMediaHandler == nullptr) {
        return nullptr;
    }
    return MediaHandlerPtr(create(argument), MediaHandlerDeleter{provider.DestroyMediaHandler});
}

// The entries of the volumetric plug-in, so that a file of them read
// without it says which plug-in to load.
constexpr std::array<uint32_t, 9> kVolumetricEntryTypes = {
    common::Fourcc("6vpt"), common::Fourcc("dyvm"), common::Fourcc("v3ag"), common::Fourcc("v3c1"),
    common::Fourcc("v3cb"), common::Fourcc("v3cg"), common::Fourcc("v3e1"), common::Fourcc("v3eg"),
    common::Fourcc("v3t1")};

// The codecs the plug-ins add, by id, so that a track of one built without
// its plug-in says which to load.
struct PluginCodec {
    UUID id;
    const char* plugin;
};

constexpr std::array<PluginCodec, 2> kPluginCodecs = {{{UUID("536fb85b-bcd2-49c7-9f3d-1a5f4cf0c4a6"), "tilemod"},
                                                       {UUID("60c284a3-b8c9-4a97-b38c-71495c84f16c"), "volumod"}}};

// major.minor.patch.build, 16 bits each.
std::string VersionText(uint64_t version)
{
    std::string text;
    for (int shift = 48; shift >= 0; shift -= 16) {
        text += std::to_string((version >> shift) & 0xFFFF) + (shift != 0 ? "." : "");
    }
    return text;
}

// The registry as the box library sees it. An adapter rather than a base
// of the registry, so the registry stays a plain class, whose type
// information the library need not export.
class RegistryBoxFactory final : public box::isobmff::CodecBoxFactory {
public:
    std::unique_ptr<SampleEntry> CreateSampleEntryFromType(uint32_t type, uint32_t size) const override
    {
        return ExtensionManager::GetInstance()->CreateSampleEntryFromType(type, size);
    }

    std::string ExplainUnservedSampleEntry(uint32_t type) const override
    {
        return ExtensionManager::GetInstance()->ExplainUnservedSampleEntry(type);
    }

    std::shared_ptr<MediaHeader> CreateMediaTypeHeaderFromType(uint32_t type, uint32_t size) const override
    {
        return ExtensionManager::GetInstance()->CreateMediaTypeHeaderFromType(type, size);
    }
};

const box::isobmff::CodecBoxFactory& Registry()
{
    static const RegistryBoxFactory factory;
    return factory;
}

// Boxes may be read before anything else uses the registry, so it is
// installed with the library and created at the first box that needs it.
[[maybe_unused]] const bool kRegistryInstalled = (box::isobmff::InstallCodecBoxFactory(&Registry), true);

} // namespace

ExtensionManager* ExtensionManager::GetInstance()
{
    static ExtensionManager* const instance = new ExtensionManager();
    return instance;
}

ExtensionManager::ExtensionManager()
{
    RegisterBuiltInCodecs(*this);
    RegisterBuiltInMediaHeaders(*this);
    // The empty directory leaves the search to the loader.
    basePaths_.emplace_back();
}

void ExtensionManager::AddSearchDirectory(std::string path)
{
    basePaths_.push_back(std::move(path));
}

void ExtensionManager::Load(const char* const* names, uint32_t count)
{
    if (names == nullptr) {
        return;
    }
    for (const char* name : std::span(names, count)) {
        if (name != nullptr) {
            LoadLibrary(name);
        }
    }
}

// A library that does not load is skipped without a message; the loader's
// reasons are kept for the error of whatever then finds it missing.
void ExtensionManager::LoadLibrary(std::string_view name)
{
    std::string reasons;
    for (const std::string& basePath : basePaths_) {
        const std::string path = ExtensionLibraryPath(basePath, name);
        void* module = OpenExtensionLibrary(path);
        if (module == nullptr) {
            reasons += (reasons.empty() ? "" : "; ") + ExtensionLoadError();
            continue;
        }
        unloaded_.erase(std::string(name));
        try {
            const ExtensionInfo information = BindInformationFunctions(module);
            const uint64_t required = information.GetMinBoxloomVersion();
            if (required > kBoxloomVersion) {
                throw std::runtime_error("Boxloom version is unmatched: it needs version " + VersionText(required) +
                                         ", this library is " + VersionText(kBoxloomVersion));
            }
            RefuseOtherInterface(module);
            Register(information);
        } catch (const std::runtime_error& error) {
            throw std::runtime_error(std::string(error.what()) + " (library \"" + path + "\")");
        }
        return;
    }
    unloaded_[std::string(name)] = reasons;
}

std::string ExtensionManager::ExplainMissingPlugin(std::string_view plugin) const
{
    return "; load the plug-in \"" + std::string(plugin) + "\" with LoadCMAFExtensions first" +
           ExplainUnloadedLibraries();
}

std::string ExtensionManager::ExplainUnloadedLibraries() const
{
    std::string text;
    const char* separator = " (plug-ins asked for that did not load: \"";
    for (const auto& [name, reason] : unloaded_) {
        text += separator + name + "\": " + reason;
        separator = "; \"";
    }
    return unloaded_.empty() ? text : text + ")";
}

std::string ExtensionManager::UnservedSchemeMessage(uint32_t scheme) const
{
    return "No encryption extension serves the protection scheme '" + qv::common::io::FourccToString(scheme) + "'" +
           ExplainMissingPlugin("cloakmod");
}

std::string ExtensionManager::ExplainUnservedSampleEntry(uint32_t type) const
{
    const std::string named = ": '" + qv::common::io::FourccToString(type) + "'";
    if (type == common::Fourcc("av01")) {
        return named + ExplainMissingPlugin("tilemod");
    }
    if (std::ranges::find(kVolumetricEntryTypes, type) != kVolumetricEntryTypes.end()) {
        return named + ExplainMissingPlugin("volumod");
    }
    return named + ", a sample entry no loaded plug-in reads" + ExplainUnloadedLibraries();
}

std::string ExtensionManager::ExplainUnservedCodec(const CodecInfo& codec) const
{
    const std::string named = ": the codec " + CodecText(codec);
    if (codecs_.contains(codec.id)) {
        return named + ": its plug-in made no handler for the codec data";
    }
    const auto plugin = std::ranges::find(kPluginCodecs, codec.id, &PluginCodec::id);
    if (plugin != kPluginCodecs.end()) {
        return named + ExplainMissingPlugin(plugin->plugin);
    }
    return named + ", a codec no loaded plug-in serves" + ExplainUnloadedLibraries();
}

// Everything is bound and checked before anything is filed, so a refused
// library leaves no entry behind.
void ExtensionManager::Register(const ExtensionInfo& information)
{
    const uint32_t flags = information.GetExtensionTypeFlags();
    const bool media = (flags & kMediaExtension) != 0;
    const bool encryption = (flags & kEncryptionExtension) != 0;

    ExtensionInfo mediaEntry = information;
    MediaHeaderFunctions mediaHeaders;
    if (media) {
        BindMediaFunctions(mediaEntry);
        mediaHeaders = BindMediaHeaderFunctions(information.module);
    }
    // The entries filed under codecs and sample entry types carry no
    // encryption functions.
    ExtensionInfo encryptionEntry = mediaEntry;
    if (encryption) {
        BindEncryptionFunctions(encryptionEntry);
    }

    if (media) {
        RegisterCodecs(mediaEntry, List(mediaEntry.GetExtensionCodecs));
        RegisterSampleEntryTypes(mediaEntry, List(mediaEntry.GetExtensionSampleEntryTypes));
        RegisterMediaHeaderTypes(mediaHeaders);
    }
    if (encryption) {
        RegisterCryptoSchemes(encryptionEntry, List(encryptionEntry.GetSupportedCryptoScheme));
    }
}

std::unique_ptr<SampleEntry> ExtensionManager::CreateSampleEntryFromType(uint32_t type, uint32_t size) const
{
    const auto found = sampleEntryTypes_.find(type);
    if (found == sampleEntryTypes_.end() || found->second.CreateSampleEntryFromType == nullptr) {
        return nullptr;
    }
    return std::unique_ptr<SampleEntry>(found->second.CreateSampleEntryFromType(type, size));
}

MediaHandlerPtr ExtensionManager::CreateMediaHandlerFromCodecData(const CodecInfo& codec, const void* codecData) const
{
    const auto found = codecs_.find(codec.id);
    if (found == codecs_.end()) {
        return nullptr;
    }
    return CreateHandler(found->second, found->second.CreateMediaHandlerFromCodecData, codecData);
}

MediaHandlerPtr ExtensionManager::CreateMediaHandlerFromSampleEntry(SampleEntry* entry) const
{
    if (entry == nullptr) {
        return nullptr;
    }
    const auto found = sampleEntryTypes_.find(static_cast<uint32_t>(entry->GetType()));
    if (found == sampleEntryTypes_.end()) {
        return nullptr;
    }
    return CreateHandler(found->second, found->second.CreateMediaHandlerFromSampleEntry, entry);
}

const char* ExtensionManager::GetTrackFileExtension(const CodecInfo& codec) const
{
    const auto found = codecs_.find(codec.id);
    if (found == codecs_.end() || found->second.GetExtensionTrackFileExtension == nullptr) {
        return nullptr;
    }
    return found->second.GetExtensionTrackFileExtension();
}

std::shared_ptr<MediaHeader> ExtensionManager::CreateMediaTypeHeaderFromType(uint32_t type, uint32_t size) const
{
    const auto found = mediaHeaderTypes_.find(type);
    if (found == mediaHeaderTypes_.end()) {
        return nullptr;
    }
    const MediaHeaderFunctions& functions = found->second;
    MediaHeader* header = functions.CreateMediaTypeHeaderFromType(type, size);
    if (header == nullptr) {
        return nullptr;
    }
    // The destroy function is taken now, so the box goes back to the provider
    // that made it whatever type it reports.
    return std::shared_ptr<MediaHeader>(header, functions.DestroyMediaTypeHeader);
}

void ExtensionManager::DestroyMediaTypeHeader(MediaHeader* header) const
{
    if (header == nullptr) {
        return;
    }
    const auto found = mediaHeaderTypes_.find(static_cast<uint32_t>(header->GetType()));
    if (found != mediaHeaderTypes_.end()) {
        found->second.DestroyMediaTypeHeader(header);
    } else {
        delete header;
    }
}

CryptoPtr ExtensionManager::CreateCryptoContext(const CryptoInfo& info, bool encrypt) const
{
    const auto found = cryptoSchemes_.find(info.scheme);
    if (found == cryptoSchemes_.end()) {
        return nullptr;
    }
    const ExtensionInfo& provider = found->second;
    if (provider.CreateCryptoContext == nullptr || provider.DestroyCryptoContext == nullptr) {
        return nullptr;
    }
    // Held before it is set up, so a failing Init still gives it back.
    CryptoPtr context(provider.CreateCryptoContext(info.scheme), CryptoDeleter{provider.DestroyCryptoContext});
    if (context) {
        context->Init(info, encrypt);
        context->SetKey(info.key);
        context->SetIV(info.iv);
    }
    return context;
}

void ExtensionManager::RegisterCodecs(const ExtensionInfo& provider, std::span<const CodecInfo> codecs)
{
    for (const CodecInfo& codec : codecs) {
        codecs_[codec.id] = provider;
    }
}

void ExtensionManager::RegisterSampleEntryTypes(const ExtensionInfo& provider, std::span<const uint32_t> types)
{
    for (const uint32_t type : types) {
        sampleEntryTypes_[type] = provider;
    }
}

void ExtensionManager::RegisterMediaHeaderTypes(const MediaHeaderFunctions& functions)
{
    if (functions.GetMediaTypeHeaderTypes == nullptr || functions.CreateMediaTypeHeaderFromType == nullptr ||
        functions.DestroyMediaTypeHeader == nullptr) {
        return;
    }
    for (const uint32_t type : List(functions.GetMediaTypeHeaderTypes)) {
        mediaHeaderTypes_.try_emplace(type, functions);
    }
}

void ExtensionManager::RegisterCryptoSchemes(const ExtensionInfo& provider, std::span<const uint32_t> schemes)
{
    for (const uint32_t scheme : schemes) {
        cryptoSchemes_.try_emplace(scheme, provider);
    }
}

} // namespace cmaf::muxer
