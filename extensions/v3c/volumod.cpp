// The V3C plug-in's entry points, bound by name when it is loaded.

#include <cmaf/box/v3c/bitstreamsampleentry.h>
#include <cmaf/box/v3c/volumetricvisualmediaheaderbox.h>
#include <cmaf/muxer/detail/v3chandler.h>
#include <cmaf/muxer/extensionentrypoints.h>
#include <cmaf/muxer/v3ccodec.h>

#include <cstdint>
#include <iterator>

// Every entry point below is exported with the host's extension attribute under this shorter name.
#define VOLUMOD_EXPORT BOXLOOM_EXTENSION_EXPORT

namespace {

using cmaf::box::isobmff::BoxType;
using cmaf::box::isobmff::MediaHeader;
using cmaf::box::isobmff::SampleEntry;
using cmaf::box::v3c::V3E1SampleEntry;
using cmaf::box::v3c::V3EGSampleEntry;
using cmaf::box::v3c::VolumetricVisualMediaHeaderBox;
using cmaf::muxer::CodecInfo;
using cmaf::muxer::MediaHandler;

// The type flag word returned by GetExtensionTypeFlags.
constexpr uint32_t kMediaFunctions = 1;
// GetExtensionCodecs hands out this array and its length, so each codec listed here is reported.
constexpr CodecInfo kCodecs[] = {cmaf::muxer::kV3CCodec};
// The media header types this plug-in can create, as plain 32-bit codes.
constexpr uint32_t kMediaHeaderTypes[] = {static_cast<uint32_t>(VolumetricVisualMediaHeaderBox::kType)};

} // namespace

VOLUMOD_EXPORT uint32_t GetExtensionTypeFlags()
{
    return kMediaFunctions;
}

VOLUMOD_EXPORT const char* GetExtensionIdentifier()
{
    // A string literal, so the returned pointer stays valid while the plug-in is loaded; the same
    // holds for the names below.
    return "60c284a3-b8c9-4a97-b38c-71495c84f16c";
}

VOLUMOD_EXPORT const char* GetExtensionDisplayName()
{
    return "Volumetric Visual Coding";
}

VOLUMOD_EXPORT const char* GetExtensionSimpleName()
{
    return "v3c";
}

VOLUMOD_EXPORT uint64_t GetExtensionVersion()
{
    // This plug-in's version and the minimum host version below are both 0.
    return 0;
}

VOLUMOD_EXPORT uint64_t GetMinBoxloomVersion()
{
    return 0;
}

VOLUMOD_EXPORT void GetExtensionCodecs(const CodecInfo** codecs, uint32_t* count)
{
    *codecs = kCodecs;
    *count = static_cast<uint32_t>(std::size(kCodecs));
}

VOLUMOD_EXPORT const char* GetExtensionTrackFileExtension()
{
    // The file extension for tracks of this codec, leading dot included.
    return ".cmv3";
}

// Hands out the muxer's own list of V3C sample entry types, so the reported types match what the
// muxer uses.
VOLUMOD_EXPORT void GetExtensionSampleEntryTypes(const uint32_t** types, uint32_t* count)
{
    *types = cmaf::muxer::kV3CSampleEntryTypes.data();
    *count = static_cast<uint32_t>(cmaf::muxer::kV3CSampleEntryTypes.size());
}

// Only the bitstream entries are read from files; the atlas entries are
// never made here.
VOLUMOD_EXPORT SampleEntry* CreateSampleEntryFromType(uint32_t type, uint32_t size)
{
    // The 32-bit code is taken as a box type; only the two bitstream entry types create an entry.
    switch (static_cast<BoxType>(type)) {
    case V3E1SampleEntry::kType:
        return new V3E1SampleEntry(size);
    case V3EGSampleEntry::kType:
        return new V3EGSampleEntry(size);
    default:
        // Any other type yields null instead of an entry.
        return nullptr;
    }
}

VOLUMOD_EXPORT MediaHandler* CreateMediaHandlerFromCodecData(const void* codecData)
{
    // Forwards the opaque codec data unchanged to the muxer's V3C handler factory.
    return cmaf::muxer::CreateV3CHandlerFromCodecData(codecData);
}

VOLUMOD_EXPORT MediaHandler* CreateMediaHandlerFromSampleEntry(SampleEntry* entry)
{
    return cmaf::muxer::CreateV3CHandlerFromSampleEntry(entry);
}

// Handlers from either factory come back through here to the V3C destroy call.
VOLUMOD_EXPORT void DestroyMediaHandler(MediaHandler* handler)
{
    cmaf::muxer::DestroyV3CHandler(handler);
}

// The static array stays valid while the plug-in is loaded.
VOLUMOD_EXPORT void GetMediaTypeHeaderTypes(const uint32_t** types, uint32_t* count)
{
    *types = kMediaHeaderTypes;
    *count = static_cast<uint32_t>(std::size(kMediaHeaderTypes));
}

VOLUMOD_EXPORT MediaHeader* CreateMediaTypeHeaderFromType(uint32_t type, uint32_t size)
{
    // Every type but 'vvhd' is refused with null.
    if (static_cast<BoxType>(type) != VolumetricVisualMediaHeaderBox::kType) {
        return nullptr;
    }
    return new VolumetricVisualMediaHeaderBox(size);
}

// Boxes of other types belong to other providers and are left alone.
VOLUMOD_EXPORT void DestroyMediaTypeHeader(MediaHeader* header)
{
    // A null header is ignored, and the type test limits delete to 'vvhd' boxes, the only kind
    // CreateMediaTypeHeaderFromType returns.
    if (header != nullptr && header->GetType() == VolumetricVisualMediaHeaderBox::kType) {
        delete header;
    }
}
