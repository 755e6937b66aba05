#pragma once

#include <cmaf/muxer/codec.h>

#include <string>

namespace cmaf::muxer {

// The interfaces take texts as C strings; a null one is taken as empty.
inline std::string TextOrEmpty(const char* text)
{
    return text != nullptr ? std::string(text) : std::string();
}

// A codec as messages name it: its name, then its description.
inline std::string CodecText(const CodecInfo& codec)
{
    std::string text = "\"";
    text.append(TextOrEmpty(codec.name)).append("\" (").append(TextOrEmpty(codec.description)).append(")");
    return text;
}

} // namespace cmaf::muxer
