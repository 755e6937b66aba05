#include <cmaf/box/boundedstream.h>
#include <cmaf/muxer/detail/cmafunitreader.h>

#include <algorithm>

namespace cmaf::muxer {

namespace {

using box::isobmff::BoxHeader;
using qv::common::io::InputStream;

// A box of size 0 runs to the end of the stream: its bytes are consumed one
// at a time, since a short piece read would not advance every stream.
void SkipToEnd(InputStream& stream)
{
    while (!stream.IsEof() && stream.ReadBytes(nullptr, 1).count == 1) {
    }
}

void SkipBody(InputStream& stream, const BoxHeader& header)
{
    if (header.RunsToEnd()) {
        SkipToEnd(stream);
        return;
    }
    if (header.declaredSize < header.headerBytes) {
        QV_THROW(-1, "Box size below its header size");
    }
    box::BoundedInputStream window(stream, header.GetBodySize(), "Box content runs past its declared size");
    window.SkipRest();
}

} // namespace

void CMAFUnitReader::ReadNext(InputStream& stream) const
{
    const BoxHeader header = box::isobmff::ReadBoxHeader(stream);
    const auto handler = std::find_if(handlers_.begin(), handlers_.end(),
                                      [&header](const Entry& entry) { return entry.type == header.type; });
    if (handler == handlers_.end()) {
        SkipBody(stream, header);
    } else {
        handler->read(stream, header);
    }
}

bool HasCompatibleBrand(const box::isobmff::GeneralTypeBox& box, box::isobmff::BrandType brand)
{
    const auto& brands = box.GetCompatibleBrands();
    return std::find(brands.begin(), brands.end(), brand) != brands.end();
}

} // namespace cmaf::muxer
