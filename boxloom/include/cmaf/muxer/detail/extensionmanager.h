#pragma once

#include <cmaf/export.h>

#include <cstdint>
#include <map>
#include <memory>
#include <span>

namespace cmaf::box::isobmff {
class MediaHeader;
class SampleEntry;
} // namespace cmaf::box::isobmff

namespace cmaf::muxer {

using box::isobmff::MediaHeader;
using box::isobmff::SampleEntry;

// The entry of one provider of sample entry types: a loaded library or a
// built-in codec. The functions have the plain signatures libraries export.
struct ExtensionInfo {
    void* module = nullptr;
    SampleEntry* (*CreateSampleEntryFromType)(uint32_t type, uint32_t size) = nullptr;
};

// The entry of one media header four-character code.
struct MediaHeaderFunctions {
    void (*GetMediaTypeHeaderTypes)(const uint32_t** types, uint32_t* count) = nullptr;
    MediaHeader* (*CreateMediaTypeHeaderFromType)(uint32_t type, uint32_t size) = nullptr;
    void (*DestroyMediaTypeHeader)(MediaHeader* header) = nullptr;
};

// The process-wide registry through which sample entries and media header
// boxes are created by four-character code. It has no lock: registration
// must not run at the same time as any other use.
class BOXLOOM_API ExtensionManager {
public:
    // Created at the first call with the built-in media header types; never
    // destroyed, since objects its providers made may outlive every user.
    static ExtensionManager* GetInstance();

    ExtensionManager(const ExtensionManager&) = delete;
    ExtensionManager& operator=(const ExtensionManager&) = delete;

    // A new, unread sample entry of the type, or none when no provider makes it.
    std::unique_ptr<SampleEntry> CreateSampleEntryFromType(uint32_t type, uint32_t size) const;

    // A new, unread media header box, or none when the code is not
    // registered. The handle gives the box back to the destroy function of
    // the provider that created it.
    std::shared_ptr<MediaHeader> CreateMediaTypeHeaderFromType(uint32_t type, uint32_t size) const;

    // Destroys a media header box through the functions registered for its
    // type, or through its virtual destructor; a null box is ignored.
    void DestroyMediaTypeHeader(MediaHeader* header) const;

    // Files the provider under each type, replacing an earlier provider.
    void RegisterSampleEntryTypes(const ExtensionInfo& provider, std::span<const uint32_t> types);

    // Files the functions under each code they list that is not registered
    // yet: a code keeps its first provider. Functions that are not all
    // present register nothing.
    void RegisterMediaHeaderTypes(const MediaHeaderFunctions& functions);

private:
    ExtensionManager();

    void RegisterBuiltInMediaHeaders();

    std::map<uint32_t, ExtensionInfo> sampleEntryTypes_;
    std::map<uint32_t, MediaHeaderFunctions> mediaHeaderTypes_;
};

} // namespace cmaf::muxer
