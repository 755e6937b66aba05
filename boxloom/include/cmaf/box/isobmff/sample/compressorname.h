#pragma once

#include <cmaf/export.h>
#include <qv/common/io/bitstream.h>
#include <qv/common/io/readwrite.h>
#include <qv/common/util/logger.h>
#include <qv/common/util/printable.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace cmaf::box::isobmff {

// The 32-byte compressorname field of a visual sample entry. The field is
// kept whole as read, so an entry written back is byte for byte the one
// read, whatever follows the name; the name is the field up to its first
// zero byte, length byte included. Setting a name replaces the field: the
// name cut to 32 bytes, then zeros.
class BOXLOOM_API CompressorName : public qv::common::io::Readable<CompressorName>,
                                   public qv::common::io::Writable<CompressorName>,
                                   public qv::common::util::Printable<CompressorName> {
public:
    static constexpr uint64_t kFieldSize = 32;

    CompressorName() = default;
    explicit CompressorName(std::string_view name) { SetName(name); }
    CompressorName(const CompressorName&) = default;
    CompressorName(CompressorName&&) = default;
    CompressorName& operator=(const CompressorName&) = default;
    CompressorName& operator=(CompressorName&&) = default;
    virtual ~CompressorName() = default;

    static constexpr uint64_t GetSize() { return kFieldSize; }

    std::string GetName() const { return std::string(field_.begin(), std::find(field_.begin(), field_.end(), '\0')); }

    void SetName(std::string_view name)
    {
        field_.fill('\0');
        std::copy_n(name.begin(), std::min<uint64_t>(name.size(), kFieldSize), field_.begin());
    }

    qv::common::io::InputStream& Read(qv::common::io::InputStream& stream) override;
    qv::common::io::OutputStream& Write(qv::common::io::OutputStream& stream) const override;
    qv::common::util::Logger& Print(qv::common::util::Logger& logger) const override;

private:
    std::array<char, kFieldSize> field_{};
};

} // namespace cmaf::box::isobmff
