#pragma once

#include <cmaf/common/templateval.h>
#include <cmaf/export.h>
#include <qv/common/io/bitstream.h>
#include <qv/common/io/readwrite.h>
#include <qv/common/util/logger.h>
#include <qv/common/util/printable.h>

#include <cstdint>

namespace cmaf::box::isobmff {

// The 3 x 3 transformation matrix of the movie and track headers: a field of
// its box, not a box. Nine raw 32-bit values in file order, row by row; u, v
// and w are 2.30 values, the others 16.16.
class BOXLOOM_API IsobmffMatrix : public qv::common::io::Readable<IsobmffMatrix>,
                                  public qv::common::io::Writable<IsobmffMatrix>,
                                  public qv::common::util::Printable<IsobmffMatrix> {
public:
    using Fixed16_16 = common::Fixed16_16;
    using Fixed2_30 = common::Fixed2_30;

    // The unity matrix.
    IsobmffMatrix() = default;
    IsobmffMatrix(const IsobmffMatrix&) = default;
    IsobmffMatrix& operator=(const IsobmffMatrix&) = default;
    // The source becomes the all-zero matrix.
    IsobmffMatrix(IsobmffMatrix&& other) noexcept;
    IsobmffMatrix& operator=(IsobmffMatrix&& other) noexcept;
    ~IsobmffMatrix() = default;

    qv::common::io::InputStream& Read(qv::common::io::InputStream& stream) override;
    qv::common::io::OutputStream& Write(qv::common::io::OutputStream& stream) const override;
    // Three rows; the last one ends without a line end, which the owning box writes.
    qv::common::util::Logger& Print(qv::common::util::Logger& logger) const override;

    static constexpr uint64_t GetSize() { return 36; }

    Fixed16_16 a{1};
    Fixed16_16 b{0};
    Fixed2_30 u{0};
    Fixed16_16 c{0};
    Fixed16_16 d{1};
    Fixed2_30 v{0};
    Fixed16_16 x{0};
    Fixed16_16 y{0};
    Fixed2_30 w{1};

private:
    void Clear();
};

} // namespace cmaf::box::isobmff
