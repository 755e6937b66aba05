#pragma once

// A box lists its fields once, in a static template
//
//     template <class Self, class V> static void Fields(Self& self, V& v);
//
// and the visitors of fieldvisitors.h derive reading, writing, sizing and printing from
// that one list. Inside Fields:
//
//     v("label", self.member_);                  a number, a four-character code or a field object
//     v("label", AsHex(self.member_));           the same, printed in hexadecimal
//     v("label", As<uint32_t>(self.wide_));      stored in another width (the narrow version-0 forms)
//     v("label", Reserved<uint16_t>(0));         a constant: written as given, skipped when read
//     v("label", PartOf<bool, 16, 1>(self.word_));  bits 16 to 16 of a word held whole, as a bool
//     v.List("label", self.list_, Count<uint32_t>);   a count, then the entries
//     v.List("label", self.list_, ToEnd);             entries up to the end of the box
//     v.List("label", self.list_, Exactly(n));        n entries (the count lives elsewhere)
//     v.Bytes("label", self.bytes_, ToEnd);           raw bytes (also Count<T> or Exactly(n))
//     v.Child("label", self.child_);             a child box: a box member, ZeroOrOne or a vector of boxes
//
// A list takes an optional entry function (auto& entry, auto& v) for entries
// whose layout depends on the box; otherwise the entry is a number, a field
// object or a struct with a Fields function of its own. A last ListPrint
// argument sets how the list prints (count, record indices, one line per
// record, depth); the other visitors ignore it. Children come last;
// a box that has children reads them with the child reader, so unknown ones
// land in its unrecognised children and the sizes must add up exactly.
//
// Box headers need only this file; the visitors and the macros that apply
// them to a box are for box sources.

#include <cstdint>

namespace cmaf::box::fields {

// ---- field wrappers -------------------------------------------------------

template <class T>
struct HexField {
    T& value;
};

template <class T>
HexField<T> AsHex(T& value)
{
    return {value};
}

template <class Stored, class T>
struct WidthField {
    T& value;
};

template <class Stored, class T>
WidthField<Stored, T> As(T& value)
{
    return {value};
}

template <class T>
struct ReservedField {
    T value;
};

template <class T>
ReservedField<T> Reserved(T value)
{
    return {value};
}

// Width bits of a word, at Shift from its least significant bit, as a field
// of their own: read and written in their place, printed as a Value. A box
// whose sub-fields share a word keeps the word alone, in four bytes instead
// of an object per sub-field.
template <class Value, unsigned Shift, unsigned Width, class Word>
struct WordPartField {
    static_assert(Width >= 1 && Shift + Width <= 8 * sizeof(Word), "the part lies within its word");
    static constexpr Word kMask = static_cast<Word>(((uint64_t{1} << Width) - 1) << Shift);

    Word& word;

    Value Get() const { return static_cast<Value>((word & kMask) >> Shift); }
    void Set(uint64_t value) { word = static_cast<Word>((word & ~kMask) | ((value << Shift) & kMask)); }
};

template <class Value, unsigned Shift, unsigned Width, class Word>
WordPartField<Value, Shift, Width, Word> PartOf(Word& word)
{
    return {word};
}

// ---- list lengths -----------------------------------------------------------

template <class T>
struct CountPrefix {
    using Type = T;
};

template <class T>
inline constexpr CountPrefix<T> Count{};

struct ToEndTag {};
inline constexpr ToEndTag ToEnd{};

struct ExactCount {
    uint64_t count;
};

inline ExactCount Exactly(uint64_t count)
{
    return {count};
}

// ---- list printing --------------------------------------------------------

struct ListPrint {
    enum Records {
        kFieldLines,        // each field on a line of its own
        kIndexedFieldLines, // a line with the record's index, then its fields on lines of their own
        kIndexedLine,       // the index and every field of the record on one line
        kNone,              // the records are not printed
    };

    Records records = kFieldLines;
    bool count = true;          // the number of records on a line first
    bool deeper = true;         // records one indentation level deeper
    bool emptyLineAfter = false;
};

// Layouts that several tables share.
inline constexpr ListPrint kIndexedRecords{.records = ListPrint::kIndexedFieldLines};
inline constexpr ListPrint kRecordLines{.records = ListPrint::kIndexedLine};
inline constexpr ListPrint kFlatRecordLines{.records = ListPrint::kIndexedLine, .deeper = false};
inline constexpr ListPrint kCountOnly{.records = ListPrint::kNone};

// The label of a plain entry (a number or a field object): a record line
// shows its value alone.
inline constexpr char kEntryLabel[] = "entry";

// The visitors, for field lists that treat one of them apart.
class FieldSizer;
class FieldWriter;
class FieldPrinter;
class FieldReader;

} // namespace cmaf::box::fields
