#pragma once

#include <cmaf/muxer/detail/cmaffragment.h>
#include <cmaf/muxer/detail/cmafunitboxes.h>
#include <qv/common/io/bitstream.h>
#include <qv/common/util/logger.h>
#include <qv/common/util/printable.h>

#include <vector>

namespace cmaf::muxer {

// A CMAF segment: its own leading boxes and its fragments in order.
class CMAFSegment : public qv::common::io::Readable<CMAFSegment>,
                                public qv::common::io::Writable<CMAFSegment>,
                                public qv::common::util::Printable<CMAFSegment>,
                                public CMAFUnitBoxes {
public:
    using Fragments = std::vector<CMAFFragment>;

    CMAFSegment() = default;
    CMAFSegment(const CMAFSegment&) = default;
    CMAFSegment(CMAFSegment&&) noexcept = default;
    CMAFSegment& operator=(const CMAFSegment&) = default;
    CMAFSegment& operator=(CMAFSegment&&) = default;

    // Reads to the end of the stream. Every 'styp' listing 'cmff' starts a
    // fragment; when it also lists 'cmfl' it is the fragment's first chunk's
    // own 'styp', otherwise the fragment's. The chunks that follow, each led
    // by a 'styp' listing 'cmfl', go to the latest fragment. 'prft' and
    // 'emsg' go to the latest fragment, or to the segment before the first.
    qv::common::io::InputStream& Read(qv::common::io::InputStream& stream) override;
    virtual ~CMAFSegment();
    qv::common::io::OutputStream& Write(qv::common::io::OutputStream& stream) const override;
    qv::common::util::Logger& Print(qv::common::util::Logger& logger) const override;

    const Fragments& GetFragments() const { return fragments_; }
    Fragments& GetFragments() { return fragments_; }
    void SetFragments(const Fragments& fragments) { fragments_ = fragments; }

private:
    Fragments fragments_;
};

} // namespace cmaf::muxer
