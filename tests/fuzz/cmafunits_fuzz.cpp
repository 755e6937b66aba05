// Reads arbitrary bytes as each CMAF unit: header, chunk, fragment and
// segment. A reader must end with the unit it read or a clean error,
// holding no more heap than it promises, and what it read must write
// again; anything else is a finding.

#include "heapbound.h"

#include <cmaf/muxer/cmafheader.h>
#include <cmaf/muxer/detail/cmafchunk.h>
#include <cmaf/muxer/detail/cmaffragment.h>
#include <cmaf/muxer/detail/cmafsegment.h>
#include <qv/common/io/bytearraystream.h>

#include <cstddef>
#include <cstdint>

namespace {

using qv::common::io::ByteArrayInputStream;
using qv::common::io::ByteArrayOutputStream;

// Beside what reading a unit may hold, the unit object the target keeps.
constexpr int64_t kUnitObjectBytes = int64_t{64} << 10;

template <class Unit>
void ReadAndWrite(const uint8_t* data, size_t size)
{
    ByteArrayInputStream stream(data, size);
    Unit unit;
    bool read = false;
    const testing_support::LiveHeap heap;
    heap_bound::Cleanly([&] {
        stream >> unit;
        read = true;
    });
    heap_bound::Check(heap, heap_bound::ForUnitsOf(size) + kUnitObjectBytes, "a unit read");
    if (read) {
        heap_bound::Cleanly([&] {
            ByteArrayOutputStream written(0);
            written << unit;
        });
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ReadAndWrite<cmaf::muxer::CMAFHeader>(data, size);
    ReadAndWrite<cmaf::muxer::CMAFChunk>(data, size);
    ReadAndWrite<cmaf::muxer::CMAFFragment>(data, size);
    ReadAndWrite<cmaf::muxer::CMAFSegment>(data, size);
    return 0;
}
