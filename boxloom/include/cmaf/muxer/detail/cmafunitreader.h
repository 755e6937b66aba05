#pragma once

#include <cmaf/box/boxfactory.h>
#include <cmaf/box/isobmff/generaltypebox.h>
#include <qv/common/io/bitstream.h>

#include <functional>
#include <utility>
#include <vector>

namespace cmaf::muxer {

// Reads the boxes of a CMAF unit one at a time from a stream that is not
// itself a box. Each box is read through a window of its declared size; a box
// of a type without a handler is skipped in bounded pieces, never held.
class CMAFUnitReader {
public:
    template <class T, class F>
    CMAFUnitReader& On(F&& handler)
    {
        handlers_.push_back({T::kType, [handler = std::forward<F>(handler)](
                                           qv::common::io::InputStream& stream, const box::isobmff::BoxHeader& header) {
                                 handler(box::isobmff::ReadBox<T>(stream, header));
                             }});
        return *this;
    }

    void ReadNext(qv::common::io::InputStream& stream) const;

private:
    using Handler = std::function<void(qv::common::io::InputStream&, const box::isobmff::BoxHeader&)>;

    struct Entry {
        box::isobmff::BoxType type;
        Handler read;
    };

    std::vector<Entry> handlers_;
};

bool HasCompatibleBrand(const box::isobmff::GeneralTypeBox& box, box::isobmff::BrandType brand);

} // namespace cmaf::muxer
