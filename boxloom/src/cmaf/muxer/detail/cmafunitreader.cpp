#include <cmaf/muxer/cmafheader.h>
#include <cmaf/muxer/detail/cmafunitreader.h>

#include <cmaf/box/payload.h>
#include <cmaf/box/readbudget.h>
#include <qv/common/io/bitstream.h>
#include <qv/common/io/bytearraystream.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace cmaf::muxer {

using box::isobmff::BoxHeader;
using box::isobmff::BoxType;
using qv::common::exceptions::QvException;
using qv::common::io::InputStream;
using qv::common::io::IoResult;
using qv::common::io::kStatusOk;

namespace {

// A box read whole must declare its size, at least its header's.
bool FitsBuffer(const BoxHeader& header)
{
    return !header.RunsToEnd() && header.declaredSize >= header.headerBytes;
}

bool BeginsChunk(BoxType type)
{
    return type == BoxType::styp || type == BoxType::prft || type == BoxType::emsg || type == BoxType::moof ||
           type == BoxType::mdat;
}

constexpr std::string_view kReadError = "Read error";
constexpr std::string_view kAnyBox = "a box";

// The type as its four characters, or in hex when one of them is not
// printable: the bytes come from the input.
std::string TypeText(BoxType type)
{
    const auto code = static_cast<uint32_t>(type);
    std::string text = "'";
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto letter = static_cast<char>((code >> shift) & 0xFF);
        if (letter < ' ' || letter > '~') {
            char hex[11];
            std::snprintf(hex, sizeof(hex), "0x%08X", code);
            return hex;
        }
        text.push_back(letter);
    }
    return text + "'";
}

std::string ByteText(uint64_t position)
{
    return "byte " + std::to_string(position);
}

// Errors in reading a unit keep their fixed text first, so that hosts that
// match it still do, and then say where in the input they arose.
[[noreturn]] void RaiseAt(int32_t code, std::string_view text, const std::string& where)
{
    throw QvException(code, std::string(text) + ": " + where, __FILE__, __LINE__);
}

[[noreturn]] void RaiseEnd(int32_t code, uint64_t position, std::string_view expected)
{
    RaiseAt(code, kReadError,
            "the input ends at " + ByteText(position) + " where " + std::string(expected) + " was expected");
}

// start and reached, where the reader knows them, are where the box header
// begins and how far the input went.
[[noreturn]] void RaiseEndInHeader(int32_t code, std::optional<uint64_t> start, std::optional<uint64_t> reached,
                                   std::string_view expected)
{
    if (!start || !reached) {
        RaiseAt(code, kReadError, "the input ends where " + std::string(expected) + " was expected");
    }
    if (*reached == *start) {
        RaiseEnd(code, *start, expected);
    }
    RaiseAt(code, kReadError,
            "the input ends at " + ByteText(*reached) + ", inside the header of the box that starts at " +
                ByteText(*start) + ", where " + std::string(expected) + " was expected");
}

[[noreturn]] void RaiseEndInBox(int32_t code, const BoxHeader& header, std::optional<uint64_t> start,
                                std::optional<uint64_t> reached)
{
    std::string where = "the input ends inside the " + TypeText(header.type) + " box";
    if (start) {
        where += " that starts at " + ByteText(*start);
    }
    if (header.RunsToEnd()) {
        where += ", which runs to the end of the input";
    } else {
        where += ": it declares " + std::to_string(header.declaredSize) + " bytes";
        if (start && reached) {
            where += ", " + std::to_string(*reached - *start) + " remain";
        }
    }
    RaiseAt(code, kReadError, where);
}

bool IsReadError(const QvException& error)
{
    return std::string_view(error.what()).starts_with(kReadError);
}

uint64_t SamplesListedIn(const box::isobmff::MovieBox& movie)
{
    uint64_t samples = 0;
    for (const box::isobmff::TrackBox& track : movie.GetTrackBoxes()) {
        const auto& sizes = track.GetMediaBox().GetMediaInformationBox().GetSampleTableBox().GetSampleSizeBox();
        samples += sizes.Holds<box::isobmff::SampleSizeBox>()
                       ? sizes.Get<box::isobmff::SampleSizeBox>().GetSampleCount()
                       : sizes.Get<box::isobmff::CompactSampleSizeBox>().GetSampleCount();
    }
    return samples;
}

