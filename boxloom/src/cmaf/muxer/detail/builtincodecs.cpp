/*
 * Registers the built-in H.264, HEVC and AAC codecs, and the built-in media header boxes, with an
 * ExtensionManager. It uses the same function-pointer records that a plug-in supplies. Template
 * parameters bind each codec record, its sample-entry codes and its track-file extension into
 * plain functions, so every ExtensionInfo field is a function pointer with no captured state.
 * Sample entries and media headers leave here as raw pointers that the registry takes over.
 */
#include <cmaf/box/avc/avcsampleentry.h>
#include <cmaf/box/hevc/hevcsampleentry.h>
#include <cmaf/box/isobmff/hintmediaheaderbox.h>
#include <cmaf/box/isobmff/nullmediaheaderbox.h>
#include <cmaf/box/isobmff/soundmediaheaderbox.h>
#include <cmaf/box/isobmff/subtitlemediaheaderbox.h>
#include <cmaf/box/isobmff/videomediaheaderbox.h>
#include <cmaf/box/mpeg/mpeg4audiosampleentry.h>
#include <cmaf/common/types.h>
#include <cmaf/muxer/detail/builtincodecs.h>
#include <cmaf/muxer/detail/extensionmanager.h>
#include <cmaf/muxer/detail/handler/media/aachandler.h>
#include <cmaf/muxer/detail/handler/media/h264handler.h>
#include <cmaf/muxer/detail/handler/media/hevchandler.h>
#include <qv/common/types/uuid.h>

#include <array>
#include <cstddef>
#include <span>
#include <string>

