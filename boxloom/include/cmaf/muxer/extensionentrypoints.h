#pragma once

#include <cmaf/muxer/codec.h>
#include <cmaf/muxer/crypto.h>
#include <cmaf/version.h>

#include <cstdint>

namespace cmaf::box::isobmff {
class MediaHeader;
class SampleEntry;
} // namespace cmaf::box::isobmff

namespace cmaf::muxer {
class MediaHandler;
} // namespace cmaf::muxer

// The functions a plug-in exports, bound by name when it is loaded. Every
// plug-in includes this header and defines, with BOXLOOM_EXTENSION_EXPORT,
// the six information functions and those its type flags call for, so a
// definition that strays from these signatures fails to compile.
#define BOXLOOM_EXTENSION_EXPORT extern "C" __attribute__((visibility("default")))

// Information: every plug-in.
BOXLOOM_EXTENSION_EXPORT uint32_t GetExtensionTypeFlags();
BOXLOOM_EXTENSION_EXPORT const char* GetExtensionIdentifier();
BOXLOOM_EXTENSION_EXPORT const char* GetExtensionDisplayName();
BOXLOOM_EXTENSION_EXPORT const char* GetExtensionSimpleName();
BOXLOOM_EXTENSION_EXPORT uint64_t GetExtensionVersion();
BOXLOOM_EXTENSION_EXPORT uint64_t GetMinBoxloomVersion();
// The interface number (kBoxloomInterface) the plug-in was built against; a
// library of another number refuses it, as one without this function.
BOXLOOM_EXTENSION_EXPORT uint32_t GetBoxloomInterface();

// Defines the six information functions from one description, so every
// plug-in states what it is in one place, and the interface number it is
// built against.
#define BOXLOOM_EXTENSION_INFORMATION(typeFlags, identifier, displayName, simpleName, version, minBoxloomVersion) \
    BOXLOOM_EXTENSION_EXPORT uint32_t GetExtensionTypeFlags() { return (typeFlags); }                            \
    BOXLOOM_EXTENSION_EXPORT const char* GetExtensionIdentifier() { return (identifier); }                       \
    BOXLOOM_EXTENSION_EXPORT const char* GetExtensionDisplayName() { return (displayName); }                     \
    BOXLOOM_EXTENSION_EXPORT const char* GetExtensionSimpleName() { return (simpleName); }                       \
    BOXLOOM_EXTENSION_EXPORT uint64_t GetExtensionVersion() { return (version); }                                \
    BOXLOOM_EXTENSION_EXPORT uint64_t GetMinBoxloomVersion() { return (minBoxloomVersion); }                     \
    BOXLOOM_EXTENSION_EXPORT uint32_t GetBoxloomInterface() { return cmaf::muxer::kBoxloomInterface; }

// Media: codecs, their sample entries and handlers.
BOXLOOM_EXTENSION_EXPORT void GetExtensionCodecs(const cmaf::muxer::CodecInfo** codecs, uint32_t* count);
BOXLOOM_EXTENSION_EXPORT const char* GetExtensionTrackFileExtension();
BOXLOOM_EXTENSION_EXPORT void GetExtensionSampleEntryTypes(const uint32_t** types, uint32_t* count);
BOXLOOM_EXTENSION_EXPORT cmaf::box::isobmff::SampleEntry* CreateSampleEntryFromType(uint32_t type, uint32_t size);
BOXLOOM_EXTENSION_EXPORT cmaf::muxer::MediaHandler* CreateMediaHandlerFromCodecData(const void* codecData);
BOXLOOM_EXTENSION_EXPORT cmaf::muxer::MediaHandler* CreateMediaHandlerFromSampleEntry(
    cmaf::box::isobmff::SampleEntry* entry);
BOXLOOM_EXTENSION_EXPORT void DestroyMediaHandler(cmaf::muxer::MediaHandler* handler);

// Media header boxes, registered when all three are present.
BOXLOOM_EXTENSION_EXPORT void GetMediaTypeHeaderTypes(const uint32_t** types, uint32_t* count);
BOXLOOM_EXTENSION_EXPORT cmaf::box::isobmff::MediaHeader* CreateMediaTypeHeaderFromType(uint32_t type, uint32_t size);
BOXLOOM_EXTENSION_EXPORT void DestroyMediaTypeHeader(cmaf::box::isobmff::MediaHeader* header);

// Encryption.
BOXLOOM_EXTENSION_EXPORT cmaf::muxer::Crypto* CreateCryptoContext(uint32_t scheme);
BOXLOOM_EXTENSION_EXPORT void DestroyCryptoContext(cmaf::muxer::Crypto* context);
BOXLOOM_EXTENSION_EXPORT void GetSupportedCryptoScheme(const uint32_t** schemes, uint32_t* count);
