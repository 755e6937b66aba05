/*
 * Stores everything in a sample entry body past the fields SampleEntry handles as one byte vector.
 * The entry's own fields and children are kept as uninterpreted bytes.
 */
#pragma once

#include <cmaf/box/isobmff/sample/sampleentry.h>
#include <cmaf/export.h>

#include <cstdint>
#include <tuple>
#include <vector>

namespace cmaf::box::isobmff {

// A sample entry whose fields after the data reference index are held raw;
// only read, never written or printed.
class BOXLOOM_API ExtensionSampleEntry : public SampleEntry {
public:
    explicit ExtensionSampleEntry(BoxType type);
    ExtensionSampleEntry(BoxType type, uint32_t size);
    ExtensionSampleEntry(const ExtensionSampleEntry&) = default;
    ExtensionSampleEntry(ExtensionSampleEntry&&) noexcept = default;
    ExtensionSampleEntry& operator=(const ExtensionSampleEntry&) = default;
    ExtensionSampleEntry& operator=(ExtensionSampleEntry&&) = default;

    InputStream& Read(InputStream& stream) override;
    ~ExtensionSampleEntry() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    // The tuple is a pointer into payload_ and its byte count. It stays valid only until the
    // vector is changed or the entry is destroyed, and an empty payload gives a count of 0.
    std::tuple<uint8_t*, uint64_t> GetData() { return {payload_.data(), payload_.size()}; }
    std::tuple<const uint8_t*, uint64_t> GetData() const { return {payload_.data(), payload_.size()}; }

private:
    std::vector<uint8_t> payload_;
};

} // namespace cmaf::box::isobmff
