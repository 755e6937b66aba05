#pragma once

#include <qv/common/io/bitstream.h>
#include <qv/common/io/readwrite.h>
#include <qv/common/util/logger.h>
#include <qv/common/util/printable.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::common::types {

// A 16-byte identifier, kept in stored order and printed in the hyphenated
// lowercase text form.
class UUID final : public io::Readable<UUID>, public io::Writable<UUID>, public util::Printable<UUID> {
public:
    UUID() = default;
    UUID(const UUID&) = default;
    UUID& operator=(const UUID&) = default;

    // Each byte is a typed read of its own, so a stream that ends part-way
    // fills the leading bytes and leaves the rest as they were.
    io::InputStream& Read(io::InputStream& stream) override { return stream >> bytes; }

    io::OutputStream& Write(io::OutputStream& stream) const override { return stream << bytes; }

    util::Logger& Print(util::Logger& logger) const override
    {
        const std::string text = ToString();
        return logger << std::string_view(text);
    }

    // 8-4-4-4-12 groups of lowercase hexadecimal digits.
    std::string ToString() const
    {
        constexpr std::string_view digits = "0123456789abcdef";
        std::string text;
        text.reserve(36);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (i == 4 || i == 6 || i == 8 || i == 10) {
                text.push_back('-');
            }
            text.push_back(digits[bytes[i] >> 4]);
            text.push_back(digits[bytes[i] & 0x0F]);
        }
        return text;
    }

    std::array<uint8_t, 16> bytes{};
};

} // namespace qv::common::types
