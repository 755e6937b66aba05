/*
 * Holds the sample size table of an 'stz2' box. Every size is kept as a uint16_t, and Fields
 * narrows or widens each one to the chosen field size as it visits it. On read, the field size is
 * checked before the count and the table are visited. The count comes from the table itself when
 * writing, and from the stream when reading.
 */
#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/export.h>
#include <qv/common/types/buint.h>

#include <cstdint>
#include <vector>

namespace cmaf::box::isobmff {

// 'stz2': a table of sample sizes of 4, 8 or 16 bits each.
class BOXLOOM_API CompactSampleSizeBox : public FullBox {
public:
    static constexpr BoxType kType = BoxType::stz2;

    CompactSampleSizeBox();
    explicit CompactSampleSizeBox(uint32_t size);
    CompactSampleSizeBox(const CompactSampleSizeBox&) = default;
    CompactSampleSizeBox(CompactSampleSizeBox&& other) noexcept;
    CompactSampleSizeBox& operator=(const CompactSampleSizeBox&) = default;
    CompactSampleSizeBox& operator=(CompactSampleSizeBox&& other);

    InputStream& Read(InputStream& stream) override;
    ~CompactSampleSizeBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    // Prints the field size and the number of entries, not the table.
    Logger& Print(Logger& logger) const override;

    uint8_t GetFieldSize() const { return fieldSize_; }
    uint8_t& GetFieldSize() { return fieldSize_; }
    // Takes 4, 8 or 16; anything else raises "Invalid field size".
    void SetFieldSize(uint8_t fieldSize);

    uint64_t GetSampleCount() const { return entries_.size(); }

    std::vector<uint16_t>& GetEntries() { return entries_; }
    const std::vector<uint16_t>& GetEntries() const { return entries_; }
    void SetEntries(const std::vector<uint16_t>& entries) { entries_ = entries; }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        using qv::common::types::BUint;
        v("reserved", fields::Reserved(BUint<24>(0)));
        v("field size", self.fieldSize_);
        if constexpr (V::kReading) {
            // This runs right after the size byte is read, so a bad size stops the read before any
            // entry is decoded.
            CheckReadFieldSize(self.fieldSize_);
        }
        // When writing, the visitor emits this count taken from the table. When reading, the
        // visitor overwrites it with the stored count, and Exactly(count) then reads that many
        // entries.
        uint32_t count = static_cast<uint32_t>(self.entries_.size());
        v("sample count", count);
        // The field size is copied so that the lambda can capture it by value.
        const uint8_t fieldSize = self.fieldSize_;
        v.List("entry sizes", self.entries_, fields::Exactly(count), [fieldSize](auto& entry, auto& entryVisitor) {
            if (fieldSize == 4) {
                entryVisitor("entry size", fields::As<BUint<4>>(entry));
            } else if (fieldSize == 8) {
                // At 8 bits each size is one byte, so only sizes up to 255 fit; at 4 bits the
                // limit is 15.
                entryVisitor("entry size", fields::As<uint8_t>(entry));
            } else if (fieldSize == 16) {
                entryVisitor("entry size", entry);
            }
        });
        // Two 4-bit sizes share a byte; an odd count leaves half a byte.
        if (fieldSize == 4 && count % 2 != 0) {
            // For example, 3 four-bit entries take 12 bits, and these 4 padding bits round them up
            // to 2 whole bytes.
            v("padding", fields::Reserved(BUint<4>(0)));
        }
    }

    static void CheckReadFieldSize(uint8_t fieldSize);

    // Starts at 0, which is not one of the accepted sizes; SetFieldSize sets a valid one.
    uint8_t fieldSize_ = 0;
    std::vector<uint16_t> entries_;
};

} // namespace cmaf::box::isobmff