namespace cmaf::muxer {

namespace {

using namespace box::isobmff;
using common::Fourcc;
using common::Types::BoxType;

// Sample-entry four-character codes for each codec; they are bound by reference as template
// arguments, so they need static storage.
constexpr std::array<uint32_t, 4> kH264SampleEntryTypes{Fourcc("avc1"), Fourcc("avc2"), Fourcc("avc3"),
                                                        Fourcc("avc4")};
constexpr std::array<uint32_t, 2> kHEVCSampleEntryTypes{Fourcc("hvc1"), Fourcc("hev1")};
constexpr std::array<uint32_t, 1> kAACSampleEntryTypes{Fourcc("mp4a")};

// Kept as named arrays because a string literal cannot itself be a template argument.
constexpr char kVideoTrackFileExtension[] = ".cmfv";
constexpr char kAudioTrackFileExtension[] = ".cmfa";

// The functions of a built-in entry are those a plug-in would export. The
// registry files built-in entries directly, so it calls only the factories,
// the destroy function and the track-file extension.
uint32_t GetMediaTypeFlags()
{
    // Every built-in entry reports itself as a media extension.
    return kMediaExtension;
}

uint64_t GetNoVersion()
{
    return 0;
}

template <const CodecInfo& Record>
const char* GetCodecIdentifier()
{
    // Formatted once per codec on first call; the static string keeps the returned pointer valid
    // for the rest of the program.
    static const std::string text = [] {
        qv::common::types::UUID id;
        // Only the bytes are copied into a qv UUID, whose ToString gives the text.
        id.bytes = Record.id.bytes;
        return id.ToString();
    }();
    return text.c_str();
}

// Each built-in entry lists exactly one codec, its own record.
template <const CodecInfo& Record>
void GetCodecs(const CodecInfo** codecs, uint32_t* count)
{
    *codecs = &Record;
    *count = 1;
}

// Points at the array's own static storage, so the pointer stays valid.
template <const auto& Types>
void GetSampleEntryTypes(const uint32_t** types, uint32_t* count)
{
    *types = Types.data();
    *count = static_cast<uint32_t>(Types.size());
}

template <const char* Extension>
const char* GetTrackFileExtension()
{
    return Extension;
}

// The registry takes the plain signature a plug-in exports and owns the
// entry it returns.
SampleEntry* CreateH264SampleEntry(uint32_t type, uint32_t size)
{
    // release() hands ownership to the caller; a factory that returns an empty pointer yields
    // nullptr here.
    return box::avc::CreateAVCSampleEntry(static_cast<BoxType>(type), size).release();
}

SampleEntry* CreateHEVCSampleEntry(uint32_t type, uint32_t size)
{
    return box::hevc::CreateHEVCSampleEntry(static_cast<BoxType>(type), size).release();
}

SampleEntry* CreateAACSampleEntry(uint32_t type, uint32_t size)
{
    return box::mpeg::CreateMPEG4AudioSampleEntry(static_cast<BoxType>(type), size).release();
}

// Holds the per-codec functions that differ among built-ins; the templates supply the rest of
// ExtensionInfo.
struct HandlerFunctions {
    SampleEntry* (*createSampleEntry)(uint32_t type, uint32_t size);
    MediaHandler* (*createFromCodecData)(const void* codecData);
    MediaHandler* (*createFromSampleEntry)(SampleEntry* entry);
    void (*destroy)(MediaHandler* handler);
};

template <const CodecInfo& Record, const auto& Types, const char* Extension>
void RegisterBuiltInCodec(ExtensionManager& manager, const HandlerFunctions& functions)
{
    // Designated initialisers must follow ExtensionInfo's member order.
    const ExtensionInfo entry{
        .GetExtensionTypeFlags = &GetMediaTypeFlags,
        .GetExtensionIdentifier = &GetCodecIdentifier<Record>,
        .GetExtensionVersion = &GetNoVersion,
        .GetMinBoxloomVersion = &GetNoVersion,
        .GetExtensionCodecs = &GetCodecs<Record>,
        .GetExtensionTrackFileExtension = &GetTrackFileExtension<Extension>,
        .GetExtensionSampleEntryTypes = &GetSampleEntryTypes<Types>,
        .CreateSampleEntryFromType = functions.createSampleEntry,
        .CreateMediaHandlerFromCodecData = functions.createFromCodecData,
        .CreateMediaHandlerFromSampleEntry = functions.createFromSampleEntry,
        .DestroyMediaHandler = functions.destroy,
    };
    // A span of one element over the record itself, filed under the same entry as its sample-entry
    // types.
    manager.RegisterCodecs(entry, std::span<const CodecInfo>(&Record, 1));
    manager.RegisterSampleEntryTypes(entry, Types);
}

// One array of the built-in media header codes; each provider lists its own
// element.
constexpr uint32_t kBuiltInMediaHeaderTypes[] = {
    Fourcc("hmhd"), Fourcc("nmhd"), Fourcc("smhd"), Fourcc("sthd"), Fourcc("vmhd"),
};

// Points at one element of the shared array, so each header provider reports a single code.
template <std::size_t Index>
void GetBuiltInMediaHeaderType(const uint32_t** types, uint32_t* count)
{
    *types = &kBuiltInMediaHeaderTypes[Index];
    *count = 1;
}

// Each function is filed under one code only, so the type is not needed.
template <class Header>
MediaHeader* CreateBuiltInMediaHeader(uint32_t, uint32_t size)
{
    // Allocated with new, to pair with the delete in DestroyBuiltInMediaHeader.
    return new Header(size);
}

void DestroyBuiltInMediaHeader(MediaHeader* header)
{
    // One destroy function serves all five header types.
    delete header;
}

// One compile-time record per index and header class.
template <std::size_t Index, class Header>
constexpr MediaHeaderFunctions kBuiltInMediaHeader{
    &GetBuiltInMediaHeaderType<Index>,
    &CreateBuiltInMediaHeader<Header>,
    &DestroyBuiltInMediaHeader,
};

} // namespace

void RegisterBuiltInCodecs(ExtensionManager& manager)
{
    // H.264 and HEVC share the .cmfv extension; AAC uses .cmfa.
    RegisterBuiltInCodec<Codec::H264, kH264SampleEntryTypes, kVideoTrackFileExtension>(
        manager, {&CreateH264SampleEntry, &CreateH264HandlerFromCodecData, &CreateH264HandlerFromSampleEntry,
                  &DestroyH264Handler});
    RegisterBuiltInCodec<Codec::HEVC, kHEVCSampleEntryTypes, kVideoTrackFileExtension>(
        manager, {&CreateHEVCSampleEntry, &CreateHEVCHandlerFromCodecData, &CreateHEVCHandlerFromSampleEntry,
                  &DestroyHEVCHandler});
    RegisterBuiltInCodec<Codec::AAC, kAACSampleEntryTypes, kAudioTrackFileExtension>(
        manager, {&CreateAACSampleEntry, &CreateAACHandlerFromCodecData, &CreateAACHandlerFromSampleEntry,
                  &DestroyAACHandler});
}

void RegisterBuiltInMediaHeaders(ExtensionManager& manager)
{
    // Index and class must agree with the array order: 0 is hmhd with HintMediaHeaderBox, on up to
    // 4, vmhd with VideoMediaHeaderBox.
    manager.RegisterMediaHeaderTypes(kBuiltInMediaHeader<0, HintMediaHeaderBox>);
    manager.RegisterMediaHeaderTypes(kBuiltInMediaHeader<1, NullMediaHeaderBox>);
    manager.RegisterMediaHeaderTypes(kBuiltInMediaHeader<2, SoundMediaHeaderBox>);
    manager.RegisterMediaHeaderTypes(kBuiltInMediaHeader<3, SubtitleMediaHeaderBox>);
    manager.RegisterMediaHeaderTypes(kBuiltInMediaHeader<4, VideoMediaHeaderBox>);
}

} // namespace cmaf::muxer
