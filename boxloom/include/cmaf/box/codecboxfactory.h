#pragma once

#include <cmaf/export.h>

#include <cstdint>
#include <memory>
#include <string>

namespace cmaf::box::isobmff {

class MediaHeader;
class SampleEntry;

// Makes the boxes whose classes belong to a codec's provider rather than to
// the box library: sample entries and media header boxes, by four-character
// code. The engine's registry implements it, so the box library reads them
// without knowing the providers.
class CodecBoxFactory {
public:
    // A new, unread sample entry of the type, or none when no provider makes it.
    virtual std::unique_ptr<SampleEntry> CreateSampleEntryFromType(uint32_t type, uint32_t size) const = 0;

    // What to add to the error of an entry type no provider makes.
    virtual std::string ExplainUnservedSampleEntry(uint32_t type) const = 0;

    // A new, unread media header box, or none when no provider makes it.
    virtual std::shared_ptr<MediaHeader> CreateMediaTypeHeaderFromType(uint32_t type, uint32_t size) const = 0;

protected:
    ~CodecBoxFactory() = default;
};

// How the box library reaches the factory in use; called at each box read,
// so the factory may be created at its first use.
using CodecBoxFactoryAccess = const CodecBoxFactory& (*)();

// Installs the factory, replacing any before. Installed before any box is read.
BOXLOOM_API void InstallCodecBoxFactory(CodecBoxFactoryAccess access);

// The factory installed, or null when none is: then every sample entry is
// refused and every media header box is kept unread.
BOXLOOM_API const CodecBoxFactory* GetCodecBoxFactory();

} // namespace cmaf::box::isobmff
