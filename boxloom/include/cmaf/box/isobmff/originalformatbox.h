/*
 * Records, as a 32-bit four-character code, the sample-entry type a protected track had before
 * protection; it is the only field of a plain box with no version or flags.
 */
#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>

#include <cstdint>

namespace cmaf::box::isobmff {

// 'frma': the sample-entry type before protection.
class BOXLOOM_API OriginalFormatBox : public Box {
public:
    static constexpr BoxType kType = BoxType::frma;

    OriginalFormatBox();
    explicit OriginalFormatBox(uint32_t size);
    OriginalFormatBox(const OriginalFormatBox&) = default;
    OriginalFormatBox(OriginalFormatBox&& other) noexcept;
    OriginalFormatBox& operator=(const OriginalFormatBox&) = default;
    OriginalFormatBox& operator=(OriginalFormatBox&& other);

    InputStream& Read(InputStream& stream) override;
    ~OriginalFormatBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    uint32_t GetDataFormat() const { return dataFormat_; }
    uint32_t& GetDataFormat() { return dataFormat_; }
    void SetDataFormat(uint32_t dataFormat) { dataFormat_ = dataFormat; }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        v("data format", self.dataFormat_);
    }

    // Zero until set or read; the visitor takes it as one 4-byte field, so the body is 4 bytes.
    uint32_t dataFormat_ = 0;
};

} // namespace cmaf::box::isobmff
