// The V3C plug-in's entry points, bound by name when it is loaded.

#include "bitstreamsampleentry.h"
#include "volumetricvisualmediaheaderbox.h"
#include "v3chandler.h"

#include <cmaf/muxer/extensionentrypoints.h>
#include <cmaf/muxer/v3ccodec.h>

#include <cstdint>
#include <iterator>


namespace {

using cmaf::box::isobmff::BoxType;
using cmaf::box::isobmff::MediaHeader;
using cmaf::box::isobmff::SampleEntry;
using cmaf::box::v3c::V3E1SampleEntry;
using cmaf::box::v3c::V3EGSampleEntry;
using cmaf::box::v3c::VolumetricVisualMediaHeaderBox;
using cmaf::muxer::CodecInfo;
using cmaf::muxer::MediaHandler;

// The extension's type flag word, passed first to the information macro.
constexpr uint32_t kMediaFunctions = 1;
// GetExtensionCodecs hands out this array and its length, so each codec listed here is reported.
constexpr CodecInfo kCodecs[] = {cmaf::muxer::kV3CCodec};
// The media header types this plug-in can create, as plain 32-bit codes.
constexpr uint32_t kMediaHeaderTypes[] = {static_cast<uint32_t>(VolumetricVisualMediaHeaderBox::kType)};

} // namespace

// Supplies the plug-in's identity: flag word, fixed identifier, display name, short name, then two
// zero values.
BOXLOOM_EXTENSION_INFORMATION(kMediaFunctions,
                              "60c284a3-b8c9-4a97-b38c-71495c84f16c",
                              "Volumetric Visual Coding",
                              "v3c",
                              0,
                              0)

BOXLOOM_EXTENSION_EXPORT void GetExtensionCodecs(const CodecInfo** codecs, uint32_t* count)
{
    *codecs = kCodecs;
    *count = static_cast<uint32_t>(std::size(kCodecs));
}

// The file extension for tracks of this codec, leading dot included.
BOXLOOM_EXTENSION_EXPORT const char* GetExtensionTrackFileExtension()
{
    return ".cmv3";
}

// Hands out the muxer's own list of V3C sample entry types, so the reported types match what the
// muxer uses.
BOXLOOM_EXTENSION_EXPORT void GetExtensionSampleEntryTypes(const uint32_t** types, uint32_t* count)
{
    *types = cmaf::muxer::kV3CSampleEntryTypes.data();
    *count = static_cast<uint32_t>(cmaf::muxer::kV3CSampleEntryTypes.size());
}

// Only the bitstream entries are read from files; the atlas entries are
// never made here.
BOXLOOM_EXTENSION_EXPORT SampleEntry* CreateSampleEntryFromType(uint32_t type, uint32_t size)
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

// Forwards the opaque codec data unchanged to the muxer's V3C handler factory.
BOXLOOM_EXTENSION_EXPORT MediaHandler* CreateMediaHandlerFromCodecData(const void* codecData)
{
    return cmaf::muxer::CreateV3CHandlerFromCodecData(codecData);
}

BOXLOOM_EXTENSION_EXPORT MediaHandler* CreateMediaHandlerFromSampleEntry(SampleEntry* entry)
{
    return cmaf::muxer::CreateV3CHandlerFromSampleEntry(entry);
}

// Handlers from either factory come back through here to the V3C destroy call.
BOXLOOM_EXTENSION_EXPORT void DestroyMediaHandler(MediaHandler* handler)
{
    cmaf::muxer::DestroyV3CHandler(handler);
}

// The static array stays valid while the plug-in is loaded.
BOXLOOM_EXTENSION_EXPORT void GetMediaTypeHeaderTypes(const uint32_t** types, uint32_t* count)
{
    *types = kMediaHeaderTypes;
    *count = static_cast<uint32_t>(std::size(kMediaHeaderTypes));
}

BOXLOOM_EXTENSION_EXPORT MediaHeader* CreateMediaTypeHeaderFromType(uint32_t type, uint32_t size)
{
    // Every type but 'vvhd' is refused with null.
    if (static_cast<BoxType>(type) != VolumetricVisualMediaHeaderBox::kType) {
        return nullptr;
    }
    return new VolumetricVisualMediaHeaderBox(size);
}

// Boxes of other types belong to other providers and are left alone.
BOXLOOM_EXTENSION_EXPORT void DestroyMediaTypeHeader(MediaHeader* header)
{
    // A null header is ignored, and the type test limits delete to 'vvhd' boxes, the only kind
    // CreateMediaTypeHeaderFromType returns.
    if (header != nullptr && header->GetType() == VolumetricVisualMediaHeaderBox::kType) {
        delete header;
    }
}
