#pragma once

#include <cmaf/muxer/cmafheader.h>
#include <cmaf/muxer/detail/cmafchunk.h>
#include <cmaf/muxer/detail/handler/io/posixfile.h>
#include <qv/common/io/filestream.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace cmaf::muxer {

// Makes the chunk's 'trun' carry the distance from the first byte of its
// 'moof' to the first byte of its 'mdat' payload, and a protected chunk's
// 'saio' the distance to its first sample's entry in 'senc'. Returns the
// bytes the 'moof' and 'mdat' take when written.
uint64_t SetChunkDataOffset(CMAFChunk& chunk);

// The bytes the chunk's 'moof' and 'mdat' take when written.
uint64_t GetChunkMediaSize(const CMAFChunk& chunk);

// How long the presentation of the chunks ended so far runs, for the
// header's 'mehd'. Without an edit list a track is presented on its
// composition timeline from 0, so the length runs to where its last
// presented sample ends. The sum of the sample durations falls short of
// that when decode times lead the presentation (reordered frames) or the
// track starts late on its clock, and readers that hold to the declared
// length then drop the last frames.
class PresentationLength {
public:
    // Counts the chunk's samples as its 'tfdt' and 'trun' time them.
    void Add(const CMAFChunk& chunk);
    // Puts the length into the header as its 'mehd'. The movie and its one
    // track share the media timescale.
    void DeclareIn(CMAFHeader& header) const;

private:
    uint64_t ticks_ = 0;
};

// Opens a file for writing, created or emptied; one that cannot be opened
// raises "Write error" rather than losing every later write in silence.
// Each "Write error" names the file as `written` says (ThrowWriteError).
std::shared_ptr<qv::common::io::FileOutputStream> OpenOutputFile(const std::filesystem::path& path,
                                                                 const WrittenName& written);

// Raises "Write error" with the write-failure status once a write to the
// file, or its close, has failed.
void CheckWritten(const qv::common::io::FileOutputStream& file, const WrittenName& written);

// Closes the file, raising "Write error" when a write or the flush failed.
void CloseOutputFile(qv::common::io::FileOutputStream& file, const WrittenName& written);

// Writes the unit alone to a new file and closes it, raising on failure.
template <class Unit>
void WriteUnitFile(const std::filesystem::path& path, const Unit& unit, const WrittenName& written)
{
    const auto file = OpenOutputFile(path, written);
    *file << unit;
    CloseOutputFile(*file, written);
}

} // namespace cmaf::muxer
