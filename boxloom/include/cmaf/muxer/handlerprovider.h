#pragma once

#include <cmaf/box/isobmff/sample/sampleentry.h>
#include <cmaf/muxer/codec.h>
#include <cmaf/muxer/mediahandler.h>

#include <algorithm>
#include <initializer_list>
#include <memory>

// The bodies of a built-in provider's handler functions, which differ only
// in the handler, the kind of codec data and the sample entries they take.
namespace cmaf::muxer::provider {

// Null for a record that is not of the handler's kind.
template <class Handler>
MediaHandler* CreateFromCodecData(const void* codecData, const UUID& kind)
{
    if (codecData == nullptr || static_cast<const CodecData*>(codecData)->dataType != kind) {
        return nullptr;
    }
    return std::make_unique<Handler>(codecData).release();
}

// Null for an entry that is not an Entry of one of the types.
template <class Handler, class Entry>
MediaHandler* CreateFromSampleEntry(box::isobmff::SampleEntry* entry, std::initializer_list<box::isobmff::BoxType> types)
{
    auto* own = dynamic_cast<Entry*>(entry);
    if (own == nullptr || std::find(types.begin(), types.end(), own->GetType()) == types.end()) {
        return nullptr;
    }
    return std::make_unique<Handler>(*own).release();
}

// Resets the handler, then destroys it as its own class; a handler another
// provider made is left alone.
template <class Handler>
void Destroy(MediaHandler* handler)
{
    std::unique_ptr<Handler> own(dynamic_cast<Handler*>(handler));
    if (own) {
        own->Reset();
    }
}

} // namespace cmaf::muxer::provider
