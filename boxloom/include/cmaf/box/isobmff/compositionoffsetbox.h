/*
 * Holds the composition offset table of a 'ctts' box as run-length pairs of a sample count and an
 * offset. The offset is a variant of unsigned and signed 32-bit integers. Fields reads the version
 * once and visits every offset in the matching form, so the version should be set before entries
 * are written or printed. The list carries a 32-bit count and prints one indexed line per entry.
 */
#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/box/versionform.h>
#include <cmaf/export.h>

#include <cstdint>
#include <variant>
#include <vector>

namespace cmaf::box::isobmff {

// 'ctts': composition offsets, run-length coded; unsigned at version 0,
// signed at any other version.
class BOXLOOM_API CompositionOffsetBox : public FullBox {
public:
    static constexpr BoxType kType = BoxType::ctts;

    struct Entry {
        // The version decides which form is read, written and printed.
        using Offset = std::variant<uint32_t, int32_t>;

        uint32_t sample_count = 0;
        // A default-constructed variant holds its first alternative, so a new entry has offset
        // uint32_t 0.
        Offset sample_offset;

        // The defaulted comparison checks which alternative is held as well as its value, so
        // uint32_t 5 and int32_t 5 compare unequal.
        bool operator==(const Entry&) const = default;
    };

    CompositionOffsetBox();
    explicit CompositionOffsetBox(uint32_t size);
    CompositionOffsetBox(const CompositionOffsetBox&) = default;
    CompositionOffsetBox(CompositionOffsetBox&&) noexcept = default;
    CompositionOffsetBox& operator=(const CompositionOffsetBox&) = default;
    CompositionOffsetBox& operator=(CompositionOffsetBox&&) = default;

    InputStream& Read(InputStream& stream) override;
    ~CompositionOffsetBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    std::vector<Entry>& GetEntries() { return entries_; }
    const std::vector<Entry>& GetEntries() const { return entries_; }
    void SetEntries(const std::vector<Entry>& entries) { entries_ = entries; }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        // The version is read once, before the list, and applies to every entry; for example, at
        // version 1 an offset of -2 is handled as a signed 32-bit value.
        const bool isSigned = self.GetVersion() != 0;
        // Count<uint32_t> puts the number of entries, not samples, before the table.
        v.List("entries", self.entries_, fields::Count<uint32_t>, [isSigned](auto& entry, auto& entryVisitor) {
            entryVisitor("sample count", entry.sample_count);
            if (isSigned) {
                entryVisitor("sample offset", fields::VersionForm<int32_t>(entry.sample_offset, entryVisitor));
            } else {
                entryVisitor("sample offset", fields::VersionForm<uint32_t>(entry.sample_offset, entryVisitor));
            }
        }, fields::ListPrint{.records = fields::ListPrint::kIndexedFieldLines, .deeper = false});
    }

    std::vector<Entry> entries_;
};

} // namespace cmaf::box::isobmff
