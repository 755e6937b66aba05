/*
 * Reads ISO BMFF boxes one at a time and finds where the header ends and chunks begin.
 * CMAFUnitReader matches each box header against the handlers registered with On. It skips boxes
 * no handler wants, charges handled ones against an optional byte budget, and reads buffered
 * handlers' boxes from an in-memory copy of the body. BoxLookahead reads ahead a box header so its
 * type can be checked, then hands those bytes back before reading on from its source.
 * ReadHeaderBoxes and SkipToChunk use both to read the header and to reach the next chunk.
 */
#include <cmaf/muxer/cmafheader.h>
#include <cmaf/muxer/detail/cmafunitreader.h>

#include <cmaf/box/payload.h>
#include <qv/common/io/bitstream.h>
#include <qv/common/io/bytearraystream.h>

#include <algorithm>
#include <cstring>

namespace cmaf::muxer {

using box::isobmff::BoxHeader;
using box::isobmff::BoxType;
using qv::common::io::InputStream;
using qv::common::io::IoResult;
using qv::common::io::kStatusOk;

namespace {

// A box read whole must declare its size, at least its header's.
bool FitsBuffer(const BoxHeader& header)
{
    // A box that runs to the end of the file, or declares less than its own header, is never
    // buffered; a declared size of 4 with 8 header bytes fails.
    return !header.RunsToEnd() && header.declaredSize >= header.headerBytes &&
           header.GetBodySize() <= CMAFUnitReader::kMostBufferedBytes;
}

bool BeginsChunk(BoxType type)
{
    // Box types that can open a chunk; the first one seen ends the header, or stops a skip.
    return type == BoxType::styp || type == BoxType::prft || type == BoxType::emsg || type == BoxType::moof ||
           type == BoxType::mdat;
}

// Samples described in the 'moov' alone would be passed over unread: a file
// whose track does not go on in fragments is refused rather than read as
// holding none.
void CheckFragmented(const CMAFHeader& header)
{
    // A declared size of 0 is taken to mean that no 'mvex' was read.
    if (header.GetMovieBox().GetMovieExtendsBox().GetDeclaredSize() == 0) {
        QV_THROW(-1, "Not a fragmented (CMAF) file: 'moov' has no 'mvex'");
    }
}

} // namespace

CMAFUnitReader& CMAFUnitReader::Within(uint64_t bytes)
{
    // kUnlimited turns charging off; see Spend.
    budget_ = bytes;
    return *this;
}

void CMAFUnitReader::ReadNext(InputStream& stream)
{
    const BoxHeader header = box::isobmff::ReadBoxHeader(stream);
    // Offsets advance by declared sizes: boxStart_ is this box's offset, and consumed_ becomes the
    // offset just after it.
    boxStart_ = consumed_;
    consumed_ += header.declaredSize;
    const auto handler = std::find_if(handlers_.begin(), handlers_.end(),
                                      [&header](const Entry& entry) { return entry.type == header.type; });
    if (handler == handlers_.end()) {
        // Unhandled boxes are skipped without being charged.
        box::isobmff::SkipBoxBody(stream, header);
        return;
    }
    // Charged before the body is read, so an oversized box throws before any memory is taken for
    // it.
    Spend(header);
    // Unbuffered handlers, and buffered boxes too large or of unknown size, read straight from the
    // stream.
    if (handler->buffered && FitsBuffer(header)) {
        ReadBuffered(stream, header, handler->read);
    } else {
        handler->read(stream, header);
    }
}

// The body grows with the bytes that arrive, so a forged size fails at the
// end of the data; the box then reads its fields from memory.
void CMAFUnitReader::ReadBuffered(InputStream& stream, const BoxHeader& header, const Handler& read)
{
    // clear keeps body_'s capacity, so the buffer is reused from box to box.
    body_.clear();
    box::ReadPayloadBytes(stream, body_, header.GetBodySize());
    qv::common::io::ByteArrayInputStream memory(body_.data(), body_.size());
    read(memory, header);
}

void CMAFUnitReader::Spend(const BoxHeader& header)
{
    if (budget_ == kUnlimited) {
        return;
    }
    // Under a budget, a box of unknown size is always refused. With a budget of 100, a box of 120
    // throws and a box of 60 leaves 40.
    if (header.RunsToEnd() || header.declaredSize > budget_) {
        QV_THROW(-1, "Chunk exceeds the memory limit");
    }
    budget_ -= header.declaredSize;
}

std::optional<BoxType> BoxLookahead::PeekBoxType()
{
    // Reads only when no header bytes are held, so repeated peeks consume nothing more.
    if (held_ == 0) {
        const IoResult result = source_.ReadBytes(header_.data(), header_.size());
        // Nothing read with a non-ok status means the source has ended: there is no next box.
        if (result.count == 0 && result.status != kStatusOk) {
            return std::nullopt;
        }
        // A partial header is an error; a short count with an ok status is reported as a short
        // read.
        if (result.count != header_.size()) {
            QV_THROW(result.status != kStatusOk ? result.status : int32_t{qv::common::io::kStatusShortRead},
                     "Read error");
        }
        start_ = 0;
        held_ = header_.size();
    }
    uint32_t type = 0;
    // The type follows the 4-byte size field; memcpy avoids an unaligned load before SwapEndian
    // and the cast.
    std::memcpy(&type, header_.data() + start_ + 4, sizeof(type));
    return static_cast<BoxType>(qv::common::io::SwapEndian(type));
}

IoResult BoxLookahead::ReadBytes(void* destination, uint64_t count)
{
    auto* bytes = static_cast<uint8_t*>(destination);
    // Held header bytes go out first, and the rest comes from the source.
    const uint64_t taken = std::min<uint64_t>(count, held_);
    // A null destination skips bytes: held bytes are dropped and the null is passed on to the
    // source for the rest.
    if (bytes != nullptr) {
        std::memcpy(bytes, header_.data() + start_, taken);
    }
    start_ += taken;
    held_ -= taken;
    // position_ counts every byte handed out, whether held or from the source.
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

void ReadHeaderBoxes(BoxLookahead& stream, CMAFHeader& header, uint64_t byteLimit)
{
    // The file must open with 'ftyp'; an empty source is reported as a short read.
    const std::optional<BoxType> first = stream.PeekBoxType();
    if (!first) {
        QV_THROW(qv::common::io::kStatusShortRead, "Read error");
    }
    if (*first != BoxType::ftyp) {
        QV_THROW(-1, "Unexpected box type '" + qv::common::io::FourccToString(static_cast<uint32_t>(*first)) +
                         "' where 'ftyp' was expected");
    }
    bool movieRead = false;
    bool indexRead = false;
    // A single reader charges every header box, so the byte limit covers them all together.
    CMAFUnitReader reader;
    reader.Within(byteLimit)
        .On<box::isobmff::FileTypeBox>([&header](box::isobmff::FileTypeBox&& box) { header.SetFileTypeBox(std::move(box)); })
        .On<box::isobmff::MovieBox>([&header, &movieRead](box::isobmff::MovieBox&& box) {
            header.SetMovieBox(std::move(box));
            movieRead = true;
        })
        .On<box::isobmff::SegmentIndexBox>([&header, &indexRead](box::isobmff::SegmentIndexBox&& box) {
            header.SetSegmentIndexBox(std::move(box));
            indexRead = true;
        });
    // Reads the 'ftyp' checked above.
    reader.ReadNext(stream);
    while (!(movieRead && indexRead)) {
        const std::optional<BoxType> next = stream.PeekBoxType();
        // Once 'moov' is read, the end of input or a chunk-opening box ends the header even
        // without 'sidx'; until then every box is read whatever its type.
        if (movieRead && (!next || BeginsChunk(*next))) {
            break;
        }
        reader.ReadNext(stream);
    }
    CheckFragmented(header);
}

bool SkipToChunk(BoxLookahead& stream)
{
    // A reader with no handlers skips every box it reads.
    CMAFUnitReader skipper;
    for (std::optional<BoxType> next = stream.PeekBoxType(); next; next = stream.PeekBoxType()) {
        if (BeginsChunk(*next)) {
            return true;
        }
        skipper.ReadNext(stream);
    }
    // End of input came before any chunk-opening box.
    return false;
}

bool HasCompatibleBrand(const box::isobmff::GeneralTypeBox& box, box::isobmff::BrandType brand)
{
    const auto& brands = box.GetCompatibleBrands();
    return std::find(brands.begin(), brands.end(), brand) != brands.end();
}

} // namespace cmaf::muxer
