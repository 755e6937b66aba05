#pragma once

#include <cmaf/box/boxfactory.h>
#include <cmaf/box/isobmff/generaltypebox.h>
#include <cmaf/box/isobmff/moviebox.h>
#include <cmaf/box/isobmff/sampledescriptionbox.h>
#include <cmaf/box/isobmff/segmentindexbox.h>
#include <cmaf/export.h>
#include <qv/common/io/bitstream.h>
#include <qv/common/util/logger.h>
#include <qv/common/util/printable.h>

namespace cmaf::muxer {

using box::isobmff::FileTypeBox;
using box::isobmff::MovieBox;
using box::isobmff::SegmentIndexBox;
using box::isobmff::ZeroOrOne;
using qv::common::io::InputStream;
using qv::common::io::OutputStream;
using qv::common::util::Logger;

// The CMAF header of one track: 'ftyp', 'moov' and, in a track file, 'sidx'.
// Handlers and plug-ins fill and edit it in place, so its layout is shared.
class BOXLOOM_API CMAFHeader : public qv::common::io::Readable<CMAFHeader>,
                               public qv::common::io::Writable<CMAFHeader>,
                               public qv::common::util::Printable<CMAFHeader> {
public:
    // 'ftyp' of major brand 'cmf2' listing 'iso6' and 'cmf2'.
    CMAFHeader();
    CMAFHeader(const CMAFHeader&) = default;
    CMAFHeader(CMAFHeader&&) noexcept = default;
    CMAFHeader& operator=(const CMAFHeader&) = default;
    CMAFHeader& operator=(CMAFHeader&&) = default;

    // Reads 'ftyp' and then boxes until both 'moov' and 'sidx' were read or
    // the stream ends; other boxes on the way are skipped. Whatever follows
    // the later of the two stays in the stream.
    InputStream& Read(InputStream& stream) override;
    virtual ~CMAFHeader();
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    const FileTypeBox& GetFileTypeBox() const { return fileType_; }
    FileTypeBox& GetFileTypeBox() { return fileType_; }
    const MovieBox& GetMovieBox() const { return movie_; }
    MovieBox& GetMovieBox() { return movie_; }
    const ZeroOrOne<SegmentIndexBox>& GetSegmentIndexBox() const { return segmentIndex_; }
    ZeroOrOne<SegmentIndexBox>& GetSegmentIndexBox() { return segmentIndex_; }
    // The sample entries of the track's 'stsd'.
    const box::isobmff::SampleDescriptionBox::Entries& GetSampleEntries() const;
    box::isobmff::SampleDescriptionBox::Entries& GetSampleEntries();

    void SetFileTypeBox(const FileTypeBox& box) { fileType_ = box; }
    void SetFileTypeBox(FileTypeBox&& box) { fileType_ = std::move(box); }
    void SetMovieBox(const MovieBox& box) { movie_ = box; }
    void SetMovieBox(MovieBox&& box) { movie_ = std::move(box); }
    void SetSegmentIndexBox(const SegmentIndexBox& box) { segmentIndex_ = box; }
    void SetSegmentIndexBox(SegmentIndexBox&& box) { segmentIndex_ = std::move(box); }

private:
    FileTypeBox fileType_;
    MovieBox movie_;
    ZeroOrOne<SegmentIndexBox> segmentIndex_;
};

} // namespace cmaf::muxer
