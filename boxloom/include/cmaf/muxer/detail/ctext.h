#pragma once

#include <string>

namespace cmaf::muxer {

// The interfaces take texts as C strings; a null one is taken as empty.
inline std::string TextOrEmpty(const char* text)
{
    return text != nullptr ? std::string(text) : std::string();
}

} // namespace cmaf::muxer
