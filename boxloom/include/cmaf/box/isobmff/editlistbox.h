/*
 * Maps presentation time to media time as a counted list of edits, each a segment duration, a
 * media time and a rate split into integer and fraction parts. The full box version picks the
 * width: version 1 stores duration and media time as 64-bit values, and any other version stores
 * them as 32-bit ones. Entries are added one at a time with AddEntry or replaced whole with
 * SetEntries.
 */
#pragma once

#include <cmaf/box/boxfactory.h>
#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/export.h>

#include <cstdint>

namespace cmaf::box::isobmff {

// 'elst': the map from the presentation timeline to the media timeline.
class BOXLOOM_API EditListBox : public FullBox {
public:
    static constexpr BoxType kType = BoxType::elst;

    struct Entry {
        uint64_t segmentDuration = 0;
        int64_t mediaTime = 0;
        int16_t mediaRateInteger = 0;
        int16_t mediaRateFraction = 0;

        bool operator==(const Entry&) const = default;
    };

    using Entries = OneOrMore<Entry>;

    EditListBox();
    explicit EditListBox(uint32_t size);
    EditListBox(const EditListBox&) = default;
    EditListBox(EditListBox&& other) noexcept = default;
    EditListBox& operator=(const EditListBox&) = default;
    EditListBox& operator=(EditListBox&& other) = default;

    InputStream& Read(InputStream& stream) override;
    ~EditListBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    const Entries& GetEntries() const { return entries_; }
    Entries& GetEntries() { return entries_; }
    Entry& AddEntry(uint64_t segmentDuration, int64_t mediaTime, int16_t mediaRateInteger, int16_t mediaRateFraction);
    void SetEntries(const Entries& entries) { entries_ = entries; }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        // Any version other than 1, including 0, uses the narrow form; e.g. version 0 gives
        // 4+4+2+2 = 12 bytes per entry, version 1 gives 8+8+2+2 = 20, each list after a 32-bit
        // count.
        const bool wide = self.GetVersion() == 1;
        v.List("entries", self.entries_, fields::Count<uint32_t>, [wide](auto& entry, auto& visit) {
            if (wide) {
                visit("segment duration", entry.segmentDuration);
                visit("media time", entry.mediaTime);
            } else {
                // As<> views the 64-bit members through 32-bit types for the narrow form; the
                // media time stays signed.
                visit("segment duration", fields::As<uint32_t>(entry.segmentDuration));
                visit("media time", fields::As<int32_t>(entry.mediaTime));
            }
            visit("media rate integer", entry.mediaRateInteger);
            visit("media rate fraction", entry.mediaRateFraction);
        });
    }

    Entries entries_;
};

} // namespace cmaf::box::isobmff
