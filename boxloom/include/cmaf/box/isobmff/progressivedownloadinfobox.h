/*
 * Holds the progressive download table as a vector of Entry pairs with no stored count. AddEntry
 * appends, and the non-const GetEntries allows editing in place. Entry::Fields gives each record's
 * layout, and the box's Fields visits the whole vector as one list.
 */
#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>

#include <cstdint>
#include <vector>

namespace cmaf::box::isobmff {

// 'pdin': pairs of download rate and the initial playback delay at that rate.
class BOXLOOM_API ProgressiveDownloadInfoBox : public FullBox {
public:
    static constexpr BoxType kType = BoxType::pdin;

    struct Entry {
        uint32_t rate = 0;
        uint32_t initialDelay = 0;

        template <class Self, class V>
        static void Fields(Self& self, V& v)
        {
            v("rate", self.rate);
            v("initial delay", self.initialDelay);
        }
    };

    ProgressiveDownloadInfoBox();
    explicit ProgressiveDownloadInfoBox(uint32_t size);
    ProgressiveDownloadInfoBox(const ProgressiveDownloadInfoBox&) = default;
    ProgressiveDownloadInfoBox(ProgressiveDownloadInfoBox&&) noexcept = default;
    ProgressiveDownloadInfoBox& operator=(const ProgressiveDownloadInfoBox&) = default;
    ProgressiveDownloadInfoBox& operator=(ProgressiveDownloadInfoBox&&) = default;

    InputStream& Read(InputStream& stream) override;
    ~ProgressiveDownloadInfoBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    const std::vector<Entry>& GetEntries() const { return entries_; }
    std::vector<Entry>& GetEntries() { return entries_; }
    void AddEntry(const Entry& entry) { entries_.push_back(entry); }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        // No count precedes the list. On reading, records are taken until the body ends, so at 8
        // bytes per Entry a 24-byte list yields three entries.
        v.List("entries", self.entries_, fields::ToEnd);
    }

    std::vector<Entry> entries_;
};

} // namespace cmaf::box::isobmff
