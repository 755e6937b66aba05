#pragma once

#include <cmaf/export.h>
#include <qv/common/io/bitstream.h>
#include <qv/common/io/readwrite.h>
#include <qv/common/util/logger.h>
#include <qv/common/util/printable.h>

#include <array>
#include <cstdint>
#include <string>

namespace cmaf::box::isobmff {

// The 32-byte compressorname field of a visual sample entry. The name is
// held as the field carries it up to its first zero byte, length byte
// included; a longer name is cut to the field.
class BOXLOOM_API CompressorName : public qv::common::io::Readable<CompressorName>,
                                   public qv::common::io::Writable<CompressorName>,
                                   public qv::common::util::Printable<CompressorName> {
public:
    static constexpr uint64_t kFieldSize = 32;

    CompressorName() = default;
    explicit CompressorName(std::string name) : name(std::move(name)) {}
    CompressorName(const CompressorName&) = default;
    CompressorName(CompressorName&&) = default;
    CompressorName& operator=(const CompressorName&) = default;
    CompressorName& operator=(CompressorName&&) = default;
    virtual ~CompressorName() = default;

    static constexpr uint64_t GetSize() { return kFieldSize; }

    qv::common::io::InputStream& Read(qv::common::io::InputStream& stream) override;
    qv::common::io::OutputStream& Write(qv::common::io::OutputStream& stream) const override;
    qv::common::util::Logger& Print(qv::common::util::Logger& logger) const override;

    std::string name;
};

} // namespace cmaf::box::isobmff
