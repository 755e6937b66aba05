/*
 * Declares 'stss' as a FullBox holding the sync sample numbers as plain 32-bit values. Fields
 * lists them for the visitor after a 32-bit count.
 */
#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/export.h>

#include <cstdint>
#include <vector>

namespace cmaf::box::isobmff {

// 'stss': the numbers of the sync samples.
class BOXLOOM_API SyncSampleBox : public FullBox {
public:
    static constexpr BoxType kType = BoxType::stss;

    SyncSampleBox();
    explicit SyncSampleBox(uint32_t size);
    SyncSampleBox(const SyncSampleBox&) = default;
    SyncSampleBox(SyncSampleBox&&) noexcept = default;
    SyncSampleBox& operator=(const SyncSampleBox&) = default;
    SyncSampleBox& operator=(SyncSampleBox&&) = default;

    InputStream& Read(InputStream& stream) override;
    ~SyncSampleBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    // The non-const overload exposes the vector itself, so callers can add or remove numbers
    // without going through SetEntries.
    std::vector<uint32_t>& GetEntries() { return entries_; }
    const std::vector<uint32_t>& GetEntries() const { return entries_; }
    void SetEntries(const std::vector<uint32_t>& entries) { entries_ = entries; }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        v.List("sample numbers", self.entries_, fields::Count<uint32_t>, fields::kFlatRecordLines);
    }

    // An empty vector is a valid state: the list then carries only its count, which is 0.
    std::vector<uint32_t> entries_;
};

} // namespace cmaf::box::isobmff
