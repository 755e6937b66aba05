#pragma once

#include <cmaf/box/boxfactory.h>
#include <cmaf/box/isobmff/generaltypebox.h>
#include <cmaf/box/readbudget.h>
#include <qv/common/io/bitstream.h>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cmaf::muxer {

class BoxLookahead;
class CMAFHeader;

// Reads the boxes of a CMAF unit one at a time from a stream that is not
// itself a box. Each box is read through a window of its declared size; a box
// of a type without a handler is skipped in bounded pieces, never held.
// A handled box arrives whole before its fields are parsed from memory, so
// what it becomes is built from bytes that are there. An input that ends
// inside a box raises "Read error" naming the box and the byte where it
// starts.
//
// What handled boxes allocate as they are read, their bytes and the objects
// read from them, is charged to the reader's ReadBudget, so that limits
// hold for what boxes take, not for the bytes they declare.
class CMAFUnitReader {
public:
    static constexpr uint64_t kUnlimited = box::ReadBudget::kUnlimited;
    using Limit = box::ReadBudget::Limit;
    static constexpr Limit kNoLimit = box::ReadBudget::kNoLimit;
    // What a chunk's or a header's boxes may take in memory at most, as a
    // multiple of their bytes: a run's record of 4 bytes becomes 16, and a
    // few boxes of any kind fit the allowance.
    static constexpr uint64_t kMostMemoryPerByte = 8;
    static constexpr uint64_t kMemoryAllowance = uint64_t{1} << 20;

    // The boxes handled may take kMostMemoryPerByte times the bytes they
    // declare plus kMemoryAllowance. unit names what is read in a refusal
    // ("Chunk").
    explicit CMAFUnitReader(std::string unit = "Chunk") : budget_(std::move(unit))
    {
        budget_.SetMultiple(kMostMemoryPerByte, kMemoryAllowance);
        // A chunk's reader handles five types: their room taken at once, not
        // at each doubling.
        handlers_.reserve(kUsualHandlers);
    }

    template <class T, class F>
    CMAFUnitReader& On(F&& handler)
    {
        handlers_.push_back({T::kType,
                             [handler = std::forward<F>(handler)](qv::common::io::InputStream& stream,
                                                                  const box::isobmff::BoxHeader& header) {
                                 handler(box::isobmff::ReadBox<T>(stream, header));
                             },
                             true});
        return *this;
    }

    // As On, but the box is made by make(header) before it reads itself,
    // so that it can be handed storage to reuse; it reads straight from the
    // stream, so that its payload goes to that storage without a copy.
    template <class T, class Make, class F>
    CMAFUnitReader& On(Make&& make, F&& handler)
    {
        handlers_.push_back(
            {T::kType, [make = std::forward<Make>(make), handler = std::forward<F>(handler)](
                           qv::common::io::InputStream& stream, const box::isobmff::BoxHeader& header) {
                 T box = make(header);
                 box::isobmff::ReadBoxBody(box, stream, header);
                 handler(std::move(box));
             },
             false});
        return *this;
    }

    // The boxes handled may take this much memory together; one whose
    // bytes would pass it, or that runs to the end of the stream, is refused
    // before any of its body is read, and one whose objects would pass it
    // before they are made ("Chunk exceeds the memory limit: ...").
    CMAFUnitReader& Within(Limit limit);

    const box::ReadBudget& GetBudget() const { return budget_; }

    // The boxes are read from input, or from a window over it: positions
    // count from the start of input, and a read error says how many bytes
    // of the failing box arrived.
    CMAFUnitReader& Over(const BoxLookahead& input);

    // What the next box should be ("'mdat'"), named when the input ends
    // where it should begin.
    CMAFUnitReader& Expecting(std::string expected);

    void ReadNext(qv::common::io::InputStream& stream);

    // Where the box being handled begins: in the input given to Over, or
    // else counted in bytes from where the reader began.
    uint64_t GetBoxStart() const { return origin_ + boxStart_; }

private:
    using Handler = std::function<void(qv::common::io::InputStream&, const box::isobmff::BoxHeader&)>;
    static constexpr size_t kUsualHandlers = 8;

    struct Entry {
        box::isobmff::BoxType type;
        Handler read;
        bool buffered;
    };

