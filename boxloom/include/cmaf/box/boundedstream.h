#pragma once

#include <cmaf/common/types.h>
#include <qv/common/io/bitstream.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace cmaf::box {

// A message followed by the box's four-character code, as in
// "Box size below its header size: 'moof'". Bytes of the code that are not
// printable show as '?', since the code comes from the input.
inline std::string NamingBox(const char* message, common::Types::BoxType type)
{
    std::string named = std::string(message) + ": '";
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto letter = static_cast<char>((static_cast<uint32_t>(type) >> shift) & 0xFF);
        named.push_back(letter >= ' ' && letter <= '~' ? letter : '?');
    }
    return named + "'";
}

// A window of a fixed number of bytes over another stream: a box reads its
// payload through one, so nothing it does can reach past its declared end.
// Reading past the window raises the message of the box it bounds. Over a
// stream that offers its bytes directly, the window shares that stream's
// cursor, counts what remains from it and offers no more than its limit, so
// the windows of nested boxes read fields straight from memory.
class BoundedInputStream final : public qv::common::io::InputStream {
public:
    static constexpr uint64_t kUnbounded = std::numeric_limits<uint64_t>::max();

    BoundedInputStream(InputStream& source, uint64_t limit, const char* overrunMessage)
        : source_(source), remaining_(limit), overrunMessage_(overrunMessage)
    {
        ShareDirectBytes();
    }

    // A window whose overrun message names the box it spans.
    BoundedInputStream(InputStream& source, uint64_t limit, const char* overrunMessage, common::Types::BoxType box)
        : source_(source), remaining_(limit), overrunMessage_(overrunMessage), box_(box)
    {
        ShareDirectBytes();
    }

    qv::common::io::IoResult ReadBytes(void* destination, uint64_t count) override
    {
        if (count > GetRemaining()) {
            Overrun();
        }
        const qv::common::io::IoResult result = source_.ReadBytes(destination, count);
        if (!IsUnbounded() && !SharesCursor()) {
            remaining_ -= std::min(result.count, remaining_);
        }
        return result;
    }

    void Close() override {}
    bool IsOpen() const override { return source_.IsOpen(); }
    bool CanPeek() const override { return false; }

    qv::common::io::IoResult Peek(void*, uint64_t) override
    {
        throw qv::common::exceptions::QvException(-1, "Unsupported method", __FILE__, __LINE__);
    }

    // A bounded window ends at its limit only: a source that ends earlier
    // makes the next read fail instead of leaving fields unread in silence.
    bool IsEof() const override { return IsUnbounded() ? source_.IsEof() : GetRemaining() == 0; }

    bool IsUnbounded() const { return remaining_ == kUnbounded; }

    uint64_t GetRemaining() const
    {
        if (IsUnbounded() || !SharesCursor()) {
            return remaining_;
        }
        // Clamped, so that a cursor moved on by the source itself cannot
        // reopen a spent window.
        const auto consumed = static_cast<uint64_t>(*GetDirectBytes().cursor - start_);
        return consumed < remaining_ ? remaining_ - consumed : 0;
    }

    // Consumes what is left of the window, in pieces, so that a forged size
    // fails at the end of the data instead of allocating or looping on.
    void SkipRest()
    {
        while (!IsUnbounded() && GetRemaining() != 0) {
            const uint64_t piece = std::min<uint64_t>(GetRemaining(), uint64_t{1} << 20);
            qv::common::io::ReadExactly(*this, nullptr, piece);
        }
    }

private:
    [[noreturn]] void Overrun() const
    {
        if (box_) {
            throw qv::common::exceptions::QvException(-1, NamingBox(overrunMessage_, *box_), __FILE__, __LINE__);
        }
        throw qv::common::exceptions::QvException(-1, overrunMessage_, __FILE__, __LINE__);
    }

    // While the window shares its source's cursor, remaining_ holds its
    // limit and start_ where the cursor stood when it was opened.
    bool SharesCursor() const { return start_ != nullptr; }

    void ShareDirectBytes()
    {
        const DirectBytes direct = source_.GetDirectBytes();
        if (direct.cursor == nullptr) {
            return;
        }
        start_ = *direct.cursor;
        OfferDirectBytes({direct.cursor, start_ + std::min(remaining_, direct.Available())});
    }

    InputStream& source_;
    uint64_t remaining_;
    const uint8_t* start_ = nullptr;
    const char* overrunMessage_;
    std::optional<common::Types::BoxType> box_;
};

} // namespace cmaf::box
