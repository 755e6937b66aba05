/*
 * Implements the 3x3 transform matrix, read and written as nine fixed-point values in the order a,
 * b, u, c, d, v, x, y, w. Moves copy from a const view and then zero the source through Clear.
 * Print lays the values out as three rows.
 */
#include <cmaf/box/isobmff/isobmffmatrix.h>

#include <utility>

namespace cmaf::box::isobmff {

using qv::common::util::NewLine;

namespace {

constexpr const char* kSeparator = " ";

} // namespace

// Plain copies of the raw values: the moves of the fixed-point types would
// clear only some of them.
IsobmffMatrix::IsobmffMatrix(IsobmffMatrix&& other) noexcept : IsobmffMatrix(std::as_const(other))
{
    other.Clear();
}

IsobmffMatrix& IsobmffMatrix::operator=(IsobmffMatrix&& other) noexcept
{
    // A self-move is skipped, because Clear would otherwise wipe the values just assigned.
    if (this != &other) {
        *this = std::as_const(other);
        other.Clear();
    }
    return *this;
}

qv::common::io::InputStream& IsobmffMatrix::Read(qv::common::io::InputStream& stream)
{
    return stream >> a >> b >> u >> c >> d >> v >> x >> y >> w;
}

qv::common::io::OutputStream& IsobmffMatrix::Write(qv::common::io::OutputStream& stream) const
{
    return stream << a << b << u << c << d << v << x << y << w;
}

qv::common::util::Logger& IsobmffMatrix::Print(qv::common::util::Logger& logger) const
{
    logger << a << kSeparator << b << kSeparator << u << NewLine;
    logger << c << kSeparator << d << kSeparator << v << NewLine;
    return logger << x << kSeparator << y << kSeparator << w;
}

void IsobmffMatrix::Clear()
{
    // Writes the raw stored values directly, so each of the nine becomes zero whatever its
    // fixed-point format.
    for (uint32_t* raw : {&a.value, &b.value, &u.value, &c.value, &d.value, &v.value, &x.value, &y.value, &w.value}) {
        *raw = 0;
    }
}

} // namespace cmaf::box::isobmff
