/*
 * Holds a CMAF header ('ftyp', 'moov' and an optional 'sidx'), reads it from a stream, and writes
 * or prints it in that order. A new header has the major brand 'cmf2' and lists 'iso6' and 'cmf2'
 * as compatible. Read takes the first box as the 'ftyp', then runs a CMAFUnitReader over the boxes
 * that follow. It stops once both a 'moov' and a 'sidx' are seen or the stream ends. The two
 * GetSampleEntries overloads share one walk down the track's box tree.
 */
#include <cmaf/muxer/cmafheader.h>
#include <cmaf/muxer/detail/cmafunitreader.h>

namespace cmaf::muxer {

using box::isobmff::BrandType;

namespace {

// The same walk for a const and a mutable movie.
template <class Movie>
auto& SampleEntriesOf(Movie& movie)
{
    return movie.GetTrackBox()
        .GetMediaBox()
        .GetMediaInformationBox()
        .GetSampleTableBox()
        .GetSampleDescriptionBox()
        .GetEntries();
}

} // namespace

CMAFHeader::CMAFHeader()
{
    fileType_.SetMajorBrand(BrandType::cmf2);
    fileType_.SetCompatibleBrands({BrandType::iso6, BrandType::cmf2});
}

CMAFHeader::~CMAFHeader() = default;

const box::isobmff::SampleDescriptionBox::Entries& CMAFHeader::GetSampleEntries() const
{
    return SampleEntriesOf(movie_);
}

box::isobmff::SampleDescriptionBox::Entries& CMAFHeader::GetSampleEntries()
{
    return SampleEntriesOf(movie_);
}

InputStream& CMAFHeader::Read(InputStream& stream)
{
    fileType_ = box::isobmff::ReadSingleBox<FileTypeBox>(stream);
    bool movieRead = false;
    bool segmentIndexRead = false;
    CMAFUnitReader reader;
    reader
        .On<MovieBox>([this, &movieRead](MovieBox&& box) {
            movie_ = std::move(box);
            movieRead = true;
        })
        .On<SegmentIndexBox>([this, &segmentIndexRead](SegmentIndexBox&& box) {
            segmentIndex_ = std::move(box);
            segmentIndexRead = true;
        });
    // With no 'sidx' in the input, the loop runs to the end of the stream and consumes everything
    // after the 'moov'. If no 'moov' is found, movie_ keeps its earlier value.
    while (!(movieRead && segmentIndexRead) && !stream.IsEof()) {
        reader.ReadNext(stream);
    }
    return stream;
}

OutputStream& CMAFHeader::Write(OutputStream& stream) const
{
    stream << fileType_ << movie_;
    // A header without a 'sidx' writes only 'ftyp' and 'moov'.
    if (segmentIndex_.HasValue()) {
        stream << segmentIndex_.Value();
    }
    return stream;
}

Logger& CMAFHeader::Print(Logger& logger) const
{
    logger << fileType_ << movie_;
    if (segmentIndex_.HasValue()) {
        logger << segmentIndex_.Value();
    }
    return logger;
}

} // namespace cmaf::muxer
