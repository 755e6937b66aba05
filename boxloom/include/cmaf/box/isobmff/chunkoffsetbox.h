/*
 * Holds the 32-bit chunk offset table of an 'stco' box. Fields sends the table through one visitor
 * with a 32-bit count in front, so reading, writing, sizing and printing share that layout.
 */
#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/export.h>

#include <cstdint>
#include <vector>

namespace cmaf::box::isobmff {

// 'stco': the file offset of every chunk, 32 bits each.
class BOXLOOM_API ChunkOffsetBox : public FullBox {
public:
    static constexpr BoxType kType = BoxType::stco;

    ChunkOffsetBox();
    explicit ChunkOffsetBox(uint32_t size);
    ChunkOffsetBox(const ChunkOffsetBox&) = default;
    ChunkOffsetBox(ChunkOffsetBox&&) noexcept = default;
    ChunkOffsetBox& operator=(const ChunkOffsetBox&) = default;
    ChunkOffsetBox& operator=(ChunkOffsetBox&&) = default;

    InputStream& Read(InputStream& stream) override;
    ~ChunkOffsetBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    // Each offset must fit in 32 bits; the 'co64' box carries larger ones.
    std::vector<uint32_t>& GetEntries() { return entries_; }
    const std::vector<uint32_t>& GetEntries() const { return entries_; }
    // Replaces the whole table with a copy of the given vector.
    void SetEntries(const std::vector<uint32_t>& entries) { entries_ = entries; }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        // Reading replaces the table rather than adding to it.
        if constexpr (V::kReading) {
            self.entries_.clear();
        }
        // Count<uint32_t> puts the table length before the entries. kRecordLines makes printing
        // emit the entries line by line, where the 'co64' table prints only its count.
        v.List("chunk offsets", self.entries_, fields::Count<uint32_t>, fields::kRecordLines);
    }

    std::vector<uint32_t> entries_;
};

} // namespace cmaf::box::isobmff