    void CheckRoomFor(const box::isobmff::BoxHeader& header) const;
    void ReadBuffered(qv::common::io::InputStream& stream, const box::isobmff::BoxHeader& header, const Handler& read);
    void ReadBody(qv::common::io::InputStream& stream, const box::isobmff::BoxHeader& header);
    std::optional<uint64_t> Reached() const;

    std::vector<Entry> handlers_;
    box::ReadBudget budget_;
    bool limited_ = false;
    std::vector<uint8_t> body_;
    uint64_t boxStart_ = 0;
    uint64_t consumed_ = 0;
    const BoxLookahead* input_ = nullptr;
    uint64_t origin_ = 0;
    std::string expected_;
};

// A stream read with room to look at the next box header before the box is
// read: where no index says how far the chunks go, the type of the next box
// tells where the header ends and whether a chunk follows.
class BoxLookahead final : public qv::common::io::InputStream {
public:
    explicit BoxLookahead(qv::common::io::InputStream& source) : source_(source) {}

    // The type of the next box, whose header stays to be read; empty when
    // the source ends before it. A source that ends inside the header
    // raises "Read error", naming what was expected when that is given.
    std::optional<box::isobmff::BoxType> PeekBoxType(std::string_view expected = {});
    // As PeekBoxType, but a source that ends before the header raises too.
    box::isobmff::BoxType RequireBoxType(std::string_view expected);
    // As PeekBoxType, but a source that ends inside the header ends the
    // boxes too, without an error.
    std::optional<box::isobmff::BoxType> PeekWholeBoxType();

    qv::common::io::IoResult ReadBytes(void* destination, uint64_t count) override;
    // The bytes read through it so far: where the next box begins in the
    // source.
    uint64_t GetPosition() const { return position_; }
    void Close() override { source_.Close(); }
    bool IsOpen() const override { return source_.IsOpen(); }
    bool CanPeek() const override { return false; }
    qv::common::io::IoResult Peek(void*, uint64_t) override;
    // A box once begun must arrive whole, so the stream never reports its
    // end between boxes: an end shows as a failed read instead of a chunk
    // cut short in silence. PeekBoxType finds where the boxes end.
    bool IsEof() const override { return false; }

private:
    // Reads the next box header unless it is held already; holds it only
    // when it arrived whole.
    qv::common::io::IoResult HoldHeader();
    box::isobmff::BoxType WholeHeaderType(const qv::common::io::IoResult& arrived, std::string_view expected) const;
    box::isobmff::BoxType HeldType() const;

    qv::common::io::InputStream& source_;
    std::array<uint8_t, 8> header_{};
    uint64_t start_ = 0;
    uint64_t held_ = 0;
    uint64_t position_ = 0;
};

// Reads 'ftyp', then 'moov' and 'sidx' in either order, skipping other
// boxes. Once 'moov' is in, a box that begins a chunk, or the end of the
// stream, ends a header that has no 'sidx'. A 'moov' without 'mvex' (a
// plain MP4), or one that lists samples itself, raises. Every error names
// the byte where the box at fault starts and what was expected there.
// Returns where the header's 'sidx' ends, which its references count from;
// 0 without one.
uint64_t ReadHeaderBoxes(BoxLookahead& stream, CMAFHeader& header,
                         CMAFUnitReader::Limit limit = CMAFUnitReader::kNoLimit);

// Skips the boxes up to the next one that begins a chunk, or that is of the
// type alsoStopAt, passing over such as the 'mfra' that ends a fragmented
// file. Returns the type of that box, whose header stays to be read; empty
// when the stream ends first, between boxes or inside one it passes over.
// Before the byte wholeUntil, which an index promises, the stream must not
// end: it raises "Read error" naming where a 'moof' was expected or the box
// cut short.
std::optional<box::isobmff::BoxType> SkipToChunk(BoxLookahead& stream,
                                                 std::optional<box::isobmff::BoxType> alsoStopAt = std::nullopt,
                                                 uint64_t wholeUntil = 0);

bool HasCompatibleBrand(const box::isobmff::GeneralTypeBox& box, box::isobmff::BrandType brand);

} // namespace cmaf::muxer
