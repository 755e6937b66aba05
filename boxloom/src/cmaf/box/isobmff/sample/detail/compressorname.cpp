#include <cmaf/box/isobmff/sample/compressorname.h>

#include <algorithm>

namespace cmaf::box::isobmff {

qv::common::io::InputStream& CompressorName::Read(qv::common::io::InputStream& stream)
{
    std::array<char, kFieldSize> field{};
    qv::common::io::ReadExactly(stream, field.data(), field.size());
    name.assign(field.begin(), std::find(field.begin(), field.end(), '\0'));
    return stream;
}

qv::common::io::OutputStream& CompressorName::Write(qv::common::io::OutputStream& stream) const
{
    std::array<char, kFieldSize> field{};
    std::copy_n(name.begin(), std::min<uint64_t>(name.size(), kFieldSize), field.begin());
    stream.WriteBytes(field.data(), field.size());
    return stream;
}

qv::common::util::Logger& CompressorName::Print(qv::common::util::Logger& logger) const
{
    return logger << name;
}

} // namespace cmaf::box::isobmff
