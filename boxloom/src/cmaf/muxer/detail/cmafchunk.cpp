/*
 * Holds one CMAF chunk: the leading boxes kept by CMAFUnitBoxes, then the 'moof' and the 'mdat',
 * with their offsets and the memory cost of the read. ReadWithin reads boxes until both the
 * fragment and the data are in, or the stream ends, storing each kind through its handler.
 * ResumeBudget and KeepCharges carry the recorded cost over to a later ReadBudget. Write and Print
 * emit the leading boxes, then the fragment, then the data.
 */
#include <cmaf/box/readbudget.h>
#include <cmaf/muxer/detail/cmafchunk.h>
#include <cmaf/muxer/detail/cmafunitreader.h>

#include <utility>

namespace cmaf::muxer {

using qv::common::io::InputStream;
using qv::common::io::OutputStream;
using qv::common::util::Logger;

// accessPointType_ is reset to 0 in the source; the other scalars are copied.
CMAFChunk::CMAFChunk(CMAFChunk&& other) noexcept
    : CMAFUnitBoxes(std::move(other)),
      movieFragment_(std::move(other.movieFragment_)),
      mediaData_(std::move(other.mediaData_)),
      fragmentPosition_(other.fragmentPosition_),
      dataPosition_(other.dataPosition_),
      accessPointType_(std::exchange(other.accessPointType_, 0)),
      readCost_(other.readCost_)
{
}

CMAFChunk& CMAFChunk::operator=(const CMAFChunk& other)
{
    if (this != &other) {
        CMAFUnitBoxes::operator=(other);
        movieFragment_ = other.movieFragment_;
        SetMediaDataBox(other.mediaData_);
        fragmentPosition_ = other.fragmentPosition_;
        dataPosition_ = other.dataPosition_;
        accessPointType_ = other.accessPointType_;
        readCost_ = other.readCost_;
    }
    return *this;
}

CMAFChunk& CMAFChunk::operator=(CMAFChunk&& other)
{
    if (this != &other) {
        CMAFUnitBoxes::operator=(std::move(other));
        movieFragment_ = std::move(other.movieFragment_);
        SetMediaDataBox(std::move(other.mediaData_));
        fragmentPosition_ = other.fragmentPosition_;
        dataPosition_ = other.dataPosition_;
        accessPointType_ = std::exchange(other.accessPointType_, 0);
        readCost_ = other.readCost_;
    }
    return *this;
}

CMAFChunk::~CMAFChunk() = default;

// The box's own assignment carries only the bytes it owns; a chunk's 'mdat'
// is replaced whole, so the view of external bytes goes along.
void CMAFChunk::SetMediaDataBox(const MediaDataBox& box)
{
    mediaData_ = box;
    const auto external = box.GetExternalData();
    // Sets the copy's data to the same external range the source box reports.
    mediaData_.SetData(external.data(), external.size());
}

void CMAFChunk::SetMediaDataBox(MediaDataBox&& box)
{
    // Read before the move, since the moved-from box may no longer report it.
    const auto external = box.GetExternalData();
    mediaData_ = std::move(box);
    mediaData_.SetData(external.data(), external.size());
}

InputStream& CMAFChunk::Read(InputStream& stream)
{
    // Same as ReadWithin with no limit and no lookahead.
    return ReadWithin(stream, CMAFUnitReader::kNoLimit);
}

InputStream& CMAFChunk::ReadWithin(InputStream& stream, CMAFUnitReader::Limit limit, const BoxLookahead* input)
{
    bool fragmentRead = false;
    bool dataRead = false;
    CMAFUnitReader reader;
    if (input != nullptr) {
        reader.Over(*input);
    }
    reader.Within(limit)
        .On<SegmentTypeBox>([this](SegmentTypeBox&& box) { segmentType_ = std::move(box); })
        .On<ProducerReferenceTimeBox>(
            [this](ProducerReferenceTimeBox&& box) { producerReferenceTime_ = std::move(box); })
        .On<DASHEventMessageBox>(
            [this](DASHEventMessageBox&& box) { box::ReadBudget::Append(eventMessages_, std::move(box)); })
        .On<MovieFragmentBox>([this, &fragmentRead, &reader](MovieFragmentBox&& box) {
            movieFragment_ = std::move(box);
            // Offset of the 'moof' as the reader counts from its start.
            fragmentPosition_ = reader.GetBoxStart();
            fragmentRead = true;
        })
        .On<MediaDataBox>(
            [this, &reader](const box::isobmff::BoxHeader& header) {
                // The payload starts past the 'mdat' header, so that is where the data offset
                // points.
                dataPosition_ = reader.GetBoxStart() + header.headerBytes;
                MediaDataBox box(header.size);
                // The new box takes over the current mdat's storage and keeps room for the body; a
                // box running to the end reserves nothing.
                box.ReuseStorageOf(mediaData_);
                box.KeepStorageFor(header.RunsToEnd() ? 0 : header.GetBodySize());
                return box;
            },
            [this, &dataRead](MediaDataBox&& box) {
                SetMediaDataBox(std::move(box));
                dataRead = true;
            });
    // Cost restarts on each read: the limit is recorded, and bytes and held start at zero.
    readCost_ = {limit, 0, 0};
    // Stops once both 'moof' and 'mdat' are read, or at end of stream with either missing;
    // Expecting names the box awaited, 'moof' until one is read.
    while (!(fragmentRead && dataRead) && !stream.IsEof()) {
        reader.Expecting(fragmentRead ? "'mdat'" : "'moof'");
        reader.ReadNext(stream);
        // Recorded after each box, so the totals reflect every box read so far.
        readCost_.bytes = reader.GetBudget().GetBytes();
        readCost_.held = reader.GetBudget().GetHeld();
    }
    return stream;
}

void CMAFChunk::ResumeBudget(box::ReadBudget& budget) const
{
    // Restores the recorded limit and the per-byte rate before anything is charged.
    budget.SetLimit(readCost_.limit);
    budget.SetMultiple(kMostMemoryPerByte, kMemoryAllowance);
    // Bytes are added before Allocate, so the earned allowance includes them when the held memory
    // is charged; the other order could be refused.
    budget.AddBytes(readCost_.bytes);
    // Charges the current budget on this thread, which throws if the held memory no longer fits.
    box::ReadBudget::Allocate(readCost_.held);
}

void CMAFChunk::KeepCharges(const box::ReadBudget& budget)
{
    // Only the held memory is updated; the bytes and limit stay as the read left them.
    readCost_.held = budget.GetHeld();
}

OutputStream& CMAFChunk::Write(OutputStream& stream) const
{
    WriteLeadingBoxes(stream);
    // 'moof' before 'mdat', after the leading boxes.
    return stream << movieFragment_ << mediaData_;
}

Logger& CMAFChunk::Print(Logger& logger) const
{
    PrintLeadingBoxes(logger);
    return logger << movieFragment_ << mediaData_;
}

} // namespace cmaf::muxer
