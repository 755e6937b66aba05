/*
 * Holds the 'stsh' table as a vector of Entry pairs inside a FullBox. The private Fields template
 * lists the content once for a visitor: a 32-bit count, then each pair. The public accessors hand
 * out that vector or replace it.
 */
#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/export.h>

#include <cstdint>
#include <vector>

namespace cmaf::box::isobmff {

// 'stsh': sync samples that may stand in for other samples.
class BOXLOOM_API ShadowSyncSampleBox : public FullBox {
public:
    static constexpr BoxType kType = BoxType::stsh;

    struct Entry {
        uint32_t shadowed_sample_number = 0;
        uint32_t sync_sample_number = 0;

        bool operator==(const Entry&) const = default;

        // The visitor gets the shadowed sample number first, then the sync sample number. Swapping
        // these two lines swaps the two columns of every entry.
        template <class Self, class V>
        static void Fields(Self& self, V& v)
        {
            v("shadowed sample number", self.shadowed_sample_number);
            v("sync sample number", self.sync_sample_number);
        }
    };

    ShadowSyncSampleBox();
    explicit ShadowSyncSampleBox(uint32_t size);
    ShadowSyncSampleBox(const ShadowSyncSampleBox&) = default;
    ShadowSyncSampleBox(ShadowSyncSampleBox&&) noexcept = default;
    ShadowSyncSampleBox& operator=(const ShadowSyncSampleBox&) = default;
    ShadowSyncSampleBox& operator=(ShadowSyncSampleBox&&) = default;

    InputStream& Read(InputStream& stream) override;
    ~ShadowSyncSampleBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    // The non-const overload returns the member itself, so edits made through it change what the
    // box holds.
    std::vector<Entry>& GetEntries() { return entries_; }
    const std::vector<Entry>& GetEntries() const { return entries_; }
    void SetEntries(const std::vector<Entry>& entries) { entries_ = entries; }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        v.List("entries", self.entries_, fields::Count<uint32_t>, fields::kRecordLines);
    }

    std::vector<Entry> entries_;
};

} // namespace cmaf::box::isobmff
