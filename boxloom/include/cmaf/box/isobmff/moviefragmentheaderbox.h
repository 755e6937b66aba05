/*
 * Carries a movie fragment's 32-bit sequence number as the only field of a full box, so its body
 * is 4 bytes after the version and flags.
 */
#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>

#include <cstdint>

namespace cmaf::box::isobmff {

// 'mfhd': the sequence number of a movie fragment.
class BOXLOOM_API MovieFragmentHeaderBox : public FullBox {
public:
    static constexpr BoxType kType = BoxType::mfhd;

    MovieFragmentHeaderBox();
    explicit MovieFragmentHeaderBox(uint32_t size);
    MovieFragmentHeaderBox(const MovieFragmentHeaderBox&) = default;
    MovieFragmentHeaderBox(MovieFragmentHeaderBox&&) noexcept = default;
    MovieFragmentHeaderBox& operator=(const MovieFragmentHeaderBox&) = default;
    MovieFragmentHeaderBox& operator=(MovieFragmentHeaderBox&&) = default;

    InputStream& Read(InputStream& stream) override;
    ~MovieFragmentHeaderBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    uint32_t GetSequenceNumber() const { return sequenceNumber_; }
    uint32_t& GetSequenceNumber() { return sequenceNumber_; }
    void SetSequenceNumber(uint32_t number) { sequenceNumber_ = number; }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        // The version never changes this field: it is 32 bits at version 0 and 1 alike.
        v("sequence number", self.sequenceNumber_);
    }

    uint32_t sequenceNumber_ = 0;
};

} // namespace cmaf::box::isobmff
