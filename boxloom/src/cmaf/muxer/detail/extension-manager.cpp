/*
 * Fills the extension registry with the built-in sample entries and the five built-in media header
 * boxes, and makes boxes by four-character type from what was filed. Each built-in media header
 * gets its own MediaHeaderFunctions, whose list function points at one element of a shared array,
 * so each code maps to exactly one box class. Media header codes keep the first functions filed
 * for them, while sample entry types take the latest provider. A header made here is freed through
 * the destroy function of the provider it was filed under.
 */
#include <cmaf/box/isobmff/hintmediaheaderbox.h>
#include <cmaf/box/isobmff/mediaheader.h>
#include <cmaf/box/isobmff/nullmediaheaderbox.h>
#include <cmaf/box/isobmff/sample/sampleentry.h>
#include <cmaf/box/isobmff/soundmediaheaderbox.h>
#include <cmaf/box/isobmff/subtitlemediaheaderbox.h>
#include <cmaf/box/isobmff/videomediaheaderbox.h>
#include <cmaf/common/types.h>
#include <cmaf/muxer/detail/builtincodecs.h>
#include <cmaf/muxer/detail/extensionmanager.h>

#include <cstddef>

namespace cmaf::muxer {

namespace {

using namespace box::isobmff;
using common::Fourcc;

// One array of the built-in codes; each provider lists its own element.
constexpr uint32_t kBuiltInMediaHeaderTypes[] = {
    Fourcc("hmhd"), Fourcc("nmhd"), Fourcc("smhd"), Fourcc("sthd"), Fourcc("vmhd"),
};

// Example: Index 2 lists a single element pointing at 'smhd', with count 1, so no neighbouring
// code is listed.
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
    // The declared box size goes to the box's constructor, and the raw box is handed back to
    // DestroyBuiltInMediaHeader.
    return new Header(size);
}

void DestroyBuiltInMediaHeader(MediaHeader* header)
{
    delete header;
}

// One constant per index and class; the index must match the class's position in
// kBuiltInMediaHeaderTypes, or the class is filed under another code.
template <std::size_t Index, class Header>
constexpr MediaHeaderFunctions kBuiltIn{
    &GetBuiltInMediaHeaderType<Index>,
    &CreateBuiltInMediaHeader<Header>,
    &DestroyBuiltInMediaHeader,
};

} // namespace

ExtensionManager* ExtensionManager::GetInstance()
{
    // Made on the first call; a function-local static is initialized once, even with concurrent
    // callers.
    static ExtensionManager* const instance = new ExtensionManager();
    return instance;
}

ExtensionManager::ExtensionManager()
{
    RegisterBuiltInSampleEntries(*this);
    RegisterBuiltInMediaHeaders();
}

void ExtensionManager::RegisterBuiltInMediaHeaders()
{
    // Index i lists element i of the array, so this order must follow the array's.
    RegisterMediaHeaderTypes(kBuiltIn<0, HintMediaHeaderBox>);
    RegisterMediaHeaderTypes(kBuiltIn<1, NullMediaHeaderBox>);
    RegisterMediaHeaderTypes(kBuiltIn<2, SoundMediaHeaderBox>);
    RegisterMediaHeaderTypes(kBuiltIn<3, SubtitleMediaHeaderBox>);
    RegisterMediaHeaderTypes(kBuiltIn<4, VideoMediaHeaderBox>);
}

std::unique_ptr<SampleEntry> ExtensionManager::CreateSampleEntryFromType(uint32_t type, uint32_t size) const
{
    const auto found = sampleEntryTypes_.find(type);
    // A provider that lists a type but exports no creator gives null, the same as an unknown type.
    if (found == sampleEntryTypes_.end() || found->second.CreateSampleEntryFromType == nullptr) {
        return nullptr;
    }
    return std::unique_ptr<SampleEntry>(found->second.CreateSampleEntryFromType(type, size));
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
        // A header whose type no provider was filed under is freed with plain delete.
        delete header;
    }
}

void ExtensionManager::RegisterSampleEntryTypes(const ExtensionInfo& provider, std::span<const uint32_t> types)
{
    for (const uint32_t type : types) {
        // A later provider of the same type replaces the earlier one.
        sampleEntryTypes_[type] = provider;
    }
}

void ExtensionManager::RegisterMediaHeaderTypes(const MediaHeaderFunctions& functions)
{
    if (functions.GetMediaTypeHeaderTypes == nullptr || functions.CreateMediaTypeHeaderFromType == nullptr ||
        functions.DestroyMediaTypeHeader == nullptr) {
        return;
    }
    const uint32_t* types = nullptr;
    uint32_t count = 0;
    functions.GetMediaTypeHeaderTypes(&types, &count);
    // A null list registers nothing, whatever count says.
    if (types == nullptr) {
        return;
    }
    for (const uint32_t type : std::span<const uint32_t>(types, count)) {
        // try_emplace keeps the first functions filed for a code, so the built-ins filed in the
        // constructor are not replaced by a later provider listing the same code.
        mediaHeaderTypes_.try_emplace(type, functions);
    }
}

} // namespace cmaf::muxer
