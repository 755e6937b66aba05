#pragma once

#include <cmaf/muxer/detail/extensionmanager.h>

#include <string>
#include <string_view>

namespace cmaf::muxer {

// What the loader is given for a name in a search directory: libN.so for a
// bare name N, a name with a '/' as it is; joined to a non-empty directory
// (an absolute name replaces it).
std::string ExtensionLibraryPath(const std::string& basePath, std::string_view name);

// Opens the library for good (dlopen is never undone); null when it does not
// load.
void* OpenExtensionLibrary(const std::string& path);

// The loader's reason for the last library that did not open.
std::string ExtensionLoadError();

// The entry of the loaded library with its six information functions bound;
// one missing raises "Invalid extension library".
ExtensionInfo BindInformationFunctions(void* module);

// Raises std::runtime_error for a library built against another interface
// number than this library's, or stating none (built before plug-ins
// stated it): the classes it shares with this library are laid out
// otherwise, and it would crash at its first call.
void RefuseOtherInterface(void* module);

// Binds the media functions into the entry; those the library lacks stay null.
void BindMediaFunctions(ExtensionInfo& entry);

// The library's three media-header functions; null where one is missing.
MediaHeaderFunctions BindMediaHeaderFunctions(void* module);

// Binds the encryption functions into the entry.
void BindEncryptionFunctions(ExtensionInfo& entry);

} // namespace cmaf::muxer
