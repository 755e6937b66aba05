#pragma once

#include <qv/common/io/bitstream.h>
#include <qv/common/io/readwrite.h>
#include <qv/common/util/logger.h>
#include <qv/common/util/printable.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

namespace cmaf::box::isobmff {

// An ISO 639-2/T language code stored in 16 bits: a pad bit and three 5-bit
// letters, each the letter minus 0x60. Held as three letters and a zero.
class PackedLanguage : public qv::common::io::Readable<PackedLanguage>,
                       public qv::common::io::Writable<PackedLanguage>,
                       public qv::common::util::Printable<PackedLanguage> {
public:
    using Letters = std::array<char, 4>;

    PackedLanguage() = default;
    PackedLanguage(const PackedLanguage&) = default;
    PackedLanguage& operator=(const PackedLanguage&) = default;

    // The source is left all zero.
    PackedLanguage(PackedLanguage&& other) noexcept : letters_(std::exchange(other.letters_, Letters{})) {}

    PackedLanguage& operator=(PackedLanguage&& other) noexcept
    {
        if (this != &other) {
            letters_ = std::exchange(other.letters_, Letters{});
        }
        return *this;
    }

    const Letters& GetLetters() const { return letters_; }

    // Takes up to three letters, stopping at a zero, so a shorter text is
    // never read past its end; the fourth character is always zero.
    void SetLetters(const char* letters)
    {
        letters_ = {};
        for (std::size_t i = 0; letters != nullptr && i < kLetterCount && letters[i] != '\0'; ++i) {
            letters_[i] = letters[i];
        }
    }

    static constexpr uint64_t GetSize() { return 2; }

    qv::common::io::InputStream& Read(qv::common::io::InputStream& stream) override
    {
        uint8_t pad = 0;
        stream >> qv::common::io::Bits<1> >> pad;
        for (std::size_t i = 0; i < kLetterCount; ++i) {
            uint8_t code = 0;
            stream >> qv::common::io::Bits<5> >> code;
            letters_[i] = static_cast<char>(code + kLetterOffset);
        }
        letters_[kLetterCount] = '\0';
        return stream;
    }

    qv::common::io::OutputStream& Write(qv::common::io::OutputStream& stream) const override
    {
        stream << qv::common::io::Bits<1> << uint8_t{0};
        for (std::size_t i = 0; i < kLetterCount; ++i) {
            const auto code = static_cast<uint8_t>((static_cast<uint8_t>(letters_[i]) - kLetterOffset) & kLetterMask);
            stream << qv::common::io::Bits<5> << code;
        }
        return stream;
    }

    qv::common::util::Logger& Print(qv::common::util::Logger& logger) const override
    {
        return logger << std::string_view(letters_.data(), kLetterCount);
    }

private:
    static constexpr std::size_t kLetterCount = 3;
    static constexpr uint8_t kLetterOffset = 0x60;
    static constexpr uint8_t kLetterMask = 0x1F;

    Letters letters_{};
};

} // namespace cmaf::box::isobmff
