/*
 * Opens plug-in shared libraries and binds their exported C functions into ExtensionInfo and
 * MediaHeaderFunctions tables, refusing a library that lacks what registration will call. A caller
 * builds a path with ExtensionLibraryPath and opens it with OpenExtensionLibrary, reading
 * ExtensionLoadError on null. It then binds the information functions, checks the interface with
 * RefuseOtherInterface, and binds media, media header and encryption functions according to the
 * type flags. Every lookup goes through FindOwnFunction, so only symbols defined in the plug-in
 * itself are bound, and refusals are thrown as std::runtime_error.
 */
#include <cmaf/muxer/detail/extensionlibrary.h>
#include <cmaf/version.h>

#include <dlfcn.h>
#include <link.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace cmaf::muxer {

namespace {

// A function exported by the library itself. dlsym also searches the
// libraries it depends on (boxloom among them), where a function the plug-in
// lacks must not be found in its place.
void* FindOwnFunction(void* module, const char* name)
{
    void* function = dlsym(module, name);
    if (function == nullptr) {
        return nullptr;
    }
    // Two link maps are compared: that of the opened library and that of the object holding the
    // found address; a failure of either query counts as not found.
    link_map* library = nullptr;
    link_map* owner = nullptr;
    Dl_info info{};
    if (dlinfo(module, RTLD_DI_LINKMAP, &library) != 0 ||
        dladdr1(function, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) == 0) {
        return nullptr;
    }
    return owner == library ? function : nullptr;
}

template <class Function>
void Bind(void* module, const char* name, Function*& target)
{
    // A symbol that is missing, or that is defined in another library, leaves the target null.
    target = reinterpret_cast<Function*>(FindOwnFunction(module, name));
}

// The rule says what the library lacks.
[[noreturn]] void RefuseLibrary(const char* rule)
{
    throw std::runtime_error(std::string("Invalid extension library: ") + rule);
}

} // namespace

std::string ExtensionLibraryPath(const std::string& basePath, std::string_view name)
{
    // A name with a slash is taken as a path; otherwise 'abc' becomes 'libabc.so'.
    std::string file =
        name.find('/') != std::string_view::npos ? std::string(name) : "lib" + std::string(name) + ".so";
    if (basePath.empty()) {
        // A bare file name lets dlopen search its default directories.
        return file;
    }
    // With base '/opt/ext' the result is '/opt/ext/libabc.so'; an absolute name replaces the base
    // under filesystem::path's operator/.
    return (std::filesystem::path(basePath) / file).string();
}

void* OpenExtensionLibrary(const std::string& path)
{
    // RTLD_NOW resolves every symbol at load, so an unresolved one fails here rather than at a
    // later call; RTLD_LOCAL keeps the plug-in's symbols out of the lookup of libraries loaded
    // later.
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

std::string ExtensionLoadError()
{
    // dlerror reports and clears the last failure, and gives null if none was recorded.
    const char* reason = dlerror();
    return reason != nullptr ? reason : "unknown reason";
}

ExtensionInfo BindInformationFunctions(void* module)
{
    ExtensionInfo entry{.module = module};
    Bind(module, "GetExtensionTypeFlags", entry.GetExtensionTypeFlags);
    Bind(module, "GetExtensionIdentifier", entry.GetExtensionIdentifier);
    Bind(module, "GetExtensionDisplayName", entry.GetExtensionDisplayName);
    Bind(module, "GetExtensionSimpleName", entry.GetExtensionSimpleName);
    Bind(module, "GetExtensionVersion", entry.GetExtensionVersion);
    Bind(module, "GetMinBoxloomVersion", entry.GetMinBoxloomVersion);
    // Any one of the six missing refuses the whole library.
    if (entry.GetExtensionTypeFlags == nullptr || entry.GetExtensionIdentifier == nullptr ||
        entry.GetExtensionDisplayName == nullptr || entry.GetExtensionSimpleName == nullptr ||
        entry.GetExtensionVersion == nullptr || entry.GetMinBoxloomVersion == nullptr) {
        RefuseLibrary("a plug-in exports the six extension information functions");
    }
    return entry;
}

void RefuseOtherInterface(void* module)
{
    uint32_t (*builtAgainst)() = nullptr;
    Bind(module, "GetBoxloomInterface", builtAgainst);
    // A missing export and a return of 0 are read alike, and the message then names version 2 or
    // earlier.
    const uint32_t theirs = builtAgainst != nullptr ? builtAgainst() : 0;
    if (theirs == kBoxloomInterface) {
        return;
    }
    // Plug-ins state their interface since libboxloom.so.3.
    const std::string library = theirs != 0 ? "libboxloom.so." + std::to_string(theirs) : "libboxloom.so.2 or earlier";
    throw std::runtime_error("Plug-in interface is unmatched: the plug-in was built against " + library +
                             ", this library is libboxloom.so." + std::to_string(kBoxloomInterface) +
                             ", whose classes are laid out otherwise: rebuild the plug-in against this library");
}

void BindMediaFunctions(ExtensionInfo& entry)
{
    // The other five may be missing; each is checked for null where it is called, and a missing
    // one gives no sample entry, handler or file extension.
    Bind(entry.module, "GetExtensionCodecs", entry.GetExtensionCodecs);
    Bind(entry.module, "GetExtensionTrackFileExtension", entry.GetExtensionTrackFileExtension);
    Bind(entry.module, "GetExtensionSampleEntryTypes", entry.GetExtensionSampleEntryTypes);
    Bind(entry.module, "CreateSampleEntryFromType", entry.CreateSampleEntryFromType);
    Bind(entry.module, "CreateMediaHandlerFromCodecData", entry.CreateMediaHandlerFromCodecData);
    Bind(entry.module, "CreateMediaHandlerFromSampleEntry", entry.CreateMediaHandlerFromSampleEntry);
    Bind(entry.module, "DestroyMediaHandler", entry.DestroyMediaHandler);
    // Registration calls both lists, so a media library without them is unusable.
    if (entry.GetExtensionCodecs == nullptr || entry.GetExtensionSampleEntryTypes == nullptr) {
        RefuseLibrary("a media plug-in exports GetExtensionCodecs and GetExtensionSampleEntryTypes");
    }
}

MediaHeaderFunctions BindMediaHeaderFunctions(void* module)
{
    // None is required here; RegisterMediaHeaderTypes files the set only when all three are bound.
    MediaHeaderFunctions functions;
    Bind(module, "GetMediaTypeHeaderTypes", functions.GetMediaTypeHeaderTypes);
    Bind(module, "CreateMediaTypeHeaderFromType", functions.CreateMediaTypeHeaderFromType);
    Bind(module, "DestroyMediaTypeHeader", functions.DestroyMediaTypeHeader);
    return functions;
}

void BindEncryptionFunctions(ExtensionInfo& entry)
{
    // The two context functions may be missing; CreateCryptoContext then gives null for this
    // provider's schemes.
    Bind(entry.module, "CreateCryptoContext", entry.CreateCryptoContext);
    Bind(entry.module, "DestroyCryptoContext", entry.DestroyCryptoContext);
    Bind(entry.module, "GetSupportedCryptoScheme", entry.GetSupportedCryptoScheme);
    // Registration calls the scheme list.
    if (entry.GetSupportedCryptoScheme == nullptr) {
        RefuseLibrary("an encryption plug-in exports GetSupportedCryptoScheme");
    }
}

} // namespace cmaf::muxer
