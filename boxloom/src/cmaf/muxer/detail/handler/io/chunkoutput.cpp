#include <cmaf/box/isobmff/movieextendsheaderbox.h>
#include <cmaf/box/isobmff/trackrunbox.h>
#include <cmaf/muxer/detail/handler/io/chunkoutput.h>
#include <qv/common/exceptions/qvexception.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace cmaf::muxer {

using box::cenc::SampleEncryptionBox;
using box::isobmff::MovieExtendsHeaderBox;
using box::isobmff::MovieFragmentBox;
using box::isobmff::TrackFragmentBox;
using box::isobmff::TrackFragmentHeaderBox;
using box::isobmff::TrackRunBox;
using qv::common::io::FileOutputStream;

namespace {

// 'saio' counts from the first byte of 'moof', as the data offset does, to
// the first sample's entry in 'senc': the last box of 'traf', which follows
// 'mfhd'.
void SetAuxiliaryInfoOffset(MovieFragmentBox& fragment)
{
    TrackFragmentBox& track = fragment.GetTrackFragmentBox();
    const SampleEncryptionBox* encryption = track.GetSampleEncryptionBox().Get();
    auto& offsets = track.GetSampleAuxiliaryInformationOffsetsBoxes();
    if (encryption == nullptr || offsets.empty()) {
        return;
    }
    const uint64_t encryptionStart = fragment.GetHeaderSize() + fragment.GetMovieFragmentHeaderBox().GetSize() +
                                     track.GetSize() - encryption->GetSize();
    offsets.front().SetOffsets({encryptionStart + encryption->GetHeaderSize() + sizeof(uint32_t)});
}

} // namespace

// The offsets are measured with the data-offset field present, and past the
// 'mdat' header in whichever size form it is written.
uint64_t SetChunkDataOffset(CMAFChunk& chunk)
{
    TrackRunBox& run = chunk.GetMovieFragmentBox().GetTrackFragmentBox().GetTrackRunBox();
    run.SetFlags(run.GetFlags() | TrackRunBox::FromFlags(TrackRunBox::Flags::dataOffsetPresent));
    SetAuxiliaryInfoOffset(chunk.GetMovieFragmentBox());
    const MediaDataBox& data = chunk.GetMediaDataBox();
    const uint64_t content = data.GetContentSize();
    const uint64_t offset = chunk.GetMovieFragmentBox().GetSize() + (data.GetSize() - content);
    if (offset > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        QV_THROW(-1, "Data offset does not fit the track run");
    }
    run.SetDataOffset(static_cast<int32_t>(offset));
    return offset + content;
}

uint64_t GetChunkMediaSize(const CMAFChunk& chunk)
{
    return chunk.GetMovieFragmentBox().GetSize() + chunk.GetMediaDataBox().GetSize();
}

// The muxer writes one version-1 run per chunk: signed composition offsets,
// and durations in the run or else the 'tfhd' default.
void PresentationLength::Add(const CMAFChunk& chunk)
{
    const TrackFragmentBox& fragment = chunk.GetMovieFragmentBox().GetTrackFragmentBox();
    const TrackRunBox& run = fragment.GetTrackRunBox();
    const TrackRunBox::Flags flags = TrackRunBox::ToFlags(run.GetFlags());
    const bool ownDurations = TrackRunBox::HasFlags(flags, TrackRunBox::Flags::sampleDurationPresent);
    const bool offsets = TrackRunBox::HasFlags(flags, TrackRunBox::Flags::sampleCompositionTimeOffsetsPresent);
    const TrackFragmentHeaderBox& header = fragment.GetTrackFragmentHeaderBox();
    auto decodeTime = static_cast<int64_t>(fragment.GetTrackFragmentBaseMediaDecodeTimeBox().GetBaseMediaDecodeTime());
    for (const TrackRunBox::Sample& sample : run.GetSamples()) {
        const uint32_t duration = ownDurations ? sample.sample_duration : header.GetDefaultSampleDuration();
        const int64_t end = decodeTime + (offsets ? sample.sample_composition_time_offset : 0) + duration;
        ticks_ = std::max(ticks_, static_cast<uint64_t>(std::max<int64_t>(end, 0)));
        decodeTime += duration;
    }
}

void PresentationLength::DeclareIn(CMAFHeader& header) const
{
    MovieExtendsHeaderBox movieExtendsHeader;
    movieExtendsHeader.SetFragmentDuration(ticks_);
    header.GetMovieBox().GetMovieExtendsBox().SetMovieExtendsHeaderBox(movieExtendsHeader);
}

// The stream keeps no reason of its own: the failed call left it in errno,
// which starts clear so that no earlier call's reason is taken for it.
std::shared_ptr<FileOutputStream> OpenOutputFile(const std::filesystem::path& path, const WrittenName& written)
{
    errno = 0;
    auto file = std::make_shared<FileOutputStream>(path);
    if (!file->IsOpen()) {
        ThrowWriteError(written, errno);
    }
    return file;
}

void CheckWritten(const FileOutputStream& file, const WrittenName& written)
{
    if (file.HasFailed()) {
        ThrowWriteError(written, errno);
    }
}

void CloseOutputFile(FileOutputStream& file, const WrittenName& written)
{
    file.Close();
    CheckWritten(file, written);
}

} // namespace cmaf::muxer
