// The AV1 plug-in's entry points, bound by name when it is loaded.

#include "av1handler.h"
#include "av1sampleentry.h"

#include <cmaf/common/types.h>
#include <cmaf/muxer/extensionentrypoints.h>
#include <cmaf/muxer/handlerprovider.h>

#include <cstdint>

namespace {

using cmaf::box::av1::AV1SampleEntry;
using cmaf::box::isobmff::BoxType;
using cmaf::box::isobmff::SampleEntry;
using cmaf::muxer::AV1Handler;
using cmaf::muxer::CodecDataType;
using cmaf::muxer::CodecInfo;
using cmaf::muxer::MediaHandler;

constexpr uint32_t kMediaFunctionsOnly = 1;
// Each getter below reports a count of 1 for these one-element arrays, so adding an entry means
// changing the count too.
constexpr CodecInfo kCodecs[] = {cmaf::muxer::kAV1Codec};
constexpr uint32_t kSampleEntryTypes[] = {static_cast<uint32_t>(AV1SampleEntry::kType)};

} // namespace

// Declares the plug-in with kMediaFunctionsOnly, an identifier string, a description and the short
// name av1.
BOXLOOM_EXTENSION_INFORMATION(kMediaFunctionsOnly,
                              "536fb85b-bcd2-49c7-9f3d-1a5f4cf0c4a6",
                              "AOMedia Video 1 codec",
                              "av1",
                              0,
                              0)

BOXLOOM_EXTENSION_EXPORT void GetExtensionCodecs(const CodecInfo** codecs, uint32_t* count)
{
    *codecs = kCodecs;
    *count = 1;
}

BOXLOOM_EXTENSION_EXPORT const char* GetExtensionTrackFileExtension()
{
    // A string literal, so the pointer stays valid after the call.
    return ".cmfv";
}

BOXLOOM_EXTENSION_EXPORT void GetExtensionSampleEntryTypes(const uint32_t** types, uint32_t* count)
{
    *types = kSampleEntryTypes;
    *count = 1;
}

// A new entry, not yet read; the reader of 'stsd' owns it.
BOXLOOM_EXTENSION_EXPORT SampleEntry* CreateSampleEntryFromType(uint32_t type, uint32_t size)
{
    // Any other type gives nullptr, and no entry is made.
    if (type != static_cast<uint32_t>(AV1SampleEntry::kType)) {
        return nullptr;
    }
    // The caller's box size goes to the entry's constructor.
    return new AV1SampleEntry(size);
}

BOXLOOM_EXTENSION_EXPORT MediaHandler* CreateMediaHandlerFromCodecData(const void* codecData)
{
    // The codec data is handed to the provider tagged as video data, for an AV1Handler.
    return cmaf::muxer::provider::CreateFromCodecData<AV1Handler>(codecData, CodecDataType::CDT_VIDEO_DATA);
}

BOXLOOM_EXTENSION_EXPORT MediaHandler* CreateMediaHandlerFromSampleEntry(SampleEntry* entry)
{
    // av01 is the one box type given to the provider along with the entry.
    return cmaf::muxer::provider::CreateFromSampleEntry<AV1Handler, AV1SampleEntry>(entry, {BoxType::av01});
}

// Only handlers made here are destroyed, as their own class; any other is
// left alone.
BOXLOOM_EXTENSION_EXPORT void DestroyMediaHandler(MediaHandler* handler)
{
    cmaf::muxer::provider::Destroy<AV1Handler>(handler);
}
