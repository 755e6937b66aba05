#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/box/isobmff/dataentrybox.h>
#include <cmaf/box/isobmff/utfstring.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace cmaf::box::isobmff {

// A data entry given by a location; flags 1 means the media data is in this file.
class BOXLOOM_API DataEntryUrlBox : public FullBox, public DataEntryBox {
public:
    static constexpr BoxType kType = BoxType::url_;

    // Version 0, flags 1.
    DataEntryUrlBox();
    explicit DataEntryUrlBox(uint32_t size);
    DataEntryUrlBox(const DataEntryUrlBox&) = default;
    DataEntryUrlBox(DataEntryUrlBox&&) noexcept = default;
    DataEntryUrlBox& operator=(const DataEntryUrlBox&) = default;
    DataEntryUrlBox& operator=(DataEntryUrlBox&&) = default;

    InputStream& Read(InputStream& stream) override;
    ~DataEntryUrlBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    bool IsUrl() const override { return true; }
    bool IsUrl() override { return true; }
    bool IsUrn() const override { return false; }
    bool IsUrn() override { return false; }

    std::string GetLocation() const { return location_.GetString(); }
    void SetLocation(std::string_view location) { location_ = location; }

    // Only the flags value 1 as a whole means self-contained.
    bool IsSelfContained() const { return GetFlags() == 1; }
    void SetSelfContained(bool selfContained) { SetFlags(selfContained ? 1 : 0); }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        // A self-contained entry has no location; a box read from a file
        // takes whatever string it holds.
        if (std::is_same_v<V, fields::FieldReader> || !self.IsSelfContained() || self.location_.GetLength() != 0) {
            v("location", self.location_);
        }
    }

    Utf8String location_;
};

} // namespace cmaf::box::isobmff
