#pragma once

#include <qv/common/io/bitstream.h>
#include <qv/common/io/readwrite.h>
#include <qv/common/util/logger.h>
#include <qv/common/util/printable.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace cmaf::box::isobmff {

// A null-terminated string field: UTF-8, or UTF-16 introduced by a byte-order
// mark. Only the text that the form selects is meaningful; the other is kept
// empty. A string ends at its terminator or at the end of the stream.
class UtfString : public qv::common::io::Readable<UtfString>,
                  public qv::common::io::Writable<UtfString>,
                  public qv::common::util::Printable<UtfString> {
public:
    UtfString() = default;
    UtfString(const char* text) : UtfString(ViewOf(text)) {}
    UtfString(const std::string& text) : UtfString(std::string_view(text)) {}
    UtfString(std::string_view text) : isUtf8_(true), utf8Text_(text) {}
    UtfString(const char16_t* text) : UtfString(ViewOf(text)) {}
    UtfString(const std::u16string& text) : UtfString(std::u16string_view(text)) {}
    UtfString(std::u16string_view text) : utf16Text_(text) {}

    UtfString(const UtfString&) = default;
    UtfString& operator=(const UtfString&) = default;

    // The source is left empty in UTF-16 form.
    UtfString(UtfString&& other) noexcept
        : isUtf8_(std::exchange(other.isUtf8_, false)),
          utf8Text_(std::exchange(other.utf8Text_, {})),
          utf16Text_(std::exchange(other.utf16Text_, {}))
    {
    }

    UtfString& operator=(UtfString&&) noexcept = default;

    UtfString& operator=(const char* text) { return *this = ViewOf(text); }
    UtfString& operator=(const std::string& text) { return *this = std::string_view(text); }

    UtfString& operator=(std::string_view text)
    {
        SetUtf8(std::string(text));
        return *this;
    }

    UtfString& operator=(const char16_t* text) { return *this = ViewOf(text); }
    UtfString& operator=(const std::u16string& text) { return *this = std::u16string_view(text); }

    UtfString& operator=(std::u16string_view text)
    {
        SetUtf16(std::u16string(text));
        return *this;
    }

    // Reads UTF-16 when the first two bytes are a byte-order mark (either
    // order), UTF-8 otherwise.
    qv::common::io::InputStream& Read(qv::common::io::InputStream& stream) override
    {
        std::string bytes;
        const bool ended = CollectBytes(stream, bytes, 2);
        if (!ended && bytes == "\xFE\xFF") {
            SetUtf16(CollectUnits(stream, false));
        } else if (!ended && bytes == "\xFF\xFE") {
            SetUtf16(CollectUnits(stream, true));
        } else {
            if (!ended) {
                CollectBytes(stream, bytes, std::string::npos);
            }
            SetUtf8(std::move(bytes));
        }
        return stream;
    }

    virtual ~UtfString() = default;

    virtual std::string GetString() const { return utf8Text_; }
    virtual std::u16string GetWString() const { return utf16Text_; }

    // Bytes in UTF-8 form, 16-bit units in UTF-16 form.
    virtual uint64_t GetLength() const { return isUtf8_ ? utf8Text_.size() : utf16Text_.size(); }

    // The stored size: an empty UTF-16 string is its terminator alone.
    virtual uint64_t GetSize() const
    {
        if (isUtf8_) {
            return GetLength() + 1;
        }
        return utf16Text_.empty() ? 2 : 2 * GetLength() + 4;
    }

    qv::common::io::OutputStream& Write(qv::common::io::OutputStream& stream) const override
    {
        if (isUtf8_) {
            if (!utf8Text_.empty()) {
                stream.WriteBytes(utf8Text_.data(), utf8Text_.size());
            }
            return stream << uint8_t{0};
        }
        if (!utf16Text_.empty()) {
            stream << uint16_t{0xFEFF};
            for (const char16_t unit : utf16Text_) {
                stream << static_cast<uint16_t>(unit);
            }
        }
        return stream << uint16_t{0};
    }

    // UTF-16 text is not printed.
    qv::common::util::Logger& Print(qv::common::util::Logger& logger) const override
    {
        if (isUtf8_) {
            logger << std::string_view(utf8Text_);
        }
        return logger;
    }

protected:
    // Appends bytes until a zero byte, the end of the stream or limit bytes
    // in all; true when the string ended (zero byte or end).
    static bool CollectBytes(qv::common::io::InputStream& stream, std::string& bytes, std::size_t limit)
    {
        while (bytes.size() < limit) {
            if (stream.IsEnd()) {
                return true;
            }
            uint8_t byte = 0;
            stream >> byte;
            if (byte == 0) {
                return true;
            }
            bytes.push_back(static_cast<char>(byte));
        }
        return false;
    }

    void SetUtf8(std::string text)
    {
        isUtf8_ = true;
        utf8Text_ = std::move(text);
        utf16Text_.clear();
    }

private:
    static std::string_view ViewOf(const char* text) { return text == nullptr ? std::string_view() : text; }
    static std::u16string_view ViewOf(const char16_t* text)
    {
        return text == nullptr ? std::u16string_view() : text;
    }

    // Units up to a zero unit or the end of the stream; a unit cut off by the
    // end raises the stream's read error.
    static std::u16string CollectUnits(qv::common::io::InputStream& stream, bool swapped)
    {
        std::u16string units;
        while (!stream.IsEnd()) {
            uint16_t unit = 0;
            stream >> unit;
            if (unit == 0) {
                break;
            }
            units.push_back(static_cast<char16_t>(swapped ? qv::common::io::SwapEndian(unit) : unit));
        }
        return units;
    }

    void SetUtf16(std::u16string text)
    {
        isUtf8_ = false;
        utf16Text_ = std::move(text);
        utf8Text_.clear();
    }

    bool isUtf8_ = false;
    std::string utf8Text_;
    std::u16string utf16Text_;
};

// A null-terminated UTF-8 string; a leading byte-order mark is taken as text.
class Utf8String : public UtfString {
public:
    Utf8String() : UtfString(std::string_view()) {}
    Utf8String(const char* text) : UtfString(text) {}
    Utf8String(const std::string& text) : UtfString(text) {}
    Utf8String(std::string_view text) : UtfString(text) {}

    Utf8String(const Utf8String&) = default;
    Utf8String(Utf8String&&) noexcept = default;
    Utf8String& operator=(const Utf8String&) = default;
    Utf8String& operator=(Utf8String&&) noexcept = default;

    Utf8String& operator=(const char* text)
    {
        UtfString::operator=(text);
        return *this;
    }

    Utf8String& operator=(const std::string& text)
    {
        UtfString::operator=(text);
        return *this;
    }

    Utf8String& operator=(std::string_view text)
    {
        UtfString::operator=(text);
        return *this;
    }

    ~Utf8String() override = default;

    qv::common::io::InputStream& Read(qv::common::io::InputStream& stream) override
    {
        std::string bytes;
        CollectBytes(stream, bytes, std::string::npos);
        SetUtf8(std::move(bytes));
        return stream;
    }
};

} // namespace cmaf::box::isobmff
