#pragma once

#include <cmaf/muxer/detail/cmafchunk.h>
#include <cmaf/muxer/detail/cmafunitboxes.h>
#include <qv/common/io/bitstream.h>
#include <qv/common/util/logger.h>
#include <qv/common/util/printable.h>

#include <vector>

namespace cmaf::muxer {

// A CMAF fragment: its own leading boxes and its chunks in order.
class CMAFFragment : public qv::common::io::Readable<CMAFFragment>,
                                 public qv::common::io::Writable<CMAFFragment>,
                                 public qv::common::util::Printable<CMAFFragment>,
                                 public CMAFUnitBoxes {
public:
    using Chunks = std::vector<CMAFChunk>;

    CMAFFragment() = default;
    CMAFFragment(const CMAFFragment&) = default;
    CMAFFragment(CMAFFragment&&) noexcept = default;
    CMAFFragment& operator=(const CMAFFragment&) = default;
    CMAFFragment& operator=(CMAFFragment&&) = default;

    // Reads to the end of the stream. Every 'styp' listing 'cmfl' starts a
    // chunk that keeps it; 'prft' and 'emsg' between chunks belong to the
    // fragment; anything else is skipped.
    qv::common::io::InputStream& Read(qv::common::io::InputStream& stream) override;
    virtual ~CMAFFragment();
    qv::common::io::OutputStream& Write(qv::common::io::OutputStream& stream) const override;
    qv::common::util::Logger& Print(qv::common::util::Logger& logger) const override;

    const Chunks& GetChunks() const { return chunks_; }
    Chunks& GetChunks() { return chunks_; }
    void SetChunks(const Chunks& chunks) { chunks_ = chunks; }

private:
    friend class CMAFSegment;

    // Reads the rest of the chunk that the 'styp' begins and appends it.
    void ReadChunk(qv::common::io::InputStream& stream, SegmentTypeBox&& segmentType);

    Chunks chunks_;
};

} // namespace cmaf::muxer
