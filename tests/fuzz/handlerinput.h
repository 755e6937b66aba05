// What the media handler targets share: a reader of length-prefixed pieces
// of the fuzzer's input, a check that aborts (a finding), and a wrapper that
// lets the clean errors of malformed input pass.

#pragma once

#include <qv/common/exceptions/qvexception.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <stdexcept>

namespace handler_input {

using Bytes = std::span<const uint8_t>;

class Reader {
public:
    explicit Reader(Bytes data) : data_(data) {}

    bool Empty() const { return data_.empty(); }
    Bytes Rest() const { return data_; }

    uint32_t Number(size_t bytes)
    {
        uint32_t value = 0;
        for (size_t i = 0; i < bytes && !data_.empty(); ++i) {
            value = value << 8 | data_[0];
            data_ = data_.subspan(1);
        }
        return value;
    }

    // A 2-byte length and up to that many bytes.
    Bytes Piece()
    {
        const size_t length = std::min<size_t>(Number(2), data_.size());
        const Bytes piece = data_.first(length);
        data_ = data_.subspan(length);
        return piece;
    }

private:
    Bytes data_;
};

inline void Check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "%s\n", what);
        std::abort();
    }
}

template <class Action>
void Clean(Action action)
{
    try {
        action();
    } catch (const std::runtime_error&) {
    } catch (const std::out_of_range&) {
    } catch (const qv::common::exceptions::QvException&) {
    }
}

// A sample of the media data to build into a frame.
struct SampleToBuild {
    uint32_t size;
    bool key;
};

} // namespace handler_input
