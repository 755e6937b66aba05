/*
 * Derives a box's reading, writing, sizing and printing from its one Fields list, by running that
 * list with four visitor classes that share the same call shapes: operator() for a field, List,
 * Bytes and Child. FieldSizer adds up bits and rounds them to bytes; FieldWriter streams each
 * field in list order; FieldPrinter logs labels and values by the list's ListPrint layout.
 * FieldReader reads through a bounded window over the box payload and checks each count against
 * the bytes left before allocating. It only registers the children that Child names, and Finish
 * must run after Fields to read those children and skip whatever remains. The macros call the
 * header base first, then Fields, then Finish.
 */
#pragma once

// The visitors that derive reading, writing, sizing and printing from a
// box's field list (see fields.h), for box sources.
//
// CMAF_FIELD_BOX_OPERATIONS(Class, HeaderBase, "message") in the box's source
// defines Read, GetContentSize, Write and Print from Fields (CMAF_FIELD_BOX_READ_WRITE
// all but Print). The message is raised when the content does not fit the box's
// declared size.

#include <cmaf/box/boundedstream.h>
#include <cmaf/box/boxfactory.h>
#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/utfstring.h>
#include <cmaf/box/payload.h>
#include <cmaf/box/readbudget.h>
#include <cmaf/common/types.h>
#include <qv/common/io/bitstream.h>
#include <qv/common/types/buint.h>
#include <qv/common/types/uuid.h>
#include <qv/common/util/logger.h>

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace cmaf::box::fields {

using isobmff::Box;
using isobmff::OneOrMore;
using isobmff::ZeroOrOne;
using qv::common::io::InputStream;
using qv::common::io::OutputStream;
using qv::common::util::Logger;

namespace detail {

// The entry function of a plain entry.
struct EachEntry {
    // The fixed label lets PrintOnRecordLine recognise a plain entry and show its value alone; it
    // compares the pointer against kEntryLabel, not the text.
    template <class Entry, class V>
    void operator()(Entry& entry, V& v) const
    {
        v(kEntryLabel, entry);
    }
};

// The shorter forms of List: without an entry function, without a print
// layout, or without both.
template <class Visitor>
class ListForms {
public:
    // Each short form fills in EachEntry and a default ListPrint (one field per line, count shown,
    // one level deeper) and forwards to the visitor's five-argument List.
    template <class Items, class Length>
    void List(const char* label, Items& list, Length length)
    {
        Self().List(label, list, length, EachEntry{}, ListPrint{});
    }

    template <class Items, class Length>
    void List(const char* label, Items& list, Length length, ListPrint print)
    {
        Self().List(label, list, length, EachEntry{}, print);
    }

    template <class Items, class Length, class EntryFn>
    void List(const char* label, Items& list, Length length, EntryFn&& entryFn)
    {
        Self().List(label, list, length, std::forward<EntryFn>(entryFn), ListPrint{});
    }

private:
    // Visitor must derive from ListForms<Visitor>; each visitor also writes using ListForms::List,
    // so its own five-argument List does not hide these overloads.
    Visitor& Self() { return static_cast<Visitor&>(*this); }
};

} // namespace detail

// ---- traits ---------------------------------------------------------------

namespace detail {

// Scalar types are those the stream reads and writes directly; FixedBits counts them at their full
// width.
template <class T>
concept Scalar = qv::common::io::detail::StreamScalar<T>;

template <class T>
struct IsBitField : std::false_type {};
template <unsigned N>
struct IsBitField<qv::common::types::BUint<N>> : std::true_type {};
template <>
struct IsBitField<qv::common::types::BBool> : std::true_type {};

// The default width of 1 is what BBool gets, since BBool is the only bit field here that is not a
// BUint.
template <class T>
inline constexpr uint64_t kBitFieldWidth = 1;
template <unsigned N>
inline constexpr uint64_t kBitFieldWidth<qv::common::types::BUint<N>> = N;

// What a bit field is assigned from: its storage, or bool for a flag.
template <class T>
struct BitFieldValue {
    using type = typename T::Storage;
};
template <>
struct BitFieldValue<qv::common::types::BBool> {
    using type = bool;
};

template <class T>
concept Sized = requires(const T& value) {
    { value.GetSize() } -> std::convertible_to<uint64_t>;
};

// A type with a static Fields template is a struct that lists its own fields; every visitor walks
// such a value field by field instead of streaming it as one piece.
template <class T>
concept HasFields = requires { &T::template Fields<T, int>; };

template <class T>
concept BoxLike = std::derived_from<T, Box>;

template <class T>
struct IsZeroOrOne : std::false_type {};
template <class T>
struct IsZeroOrOne<ZeroOrOne<T>> : std::true_type {};

// Gives the stored width in bits: uint16_t gives 16, BUint<3> gives 3, a UUID gives 128, and any
// other field object gives 8 times its GetSize.
template <class T>
uint64_t FixedBits(const T& value)
{
    if constexpr (Scalar<T>) {
        return 8 * sizeof(T);
    } else if constexpr (IsBitField<T>::value) {
        return kBitFieldWidth<T>;
    } else if constexpr (std::same_as<T, qv::common::types::UUID>) {
        return 128;
    } else {
        static_assert(Sized<T>, "a field object needs GetSize");
        return 8 * value.GetSize();
    }
}

// The stored width of a field whose size is known before it is read; 0 for
// fields that measure themselves after reading (strings).
template <class T>
uint64_t BitsBeforeRead(const T& value)
{
    // Strings report 0, so Need performs no check before them; their length is known only once
    // their bytes are read.
    if constexpr (std::derived_from<T, cmaf::box::isobmff::UtfString>) {
        return 0;
    } else {
        return FixedBits(value);
    }
}

} // namespace detail

// ---- sizing ---------------------------------------------------------------

class FieldSizer : public detail::ListForms<FieldSizer> {
public:
    // With kReading false, any if constexpr (V::kReading) branch in a Fields list is dropped for
    // this visitor.
    static constexpr bool kReading = false;

    using ListForms::List;

    template <class T>
    void operator()(const char*, const T& value)
    {
        if constexpr (detail::HasFields<T>) {
            T::Fields(value, *this);
        } else {
            bits_ += detail::FixedBits(value);
        }
    }

    template <class T>
    void operator()(const char*, HexField<T> field)
    {
        (*this)("", field.value);
    }

    // Counts the stored width, not the member's: a uint64_t member visited through As<uint32_t>
    // adds 32 bits.
    template <class Stored, class T>
    void operator()(const char*, WidthField<Stored, T>)
    {
        bits_ += detail::FixedBits(Stored{});
    }

    // Adds only the part's width, so PartOf<bool, 16, 1> adds 1 bit; the parts of one word fill
    // the word only when the list names all of them.
    template <class Value, unsigned Shift, unsigned Width, class Word>
    void operator()(const char*, WordPartField<Value, Shift, Width, Word>)
    {
        bits_ += Width;
    }

    template <class T>
    void operator()(const char*, ReservedField<T> field)
    {
        (*this)("", field.value);
    }

    template <class Items, class Length, class EntryFn>
    void List(const char*, const Items& list, Length, EntryFn&& entryFn, ListPrint)
    {
        // Only CountPrefix defines Type, so ToEnd and Exactly add no bits for a count.
        if constexpr (requires { typename Length::Type; }) {
            bits_ += 8 * sizeof(typename Length::Type);
        }
        // Each entry is measured through the entry function, so entries whose layout depends on
        // the box are counted as they would be written.
        for (const auto& entry : list) {
            entryFn(entry, *this);
        }
    }

    template <class Length>
    void Bytes(const char*, const std::vector<uint8_t>& bytes, Length)
    {
        if constexpr (requires { typename Length::Type; }) {
            bits_ += 8 * sizeof(typename Length::Type);
        }
        bits_ += 8 * bytes.size();
    }

    // Child boxes report whole sizes in bytes through GetSize, header included, which are
    // multiplied by 8 to stay in bits.
    template <class T>
    void Child(const char*, const T& child)
    {
        if constexpr (detail::IsZeroOrOne<T>::value) {
            if (child.HasValue()) {
                bits_ += 8 * child.Value().GetSize();
            }
        } else if constexpr (detail::BoxLike<T>) {
            bits_ += 8 * child.GetSize();
        } else {
            for (const auto& box : child) {
                bits_ += 8 * box.GetSize();
            }
        }
    }

    // Rounds partial bytes up: 12 bits give 2 bytes.
    uint64_t GetBytes() const { return (bits_ + 7) / 8; }
    uint64_t GetBits() const { return bits_; }

private:
    uint64_t bits_ = 0;
};

// ---- writing --------------------------------------------------------------

class FieldWriter : public detail::ListForms<FieldWriter> {
public:
    static constexpr bool kReading = false;

    using ListForms::List;

    explicit FieldWriter(OutputStream& stream) : stream_(stream) {}

    template <class T>
    void operator()(const char*, const T& value)
    {
        if constexpr (detail::HasFields<T>) {
            T::Fields(value, *this);
        } else {
            stream_ << value;
        }
    }

    template <class T>
    void operator()(const char*, HexField<T> field)
    {
        (*this)("", field.value);
    }

    template <class Stored, class T>
    void operator()(const char*, WidthField<Stored, T> field)
    {
        // The value is converted to Stored before writing, so a 64-bit member listed as
        // As<uint32_t> is written in 4 bytes, holding its value modulo 2^32.
        stream_ << static_cast<Stored>(field.value);
    }

    template <class Value, unsigned Shift, unsigned Width, class Word>
    void operator()(const char*, WordPartField<Value, Shift, Width, Word> field)
    {
        // Isolates the part with the mask and shift, for example mask 0x10000 and shift 16 for bit
        // 16, and writes it after SetBitMode(Width).
        stream_.SetBitMode(Width);
        stream_ << static_cast<uint64_t>((field.word & field.kMask) >> Shift);
    }

    template <class T>
    void operator()(const char*, ReservedField<T> field)
    {
        (*this)("", field.value);
    }

    template <class Items, class Length, class EntryFn>
    void List(const char*, const Items& list, Length, EntryFn&& entryFn, ListPrint)
    {
        if constexpr (requires { typename Length::Type; }) {
            // The prefix holds list.size() converted to the Count type; ToEnd and Exactly lists
            // write no prefix.
            stream_ << static_cast<typename Length::Type>(list.size());
        }
        for (const auto& entry : list) {
            entryFn(entry, *this);
        }
    }

    template <class Length>
    void Bytes(const char*, const std::vector<uint8_t>& bytes, Length)
    {
        if constexpr (requires { typename Length::Type; }) {
            stream_ << static_cast<typename Length::Type>(bytes.size());
        }
        // An empty vector writes nothing, and writes no WriteBytes call either.
        if (!bytes.empty()) {
            stream_.WriteBytes(bytes.data(), bytes.size());
        }
    }

    template <class T>
    void Child(const char*, const T& child)
    {
        if constexpr (detail::IsZeroOrOne<T>::value) {
            if (child.HasValue()) {
                stream_ << child.Value();
            }
        } else if constexpr (detail::BoxLike<T>) {
            stream_ << child;
        } else {
            for (const auto& box : child) {
                stream_ << box;
            }
        }
    }

private:
    OutputStream& stream_;
};

// ---- printing -------------------------------------------------------------

class FieldPrinter : public detail::ListForms<FieldPrinter> {
public:
    static constexpr bool kReading = false;

    using ListForms::List;

    explicit FieldPrinter(Logger& logger) : logger_(logger) {}

    template <class T>
    void operator()(const char* label, const T& value)
    {
        // While a kIndexedLine record is printing, every field goes onto the current line,
        // including the fields of nested structs.
        if (inRecordLine_) {
            PrintOnRecordLine(label, value);
        } else if constexpr (detail::HasFields<T>) {
            // A nested struct prints its label on a line of its own and then its fields, one
            // indentation level deeper.
            logger_ << label << ":" << qv::common::util::NewLine << qv::common::util::Indent;
            T::Fields(value, *this);
            logger_ << qv::common::util::Unindent;
        } else {
            logger_ << label << ": ";
            PrintValue(value);
            logger_ << qv::common::util::NewLine;
        }
    }

    template <class T>
    void operator()(const char* label, HexField<T> field)
    {
        if (inRecordLine_) {
            PrintOnRecordLine(label, field.value, true);
            return;
        }
        logger_ << label << ": " << qv::common::util::Hex;
        PrintValue(field.value);
        logger_ << qv::common::util::NewLine;
    }

    // Prints the member's own value; the stored width matters only to the sizer, the writer and
    // the reader.
    template <class Stored, class T>
    void operator()(const char* label, WidthField<Stored, T> field)
    {
        (*this)(label, field.value);
    }

    template <class Value, unsigned Shift, unsigned Width, class Word>
    void operator()(const char* label, WordPartField<Value, Shift, Width, Word> field)
    {
        (*this)(label, field.Get());
    }

    // Reserved constants are not printed.
    template <class T>
    void operator()(const char*, ReservedField<T>)
    {
    }

    template <class Items, class Length, class EntryFn>
    void List(const char* label, const Items& list, Length, EntryFn&& entryFn, ListPrint print)
    {
        if (print.count) {
            logger_ << label << ": " << uint64_t{list.size()} << qv::common::util::NewLine;
        }
        if (print.records == ListPrint::kNone) {
            return;
        }
        // Indent and Unindent come in pairs, so the printer leaves the indentation as it found it.
        if (print.deeper) {
            logger_ << qv::common::util::Indent;
        }
        // Record indices start at 0.
        uint64_t index = 0;
        for (const auto& entry : list) {
            PrintRecord(index++, entry, entryFn, print.records);
        }
        if (print.deeper) {
            logger_ << qv::common::util::Unindent;
        }
        if (print.emptyLineAfter) {
            logger_ << qv::common::util::NewLine;
        }
    }

    template <class Length>
    void Bytes(const char* label, const std::vector<uint8_t>& bytes, Length)
    {
        logger_ << label << ": " << uint64_t{bytes.size()} << " bytes" << qv::common::util::NewLine;
    }

    template <class T>
    void Child(const char*, const T& child)
    {
        logger_ << qv::common::util::Indent;
        if constexpr (detail::IsZeroOrOne<T>::value) {
            if (child.HasValue()) {
                logger_ << child.Value();
            }
        } else if constexpr (detail::BoxLike<T>) {
            logger_ << child;
        } else {
            for (const auto& box : child) {
                logger_ << box;
            }
        }
        logger_ << qv::common::util::Unindent;
    }

private:
    template <class Entry, class EntryFn>
    void PrintRecord(uint64_t index, const Entry& entry, EntryFn& entryFn, ListPrint::Records records)
    {
        // One line per record: for two number fields a and b this gives "0: a 1, b 2".
        // firstOnLine_ is reset for each record so that the first field is set off by a space
        // instead of a comma.
        if (records == ListPrint::kIndexedLine) {
            logger_ << index << ":";
            inRecordLine_ = true;
            firstOnLine_ = true;
            entryFn(entry, *this);
            inRecordLine_ = false;
            logger_ << qv::common::util::NewLine;
            return;
        }
        if (records == ListPrint::kIndexedFieldLines) {
            logger_ << "index: " << index << qv::common::util::NewLine;
            // The index line stands for the record's own label.
            if constexpr (detail::HasFields<Entry> && std::same_as<std::decay_t<EntryFn>, detail::EachEntry>) {
                Entry::Fields(entry, *this);
                return;
            }
        }
        entryFn(entry, *this);
    }

    // A field on its record's line, "label value" after a comma; a plain
    // entry shows its value alone.
    template <class T>
    void PrintOnRecordLine(const char* label, const T& value, bool hex = false)
    {
        // A nested struct on a record line is flattened onto that same line.
        if constexpr (detail::HasFields<T>) {
            T::Fields(value, *this);
        } else {
            logger_ << (firstOnLine_ ? " " : ", ");
            firstOnLine_ = false;
            if (label != kEntryLabel) {
                logger_ << label << " ";
            }
            if (hex) {
                logger_ << qv::common::util::Hex;
            }
            PrintValue(value);
        }
    }

    template <class T>
    void PrintValue(const T& value)
    {
        // Four-character codes print as text, enums print through their underlying type, and
        // int8_t and char print as numbers instead of characters.
        if constexpr (common::kIsFourcc<T>) {
            logger_ << qv::common::io::FourccToString(static_cast<uint32_t>(value));
        } else if constexpr (std::is_enum_v<T>) {
            PrintValue(static_cast<std::underlying_type_t<T>>(value));
        } else if constexpr (std::same_as<T, int8_t> || std::same_as<T, char>) {
            logger_ << int32_t{value};
        } else if constexpr (std::same_as<T, bool>) {
            logger_ << (value ? "true" : "false");
        } else {
            logger_ << value;
        }
    }

    Logger& logger_;
    bool inRecordLine_ = false;
    bool firstOnLine_ = false;
};

// ---- reading --------------------------------------------------------------

// Reads the fields of one box from a window over its payload. Every count and
// fixed-size field is checked against the bytes that remain before anything
// is allocated or read, with the box's own message.
class FieldReader : public detail::ListForms<FieldReader> {
public:
    // With kReading true, Fields lists can run reader-only steps such as the IsAtEnd check.
    static constexpr bool kReading = true;

    using ListForms::List;

    // A declared size of 0 makes the window unbounded, so the box runs to the end of its stream;
    // otherwise the window is limited to the payload size. The child reader is given the same size
    // message.
    FieldReader(InputStream& stream, Box& box, const char* sizeMessage)
        : window_(stream, box.GetDeclaredSize() == 0 ? BoundedInputStream::kUnbounded : box.GetPayloadSize(),
                  sizeMessage),
          children_(box, sizeMessage),
          sizeMessage_(sizeMessage)
    {
    }

    template <class T>
    void operator()(const char*, T& value)
    {
        if constexpr (detail::HasFields<T>) {
            T::Fields(value, *this);
        } else if constexpr (detail::IsBitField<T>::value) {
            // Straight from the window's bits, without the field object's own read.
            Need(detail::kBitFieldWidth<T>);
            // A BBool is assigned from a bool; any other bit field is assigned from its storage
            // type.
            value = static_cast<typename detail::BitFieldValue<T>::type>(window_.ReadBits(detail::kBitFieldWidth<T>));
        } else {
            // Need throws before the read if the field's bits cannot fit what remains in the
            // window.
            Need(detail::BitsBeforeRead(value));
            window_ >> value;
        }
    }

    template <class T>
    void operator()(const char*, HexField<T> field)
    {
        (*this)("", field.value);
    }

    template <class Stored, class T>
    void operator()(const char*, WidthField<Stored, T> field)
    {
        // Reads the narrow stored form and widens it, as a 32-bit version-0 time does when it is
        // kept in a 64-bit member.
        Stored stored{};
        (*this)("", stored);
        field.value = static_cast<T>(stored);
    }

    template <class Value, unsigned Shift, unsigned Width, class Word>
    void operator()(const char*, WordPartField<Value, Shift, Width, Word> field)
    {
        Need(Width);
        // Set merges the bits into their place in the word, so parts of the word that are read
        // later or earlier are not disturbed.
        field.Set(window_.ReadBits(Width));
    }

    template <class T>
    void operator()(const char*, ReservedField<T> field)
    {
        (*this)("", field.value);
    }

    template <class Items, class Length, class EntryFn>
    void List(const char*, Items& list, Length length, EntryFn&& entryFn, ListPrint)
    {
        if constexpr (std::same_as<Length, ToEndTag>) {
            // Reads entries until the window ends, adding each one through ReadBudget::Append.
            while (!window_.IsEnd()) {
                entryFn(ReadBudget::Append(list), *this);
            }
        } else {
            using Entry = typename Items::value_type;
            // The steps run in this order so that nothing is allocated before the count is
            // checked. For example, a count of 1000 with 8-byte entries and 80 bytes left fails,
            // because 1000 exceeds 80 / 8 = 10.
            const uint64_t count = ReadCount(length);
            // Measures a default-constructed entry through the entry function, so an entry whose
            // size depends on its content is measured in its default form.
            const uint64_t entryBits = EntryBits<Entry>(entryFn);
            CheckEntryBits(count, entryBits);
            ReserveHeldEntries(list, count, entryBits);
            for (uint64_t i = 0; i < count; ++i) {
                entryFn(ReadBudget::Append(list), *this);
            }
        }
    }

    template <class Length>
    void Bytes(const char*, std::vector<uint8_t>& bytes, Length length)
    {
        // Clearing first means the vector ends up holding only the bytes from this read.
        bytes.clear();
        if constexpr (std::same_as<Length, ToEndTag>) {
            // An unbounded window has no remaining count to go by, so the bytes are read until the
            // stream ends.
            if (window_.IsUnbounded()) {
                ReadBytesToEnd(window_, bytes);
                return;
            }
            ReadPayloadBytes(window_, bytes, window_.GetRemaining());
        } else {
            const uint64_t count = ReadCount(length);
            // Each byte counts as one entry, so the count must not exceed the bytes that remain.
            CheckEntries(count, 1);
            ReadPayloadBytes(window_, bytes, count);
        }
    }

    template <class T>
    void Child(const char*, T& child)
    {
        // Child reads nothing itself: it only registers a handler with the child reader, and the
        // children are read later in Finish. A ZeroOrOne or a box member is assigned by move, and
        // a vector gets each child appended.
        if constexpr (detail::IsZeroOrOne<T>::value) {
            using Held = std::remove_reference_t<decltype(child.Value())>;
            children_.template On<Held>([&child](Held&& box) { child = std::move(box); });
        } else if constexpr (detail::BoxLike<T>) {
            children_.template On<T>([&child](T&& box) { child = std::move(box); });
        } else {
            using Held = typename T::value_type;
            children_.template On<Held>([&child](Held&& box) { ReadBudget::Append(child, std::move(box)); });
        }
        // Setting this flag is what makes Finish read children instead of only skipping the rest.
        hasChildren_ = true;
    }

    // Children of types the box does not list go to this function instead of
    // its unrecognised children; it reads from a window over the child's body.
    void OnOtherChild(isobmff::ChildReader::Handler fallback)
    {
        children_.OnOther(std::move(fallback));
        hasChildren_ = true;
    }

    // Reads the children, when the box has any; a box without children skips
    // what its fields left, so the stream stays in step with its parent.
    void Finish()
    {
        // An unbounded window is read one child at a time until its end, since there is no byte
        // total to pass to ReadAll.
        if (hasChildren_ && window_.IsUnbounded()) {
            while (!window_.IsEnd()) {
                children_.ReadNext(window_, BoundedInputStream::kUnbounded);
            }
        } else if (hasChildren_) {
            children_.ReadAll(window_, window_.GetRemaining());
        }
        // Whatever the fields and the children left unread is skipped, so the parent's stream
        // resumes right after this box.
        window_.SkipRest();
    }

    uint64_t GetRemaining() const { return window_.GetRemaining(); }
    bool IsAtEnd() const { return window_.IsEnd(); }
    BoundedInputStream& GetStream() { return window_; }

    // A count read from the input must fit the bytes that remain.
    void CheckEntries(uint64_t count, uint64_t entryBytes) const
    {
        // Entries of zero bytes cannot be limited by the bytes left, so at most 2^20 (1048576) of
        // them are allowed.
        constexpr uint64_t kMaxEmptyEntries = uint64_t{1} << 20;
        // Dividing instead of multiplying avoids overflow: a count of 2^62 with 8-byte entries
        // would wrap the product to 0.
        const bool fits = entryBytes == 0 ? count <= kMaxEmptyEntries
                                          : count <= window_.GetRemaining() / entryBytes;
        if (!fits) {
            throw qv::common::exceptions::QvException(-1, sizeMessage_, __FILE__, __LINE__);
        }
    }

private:
    void Need(uint64_t bits) const
    {
        // Bytes in memory are within the window: a bounded one offers no
        // more than its limit, and one that holds bytes is not at its end.
        if (bits == 0 || bits <= 8 * window_.GetDirectBytes().Available()) {
            return;
        }
        // A box that runs to the end of its stream ends where the data does:
        // a field past it fails instead of being left unread, so no count
        // can loop on beyond the data.
        if (window_.IsUnbounded()) {
            // Past the fast path, an unbounded window fails only when it is already at its end;
            // otherwise the read goes ahead.
            if (window_.IsEnd()) {
                throw qv::common::exceptions::QvException(-1, sizeMessage_, __FILE__, __LINE__);
            }
            return;
        }
        if (bits > AvailableBits()) {
            throw qv::common::exceptions::QvException(-1, sizeMessage_, __FILE__, __LINE__);
        }
    }

    // The bits left in the window, saturated: a declared size of 2^61 bytes
    // or more holds more bits than 64 bits count.
    uint64_t AvailableBits() const
    {
        constexpr uint64_t kAll = BoundedInputStream::kUnbounded;
        const uint64_t remaining = window_.GetRemaining();
        // For example, 10 remaining bytes and 3 buffered bits give 83. Any remaining count above
        // (kUnbounded - 8) / 8 returns kUnbounded, so that 8 * remaining cannot wrap.
        return remaining > (kAll - 8) / 8 ? kAll : 8 * remaining + window_.GetBufferedBits();
    }

    template <class T>
    uint64_t ReadCount(CountPrefix<T>)
    {
        // The count is read through operator(), so the same Need check covers the count field
        // itself.
        T count{};
        (*this)("", count);
        return static_cast<uint64_t>(count);
    }

    // An Exactly count reads no bytes.
    uint64_t ReadCount(ExactCount exact) const { return exact.count; }

    // Entries narrower than a byte share bytes: count them in bits.
    void CheckEntryBits(uint64_t count, uint64_t entryBits) const
    {
        if (entryBits % 8 == 0) {
            CheckEntries(count, entryBits / 8);
            return;
        }
        // Entries that are not a whole number of bytes are checked in bits: 12-bit entries with 10
        // bytes left allow 80 / 12 = 6, so a count of 7 throws.
        if (count > AvailableBits() / entryBits) {
            throw qv::common::exceptions::QvException(-1, sizeMessage_, __FILE__, __LINE__);
        }
    }

    // The entries of entryBits each whose bytes are already in memory.
    uint64_t HeldEntries(uint64_t entryBits) const { return window_.GetDirectBytes().Available() * 8 / entryBits; }

    // Room for the entries whose bytes are already in memory, so the list
    // grows once; others grow the list as they arrive.
    template <class Items>
    void ReserveHeldEntries(Items& list, uint64_t count, uint64_t entryBits) const
    {
        // Only containers with reserve are reserved. A width of 0 is skipped, because HeldEntries
        // divides by it.
        if constexpr (requires { list.reserve(count); }) {
            if (entryBits != 0) {
                // Reserves at most what is already in memory, so a large but valid count cannot
                // reserve far ahead of the data; entries beyond that grow the list as they are
                // read.
                ReadBudget::Reserve(list, list.size() + std::min(count, HeldEntries(entryBits)));
            }
        }
    }

    template <class Entry, class EntryFn>
    static uint64_t EntryBits(EntryFn& entryFn)
    {
        // The sizer works on a const default entry, so any entry function has to accept a const
        // entry as well as a mutable one.
        FieldSizer sizer;
        const Entry entry{};
        entryFn(entry, sizer);
        return sizer.GetBits();
    }

    BoundedInputStream window_;
    isobmff::ChildReader children_;
    const char* sizeMessage_;
    bool hasChildren_ = false;
};

} // namespace cmaf::box::fields

