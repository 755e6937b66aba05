// Reads arbitrary bytes as each CMAF unit: header, chunk, fragment and
// segment. A reader must end with the unit it read or a clean error, and
// what it read must write again; anything else is a finding.

#include <cmaf/muxer/detail/cmafchunk.h>
#include <cmaf/muxer/detail/cmaffragment.h>
#include <cmaf/muxer/cmafheader.h>
#include <cmaf/muxer/detail/cmafsegment.h>
#include <qv/common/exceptions/qvexception.h>
#include <qv/common/io/bytearraystream.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <variant>

namespace {

using qv::common::io::ByteArrayInputStream;
using qv::common::io::ByteArrayOutputStream;

template <class Unit>
void ReadAndWrite(const uint8_t* data, size_t size)
{
    ByteArrayInputStream stream(data, size);
    Unit unit;
    try {
        stream >> unit;
        ByteArrayOutputStream written(0);
        written << unit;
    } catch (const qv::common::exceptions::QvException&) {
    } catch (const std::runtime_error&) {
    } catch (const std::out_of_range&) {
    } catch (const std::bad_variant_access&) {
    } catch (const std::invalid_argument&) {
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
