/*
 * Declares the 'skip' box, which keeps a 32-bit byte count in place of its payload. It has no
 * Fields list, and its move constructor and move assignment are declared rather than defaulted.
 */
#pragma once

#include <cmaf/box/isobmff/box.h>

#include <cstdint>

namespace cmaf::box::isobmff {

// Free space whose bytes are not kept: only their number, written back as zeros.
class BOXLOOM_API SkipBox : public Box {
public:
    static constexpr BoxType kType = BoxType::skip;

    SkipBox();
    explicit SkipBox(uint32_t size);
    SkipBox(const SkipBox&) = default;
    SkipBox(SkipBox&& other) noexcept;
    SkipBox& operator=(const SkipBox&) = default;
    SkipBox& operator=(SkipBox&& other);

    InputStream& Read(InputStream& stream) override;
    ~SkipBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    uint32_t GetDataSize() const { return dataSize_; }
    uint32_t& GetDataSize() { return dataSize_; }
    void SetDataSize(uint32_t dataSize) { dataSize_ = dataSize; }

private:
    // Being 32 bits, the count holds at most 2^32 - 1 skipped bytes.
    uint32_t dataSize_ = 0;
};

} // namespace cmaf::box::isobmff