// Defines Read, GetContentSize and Write of a box from its Fields; for the
// boxes whose printing cannot follow the field list.
#define CMAF_FIELD_BOX_READ_WRITE(Class, HeaderBase, SizeMessage)                      \
    ::qv::common::io::InputStream& Class::Read(::qv::common::io::InputStream& stream)  \
    {                                                                                   \
        HeaderBase::Read(stream);                                                       \
        ::cmaf::box::fields::FieldReader reader(stream, *this, SizeMessage);            \
        Fields(*this, reader);                                                          \
        reader.Finish();                                                                \
        return stream;                                                                  \
    }                                                                                   \
    uint64_t Class::GetContentSize() const                                              \
    {                                                                                   \
        ::cmaf::box::fields::FieldSizer sizer;                                          \
        Fields(*this, sizer);                                                           \
        return sizer.GetBytes();                                                        \
    }                                                                                   \
    ::qv::common::io::OutputStream& Class::Write(::qv::common::io::OutputStream& stream) const \
    {                                                                                   \
        HeaderBase::Write(stream);                                                      \
        ::cmaf::box::fields::FieldWriter writer(stream);                                \
        Fields(*this, writer);                                                          \
        return stream;                                                                  \
    }

// Defines Read, GetContentSize, Write and Print of a box from its Fields.
#define CMAF_FIELD_BOX_OPERATIONS(Class, HeaderBase, SizeMessage)                      \
    CMAF_FIELD_BOX_READ_WRITE(Class, HeaderBase, SizeMessage)                           \
    ::qv::common::util::Logger& Class::Print(::qv::common::util::Logger& logger) const \
    {                                                                                   \
        HeaderBase::Print(logger);                                                      \
        ::cmaf::box::fields::FieldPrinter printer(logger);                              \
        Fields(*this, printer);                                                         \
        return logger;                                                                  \
    }