// Samples described in the 'moov' alone would be passed over unread: a file
// whose track does not go on in fragments is refused rather than read as
// holding none. One whose 'moov' lists the first samples before fragments
// follow (ffmpeg's frag_keyframe without empty_moov) has them in an 'mdat'
// that no 'moof' describes, which would be read as the first chunk's.
void CheckFragmented(const CMAFHeader& header, uint64_t movieStart)
{
    const box::isobmff::MovieBox& movie = header.GetMovieBox();
    if (movie.GetMovieExtendsBox().GetDeclaredSize() == 0) {
        RaiseAt(-1, "Not a fragmented (CMAF) file: 'moov' has no 'mvex'",
                "the 'moov' box that starts at " + ByteText(movieStart) + " lists the samples itself");
    }
    if (const uint64_t samples = SamplesListedIn(movie); samples != 0) {
        RaiseAt(-1, "Not a CMAF track file: 'moov' keeps samples",
                "the 'moov' box that starts at " + ByteText(movieStart) + " lists " + std::to_string(samples) +
                    " samples, which a CMAF track keeps in fragments only; ffmpeg writes a CMAF track file with "
                    "-movflags +frag_keyframe+empty_moov+default_base_moof");
    }
}

} // namespace

CMAFUnitReader& CMAFUnitReader::Within(Limit limit)
{
    budget_.SetLimit(limit);
    limited_ = limit.bytes != kUnlimited;
    return *this;
}

CMAFUnitReader& CMAFUnitReader::Over(const BoxLookahead& input)
{
    input_ = &input;
    origin_ = input.GetPosition();
    return *this;
}

CMAFUnitReader& CMAFUnitReader::Expecting(std::string expected)
{
    expected_ = std::move(expected);
    return *this;
}

std::optional<uint64_t> CMAFUnitReader::Reached() const
{
    if (input_ == nullptr) {
        return std::nullopt;
    }
    return input_->GetPosition();
}

// An input that ends inside a box is named with the box; where the reader
// reads over a BoxLookahead, also with the byte where the box starts and
// how far the input went.
void CMAFUnitReader::ReadNext(InputStream& stream)
{
    boxStart_ = consumed_;
    const std::optional<uint64_t> start = Reached();
    BoxHeader header;
    try {
        header = box::isobmff::ReadBoxHeader(stream);
    } catch (const QvException& error) {
        if (!IsReadError(error)) {
            throw;
        }
        RaiseEndInHeader(error.code, start, Reached(), expected_.empty() ? kAnyBox : std::string_view(expected_));
    }
    consumed_ += header.declaredSize;
    try {
        ReadBody(stream, header);
    } catch (const QvException& error) {
        if (!IsReadError(error)) {
            throw;
        }
        RaiseEndInBox(error.code, header, start, Reached());
    }
}

void CMAFUnitReader::ReadBody(InputStream& stream, const BoxHeader& header)
{
    const auto handler = std::find_if(handlers_.begin(), handlers_.end(),
                                      [&header](const Entry& entry) { return entry.type == header.type; });
    if (handler == handlers_.end()) {
        box::isobmff::SkipBoxBody(stream, header);
        return;
    }
    budget_.AddBytes(header.declaredSize);
    CheckRoomFor(header);
    if (handler->buffered && FitsBuffer(header)) {
        ReadBuffered(stream, header, handler->read);
    } else {
        handler->read(stream, header);
    }
}

// The body grows with the bytes that arrive, so a forged size fails at the
// end of the data having taken no more than they did. The box then reads
// its fields from memory.
void CMAFUnitReader::ReadBuffered(InputStream& stream, const BoxHeader& header, const Handler& read)
{
    body_.clear();
    box::ReadPayloadBytes(stream, body_, header.GetBodySize());
    qv::common::io::ByteArrayInputStream memory(body_.data(), body_.size());
    read(memory, header);
}

// Within a limit, a box whose bytes alone would pass what is left of it, or
// whose size is unknown, is refused before a byte of it is read.
void CMAFUnitReader::CheckRoomFor(const BoxHeader& header) const
{
    if (limited_ && (header.RunsToEnd() || header.declaredSize > budget_.GetRoom())) {
        box::ReadBudget::Allocate(header.RunsToEnd() ? kUnlimited : header.declaredSize);
    }
}

std::optional<BoxType> BoxLookahead::PeekBoxType(std::string_view expected)
{
    const IoResult arrived = HoldHeader();
    if (arrived.count == 0 && arrived.status != kStatusOk) {
        return std::nullopt;
    }
    return WholeHeaderType(arrived, expected);
}

BoxType BoxLookahead::RequireBoxType(std::string_view expected)
{
    const IoResult arrived = HoldHeader();
    if (arrived.count == 0 && arrived.status != kStatusOk) {
        RaiseEnd(arrived.status, position_, expected);
    }
    return WholeHeaderType(arrived, expected);
}

BoxType BoxLookahead::WholeHeaderType(const IoResult& arrived, std::string_view expected) const
{
    if (arrived.count != header_.size()) {
        RaiseEndInHeader(arrived.status != kStatusOk ? arrived.status : int32_t{qv::common::io::kStatusShortRead},
                         position_, position_ + arrived.count, expected.empty() ? kAnyBox : expected);
    }
    return HeldType();
}

