#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/export.h>

#include <cstdint>
#include <vector>

namespace cmaf::box::isobmff {

// 'co64': the file offset of every chunk, 64 bits each.
class BOXLOOM_API ChunkLargeOffsetBox : public FullBox {
public:
    static constexpr BoxType kType = BoxType::co64;

    ChunkLargeOffsetBox();
    explicit ChunkLargeOffsetBox(uint32_t size);
    ChunkLargeOffsetBox(const ChunkLargeOffsetBox&) = default;
    ChunkLargeOffsetBox(ChunkLargeOffsetBox&&) noexcept = default;
    ChunkLargeOffsetBox& operator=(const ChunkLargeOffsetBox&) = default;
    ChunkLargeOffsetBox& operator=(ChunkLargeOffsetBox&&) = default;

    InputStream& Read(InputStream& stream) override;
    ~ChunkLargeOffsetBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    // Prints the number of offsets only, as one whole log record.
    Logger& Print(Logger& logger) const override;

    std::vector<uint64_t>& GetEntries() { return entries_; }
    const std::vector<uint64_t>& GetEntries() const { return entries_; }
    void SetEntries(const std::vector<uint64_t>& entries) { entries_ = entries; }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        // Reading replaces the table rather than adding to it.
        if constexpr (V::kReading) {
            self.entries_.clear();
        }
        v.List("chunk offsets", self.entries_, fields::Count<uint32_t>);
    }

    std::vector<uint64_t> entries_;
};

} // namespace cmaf::box::isobmff
