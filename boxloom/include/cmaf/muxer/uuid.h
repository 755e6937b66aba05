#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace cmaf::muxer {

// A 16-byte identifier of codecs, codec-data types and plug-ins. A literal
// type, so the library's identifiers are constant data.
class UUID {
public:
    constexpr UUID() = default;

    // Parses the 36-character form 8-4-4-4-12, hexadecimal digits in either
    // case, byte 0 first. Reading stops at the first character that does not
    // fit, so a short text is never read past its end. Malformed text raises
    // std::invalid_argument; in a constant expression that is a compile error.
    constexpr explicit UUID(const char* text)
    {
        if (text == nullptr) {
            Reject();
        }
        std::size_t digit = 0;
        for (std::size_t position = 0; position < kTextLength; ++position) {
            const char character = text[position];
            if (IsHyphenPosition(position)) {
                if (character != '-') {
                    Reject();
                }
                continue;
            }
            const uint8_t value = DigitValue(character);
            bytes[digit / 2] |= digit % 2 == 0 ? static_cast<uint8_t>(value << 4) : value;
            ++digit;
        }
        if (text[kTextLength] != '\0') {
            Reject();
        }
    }

    constexpr bool operator==(const UUID& other) const = default;

    // Bytewise, as unsigned values, byte 0 first.
    constexpr bool operator<(const UUID& other) const { return bytes < other.bytes; }

    std::array<uint8_t, 16> bytes{};

private:
    static constexpr std::size_t kTextLength = 36;

    static constexpr bool IsHyphenPosition(std::size_t position)
    {
        return position == 8 || position == 13 || position == 18 || position == 23;
    }

    // The terminating NUL is not a digit either, which ends a short text.
    static constexpr uint8_t DigitValue(char character)
    {
        if (character >= '0' && character <= '9') {
            return static_cast<uint8_t>(character - '0');
        }
        if (character >= 'a' && character <= 'f') {
            return static_cast<uint8_t>(character - 'a' + 10);
        }
        if (character >= 'A' && character <= 'F') {
            return static_cast<uint8_t>(character - 'A' + 10);
        }
        Reject();
    }

    [[noreturn]] static void Reject()
    {
        throw std::invalid_argument("Malformed UUID text: expected 8-4-4-4-12 hexadecimal digits");
    }
};

} // namespace cmaf::muxer
