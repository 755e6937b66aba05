#pragma once

#include <cmaf/muxer/codec.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace cmaf::muxer {

// Muxing and demuxing tracks alike take a frame made by the library.
inline constexpr const char* kInvalidFramePointer =
    "Invalid frame pointer: the frame is null; pass one made by Frame::GetInstance()";

// A frame whose data holds nothing its codec stores would make a sample of
// no bytes, which readers refuse; every codec refuses it with this text
// first.
inline constexpr const char* kEmptyFrameData = "Frame data is empty";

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

// A NUL or another control byte would cut a printed message short or garble
// it, so it is shown escaped: \0 for NUL, \xNN for the others.
inline std::string Printable(std::string_view text)
{
    std::string printable;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0) {
            printable += "\\0";
        } else if (byte < 0x20 || byte == 0x7F) {
            char escaped[5];
            std::snprintf(escaped, sizeof(escaped), "\\x%02X", byte);
            printable += escaped;
        } else {
            printable += c;
        }
    }
    return printable;
}

} // namespace cmaf::muxer
