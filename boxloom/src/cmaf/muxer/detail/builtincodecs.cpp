#include <cmaf/box/avc/avcsampleentry.h>
#include <cmaf/box/hevc/hevcsampleentry.h>
#include <cmaf/box/mpeg/mpeg4audiosampleentry.h>
#include <cmaf/common/types.h>
#include <cmaf/muxer/detail/builtincodecs.h>
#include <cmaf/muxer/detail/extensionmanager.h>

namespace cmaf::muxer {

namespace {

using common::Fourcc;
using common::Types::BoxType;

constexpr uint32_t kH264SampleEntryTypes[] = {Fourcc("avc1"), Fourcc("avc2"), Fourcc("avc3"), Fourcc("avc4")};
constexpr uint32_t kHEVCSampleEntryTypes[] = {Fourcc("hvc1"), Fourcc("hev1")};
constexpr uint32_t kAACSampleEntryTypes[] = {Fourcc("mp4a")};

// The registry takes the plain signature a plug-in exports and owns the
// entry it returns.
SampleEntry* CreateH264SampleEntry(uint32_t type, uint32_t size)
{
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

} // namespace

void RegisterBuiltInSampleEntries(ExtensionManager& manager)
{
    manager.RegisterSampleEntryTypes({.CreateSampleEntryFromType = &CreateH264SampleEntry}, kH264SampleEntryTypes);
    manager.RegisterSampleEntryTypes({.CreateSampleEntryFromType = &CreateHEVCSampleEntry}, kHEVCSampleEntryTypes);
    manager.RegisterSampleEntryTypes({.CreateSampleEntryFromType = &CreateAACSampleEntry}, kAACSampleEntryTypes);
}

} // namespace cmaf::muxer
