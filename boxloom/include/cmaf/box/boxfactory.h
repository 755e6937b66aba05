#pragma once

#include <cmaf/box/boundedstream.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/box/isobmff/unknownbox.h>
#include <cmaf/export.h>
#include <qv/common/io/bitstream.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace cmaf::box::isobmff {

// What a box header holds before the box's own fields.
struct BoxHeader {
    uint32_t size = 0;          // the 32-bit size field: 1 means 64-bit, 0 to the end of the stream
    BoxType type = BoxType::none;
    uint64_t declaredSize = 0;  // the whole box in bytes; 0 when it runs to the end
    uint64_t headerBytes = 0;   // bytes of size, type and 64-bit size consumed: 8 or 16

    bool RunsToEnd() const { return size == 0; }
    uint64_t GetBodySize() const { return declaredSize - headerBytes; }
};

// Reads the size and type, and the 64-bit size when the size field is 1.
BOXLOOM_API BoxHeader ReadBoxHeader(InputStream& stream);

// Lets a box constructed from the header read the rest of itself through a
// window of exactly its declared size; whatever it leaves unread is skipped,
// so the next box starts where it should.
BOXLOOM_API void ReadBoxBody(Box& box, InputStream& stream, const BoxHeader& header);

// Skips the body of a box nobody reads, to the end of the stream for a box
// of size 0.
BOXLOOM_API void SkipBoxBody(InputStream& stream, const BoxHeader& header);

// Reads a box from a window that already spans exactly its body.
BOXLOOM_API void ReadBoxInWindow(Box& box, InputStream& window, const BoxHeader& header);

template <class T>
T ReadBox(InputStream& stream, const BoxHeader& header)
{
    T box(header.size);
    ReadBoxBody(box, stream, header);
    return box;
}

// Reads a box of a type nobody handles, kept raw, from a window over its body.
BOXLOOM_API std::shared_ptr<UnknownBox> ReadUnknownBox(InputStream& stream, const BoxHeader& header);

// Reads one box that must be of type T.
template <class T>
T ReadSingleBox(InputStream& stream)
{
    const BoxHeader header = ReadBoxHeader(stream);
    if (header.type != T::kType) {
        QV_THROW(-1, "Unexpected box type '" + qv::common::io::FourccToString(static_cast<uint32_t>(header.type)) +
                         "' where '" + qv::common::io::FourccToString(static_cast<uint32_t>(T::kType)) +
                         "' was expected");
    }
    return ReadBox<T>(stream, header);
}

// Reads the children of a container one at a time and hands each to the
// handler registered for its type; a child of any other type goes to the
// fallback or, by default, into the owner's unrecognised children. Each
// child is checked against what remains of the container before it is read.
class BOXLOOM_API ChildReader {
public:
    using Handler = std::function<void(InputStream& window, const BoxHeader& header)>;

    ChildReader(Box& owner, const char* sizeMessage) : owner_(owner), sizeMessage_(sizeMessage) {}

    template <class T, class F>
    void On(F&& handler)
    {
        handlers_.push_back({T::kType, [handler = std::forward<F>(handler)](InputStream& window, const BoxHeader& header) {
                                 T box(header.size);
                                 ReadBoxInWindow(box, window, header);
                                 handler(std::move(box));
                             }});
    }

    // Takes every child without a handler; it receives the window over the
    // child's body (after size, type and 64-bit size).
    void OnOther(Handler fallback) { fallback_ = std::move(fallback); }

    // Reads one child and returns its whole size.
    uint64_t ReadNext(InputStream& stream, uint64_t remaining);

    // Reads children until the payload is used up exactly.
    void ReadAll(InputStream& stream, uint64_t payload);

    const char* GetSizeMessage() const { return sizeMessage_; }

private:
    struct Entry {
        BoxType type;
        Handler read;
    };

    Box& owner_;
    const char* sizeMessage_;
    std::vector<Entry> handlers_;
    Handler fallback_;
};

// The typed form of the child reader: one handler per child class, in order.
template <class... Ts>
class AnyOfReader {
public:
    AnyOfReader(Box& owner, const char* sizeMessage, std::function<void(Ts&&)>... handlers)
        : reader_(owner, sizeMessage)
    {
        (reader_.template On<Ts>(std::move(handlers)), ...);
    }

    void OnOther(ChildReader::Handler fallback) { reader_.OnOther(std::move(fallback)); }
    uint64_t ReadNext(InputStream& stream, uint64_t remaining) { return reader_.ReadNext(stream, remaining); }
    void ReadAll(InputStream& stream, uint64_t payload) { reader_.ReadAll(stream, payload); }

private:
    ChildReader reader_;
};

// An optional child box; the last one stored wins.
template <class T>
class ZeroOrOne {
public:
    ZeroOrOne() = default;

    ZeroOrOne& operator=(const T& box)
    {
        Store(box);
        return *this;
    }

    ZeroOrOne& operator=(T&& box)
    {
        Store(std::move(box));
        return *this;
    }

    bool HasValue() const { return value_.has_value(); }
    T* Get() { return value_ ? &*value_ : nullptr; }
    const T* Get() const { return value_ ? &*value_ : nullptr; }

    T& Value()
    {
        if (!value_) {
            throw std::runtime_error("No value for ZeroOrOne");
        }
        return *value_;
    }

    const T& Value() const
    {
        if (!value_) {
            throw std::runtime_error("No value for ZeroOrOne");
        }
        return *value_;
    }

    void Reset() { value_.reset(); }

private:
    template <class U>
    void Store(U&& box)
    {
        if (value_) {
            *value_ = std::forward<U>(box);
        } else {
            value_.emplace(std::forward<U>(box));
        }
    }

    std::optional<T> value_;
};

// Child boxes of one type, in file order, of which a box holds at least one:
// a default one stands in until the first is read or set, so the first is
// always there to fill.
template <class T>
class FirstOfMany : public std::vector<T> {
public:
    FirstOfMany() : std::vector<T>(1) {}

    // The first box read replaces the stand-in; later ones follow it.
    void push_back(T&& box)
    {
        if (standIn_) {
            this->front() = std::move(box);
            standIn_ = false;
        } else {
            std::vector<T>::push_back(std::move(box));
        }
    }

    // Makes the box the only one.
    void Assign(const T& box)
    {
        this->assign(1, box);
        standIn_ = false;
    }

private:
    bool standIn_ = true;
};

// A list that the format requires to hold at least one element.
template <class T>
class OneOrMore : public std::vector<T> {
public:
    using std::vector<T>::vector;

    uint64_t Size() const { return this->size(); }
    bool IsValid() const { return !this->empty(); }

    T& operator[](uint64_t index)
    {
        CheckIndex(index);
        return std::vector<T>::operator[](index);
    }

    const T& operator[](uint64_t index) const
    {
        CheckIndex(index);
        return std::vector<T>::operator[](index);
    }

private:
    void CheckIndex(uint64_t index) const
    {
        if (index >= this->size()) {
            throw std::out_of_range("OneOrMore::operator[] - out of range");
        }
    }
};

} // namespace cmaf::box::isobmff