std::optional<BoxType> BoxLookahead::PeekWholeBoxType()
{
    if (HoldHeader().count != header_.size()) {
        return std::nullopt;
    }
    return HeldType();
}

IoResult BoxLookahead::HoldHeader()
{
    if (held_ != 0) {
        return {held_, kStatusOk};
    }
    const IoResult result = source_.ReadBytes(header_.data(), header_.size());
    if (result.count == header_.size()) {
        start_ = 0;
        held_ = header_.size();
    }
    return result;
}

BoxType BoxLookahead::HeldType() const
{
    uint32_t type = 0;
    std::memcpy(&type, header_.data() + start_ + 4, sizeof(type));
    return static_cast<BoxType>(qv::common::io::SwapEndian(type));
}

IoResult BoxLookahead::ReadBytes(void* destination, uint64_t count)
{
    auto* bytes = static_cast<uint8_t*>(destination);
    const uint64_t taken = std::min<uint64_t>(count, held_);
    if (bytes != nullptr) {
        std::memcpy(bytes, header_.data() + start_, taken);
    }
    start_ += taken;
    held_ -= taken;
    position_ += taken;
    if (taken == count) {
        return {count, kStatusOk};
    }
    const IoResult rest = source_.ReadBytes(bytes == nullptr ? nullptr : bytes + taken, count - taken);
    position_ += rest.count;
    return {taken + rest.count, rest.status};
}

IoResult BoxLookahead::Peek(void*, uint64_t)
{
    QV_THROW(-1, "Unsupported method");
}

uint64_t ReadHeaderBoxes(BoxLookahead& stream, CMAFHeader& header, CMAFUnitReader::Limit limit)
{
    const std::optional<BoxType> first = stream.PeekBoxType("'ftyp'");
    if (!first) {
        RaiseEnd(qv::common::io::kStatusShortRead, stream.GetPosition(), "'ftyp'");
    }
    if (*first != BoxType::ftyp) {
        QV_THROW(-1, "Unexpected box type " + TypeText(*first) + " at " + ByteText(stream.GetPosition()) +
                         " where 'ftyp' was expected");
    }
    bool movieRead = false;
    bool indexRead = false;
    uint64_t indexEnd = 0;
    uint64_t movieStart = 0;
    CMAFUnitReader reader("Header");
    reader.Over(stream)
        .Within(limit)
        .On<box::isobmff::FileTypeBox>(
            [&header](box::isobmff::FileTypeBox&& box) { header.SetFileTypeBox(std::move(box)); })
        .On<box::isobmff::MovieBox>([&header, &movieRead, &movieStart, &reader](box::isobmff::MovieBox&& box) {
            header.SetMovieBox(std::move(box));
            movieRead = true;
            movieStart = reader.GetBoxStart();
        })
        .On<box::isobmff::SegmentIndexBox>(
            [&header, &indexRead, &indexEnd, &stream](box::isobmff::SegmentIndexBox&& box) {
                header.SetSegmentIndexBox(std::move(box));
                indexRead = true;
                indexEnd = stream.GetPosition();
            });
    reader.ReadNext(stream);
    while (!(movieRead && indexRead)) {
        const std::optional<BoxType> next = stream.PeekBoxType(movieRead ? "" : "'moov'");
        if (movieRead && (!next || BeginsChunk(*next))) {
            break;
        }
        if (!next) {
            RaiseEnd(qv::common::io::kStatusShortRead, stream.GetPosition(), "'moov'");
        }
        reader.ReadNext(stream);
    }
    CheckFragmented(header, movieStart);
    return indexEnd;
}

// What follows the last whole chunk and begins none is no media: past the
// bytes an index promises, the input may end anywhere in it (stray bytes,
// an 'mfra' cut short) as it may between two boxes.
std::optional<BoxType> SkipToChunk(BoxLookahead& stream, std::optional<BoxType> alsoStopAt, uint64_t wholeUntil)
{
    CMAFUnitReader skipper;
    skipper.Over(stream);
    while (true) {
        const bool promised = stream.GetPosition() < wholeUntil;
        const std::optional<BoxType> next = promised ? stream.RequireBoxType("'moof'") : stream.PeekWholeBoxType();
        if (!next) {
            return std::nullopt;
        }
        if (BeginsChunk(*next) || next == alsoStopAt) {
            return next;
        }
        try {
            skipper.ReadNext(stream);
        } catch (const QvException& error) {
            if (promised || !IsReadError(error)) {
                throw;
            }
            return std::nullopt;
        }
    }
}

bool HasCompatibleBrand(const box::isobmff::GeneralTypeBox& box, box::isobmff::BrandType brand)
{
    const auto& brands = box.GetCompatibleBrands();
    return std::find(brands.begin(), brands.end(), brand) != brands.end();
}

} // namespace cmaf::muxer
