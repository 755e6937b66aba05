#pragma once

#include <cmaf/box/isobmff/mediadatabox.h>
#include <cmaf/box/isobmff/moviefragmentbox.h>
#include <cmaf/muxer/detail/cmafunitboxes.h>
#include <cmaf/muxer/detail/cmafunitreader.h>
#include <qv/common/io/bitstream.h>
#include <qv/common/util/logger.h>
#include <qv/common/util/printable.h>

#include <memory>

namespace cmaf::muxer {

class BoxLookahead;

using box::isobmff::MediaDataBox;
using box::isobmff::MovieFragmentBox;

// One CMAF chunk: optional 'styp', 'prft' and 'emsg' boxes, then 'moof' and
// its 'mdat'. While muxing the 'mdat' views sample bytes it does not own.
class CMAFChunk : public qv::common::io::Readable<CMAFChunk>,
                              public qv::common::io::Writable<CMAFChunk>,
                              public qv::common::util::Printable<CMAFChunk>,
                              public CMAFUnitBoxes {
public:
    CMAFChunk() = default;
    CMAFChunk(const CMAFChunk&) = default;
    // The source's access point type is cleared.
    CMAFChunk(CMAFChunk&& other) noexcept;
    // Both carry the 'mdat' whole, its view of external bytes included.
    CMAFChunk& operator=(const CMAFChunk& other);
    CMAFChunk& operator=(CMAFChunk&& other);

    // Reads boxes until both 'moof' and 'mdat' were read or the stream ends,
    // so consecutive chunks are read one per call. The chunk is not emptied
    // first: new 'emsg' boxes are appended, and the access point type is
    // kept. The 'mdat' read reuses the storage of the one the chunk holds.
    qv::common::io::InputStream& Read(qv::common::io::InputStream& stream) override;
    static constexpr uint64_t kMostMemoryPerByte = CMAFUnitReader::kMostMemoryPerByte;
    static constexpr uint64_t kMemoryAllowance = CMAFUnitReader::kMemoryAllowance;
    // Read, refusing with "Chunk exceeds the memory limit: ..." boxes whose
    // bytes and the objects read from them would together take more than
    // limit, or more than kMostMemoryPerByte times the bytes they
    // declare plus kMemoryAllowance, before that memory is taken. The
    // stream is input or a window over it; the positions of 'moof' and of
    // the 'mdat' payload are counted from the start of input, and a read
    // error names the byte where the failing box starts in it.
    qv::common::io::InputStream& ReadWithin(qv::common::io::InputStream& stream, CMAFUnitReader::Limit limit,
                                            const BoxLookahead* input = nullptr);
    virtual ~CMAFChunk();
    qv::common::io::OutputStream& Write(qv::common::io::OutputStream& stream) const override;
    qv::common::util::Logger& Print(qv::common::util::Logger& logger) const override;

    const MovieFragmentBox& GetMovieFragmentBox() const { return movieFragment_; }
    MovieFragmentBox& GetMovieFragmentBox() { return movieFragment_; }
    const MediaDataBox& GetMediaDataBox() const { return mediaData_; }
    MediaDataBox& GetMediaDataBox() { return mediaData_; }
    void SetMovieFragmentBox(const MovieFragmentBox& box) { movieFragment_ = box; }
    void SetMovieFragmentBox(MovieFragmentBox&& box) { movieFragment_ = std::move(box); }
    void SetMediaDataBox(const MediaDataBox& box);
    void SetMediaDataBox(MediaDataBox&& box);

    // Where the 'moof' and the 'mdat' payload read last begin in the file,
    // which sample data offsets count from.
    uint64_t GetFragmentPosition() const { return fragmentPosition_; }
    uint64_t GetDataPosition() const { return dataPosition_; }

    // Takes up, in a budget just opened, the one the chunk was last read
    // within: its bounds, the bytes read and what they took, so that what is
    // read from the chunk's boxes afterwards is charged as part of it.
    void ResumeBudget(box::ReadBudget& budget) const;
    // What the budget, resumed from the chunk, holds now is the chunk's: a
    // budget resumed later charges it too.
    void KeepCharges(const box::ReadBudget& budget);

    // The stream access point type of the chunk's first sample, 0 when it
    // is no sync sample; never written, the 'sidx' states it.
    bool IsSync() const { return accessPointType_ != 0; }
    uint8_t GetAccessPointType() const { return accessPointType_; }
    void SetAccessPointType(uint8_t type) { accessPointType_ = type; }

private:
    MovieFragmentBox movieFragment_;
    MediaDataBox mediaData_;
    uint64_t fragmentPosition_ = 0;
    uint64_t dataPosition_ = 0;
    uint8_t accessPointType_ = 0;
    // The last read's bounds and cost, for ResumeBudget.
    struct ReadCost {
        CMAFUnitReader::Limit limit = CMAFUnitReader::kNoLimit;
        uint64_t bytes = 0;
        uint64_t held = 0;
    } readCost_;
};

} // namespace cmaf::muxer
