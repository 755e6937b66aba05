/*
 * These helpers serve chunk writers: one points the track run at the media bytes, one gives the
 * bytes a chunk takes, and the rest open, check and close an output file. Each of them throws when
 * a step fails.
 */
#include <cmaf/box/isobmff/trackrunbox.h>
#include <cmaf/muxer/detail/handler/io/chunkoutput.h>
#include <qv/common/exceptions/qvexception.h>

#include <limits>

namespace cmaf::muxer {

using box::isobmff::TrackRunBox;
using qv::common::io::FileOutputStream;

// The offset is measured with the data-offset field present, and past the
// 'mdat' header in whichever size form it is written.
void SetChunkDataOffset(CMAFChunk& chunk)
{
    TrackRunBox& run = chunk.GetMovieFragmentBox().GetTrackFragmentBox().GetTrackRunBox();
    // The flag is set before the 'moof' size is read below, so that size includes the offset
    // field.
    run.SetFlags(run.GetFlags() | TrackRunBox::FromFlags(TrackRunBox::Flags::dataOffsetPresent));
    const MediaDataBox& data = chunk.GetMediaDataBox();
    // For example, a 600-byte 'moof' and an 'mdat' with an 8-byte header (GetSize minus
    // GetContentSize) give an offset of 608.
    const uint64_t offset = chunk.GetMovieFragmentBox().GetSize() + (data.GetSize() - data.GetContentSize());
    // The track run holds the offset as a signed 32-bit value.
    if (offset > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        QV_THROW(-1, "Data offset does not fit the track run");
    }
    run.SetDataOffset(static_cast<int32_t>(offset));
}

uint64_t GetChunkMediaSize(const CMAFChunk& chunk)
{
    // The bytes the chunk occupies when written: its 'moof' and its whole 'mdat'.
    return chunk.GetMovieFragmentBox().GetSize() + chunk.GetMediaDataBox().GetSize();
}

std::shared_ptr<FileOutputStream> OpenOutputFile(const std::filesystem::path& path)
{
    auto file = std::make_shared<FileOutputStream>(path);
    if (!file->IsOpen()) {
        QV_THROW(qv::common::io::kStatusWriteFailed, "Write error");
    }
    return file;
}

void CheckWritten(const FileOutputStream& file)
{
    if (file.HasFailed()) {
        QV_THROW(qv::common::io::kStatusWriteFailed, "Write error");
    }
}

void CloseOutputFile(FileOutputStream& file)
{
    // The check runs after Close, so a failure that Close records is reported as well.
    file.Close();
    CheckWritten(file);
}

} // namespace cmaf::muxer
