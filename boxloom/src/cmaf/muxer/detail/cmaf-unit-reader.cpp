#include <cmaf/muxer/detail/cmafunitreader.h>

#include <algorithm>

namespace cmaf::muxer {

using box::isobmff::BoxHeader;
using qv::common::io::InputStream;

void CMAFUnitReader::ReadNext(InputStream& stream) const
{
    const BoxHeader header = box::isobmff::ReadBoxHeader(stream);
    const auto handler = std::find_if(handlers_.begin(), handlers_.end(),
                                      [&header](const Entry& entry) { return entry.type == header.type; });
    if (handler == handlers_.end()) {
        box::isobmff::SkipBoxBody(stream, header);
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
