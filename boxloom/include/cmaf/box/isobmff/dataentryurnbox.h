#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/box/isobmff/dataentrybox.h>
#include <cmaf/box/isobmff/utfstring.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace cmaf::box::isobmff {

// A data entry given by a name and a location; flags 1 means the media data
// is in this file.
class BOXLOOM_API DataEntryUrnBox : public FullBox, public DataEntryBox {
public:
    static constexpr BoxType kType = BoxType::urn_;

    // Version 0, flags 1.
    DataEntryUrnBox();
    explicit DataEntryUrnBox(uint32_t size);
    DataEntryUrnBox(const DataEntryUrnBox&) = default;
    DataEntryUrnBox(DataEntryUrnBox&&) noexcept = default;
    DataEntryUrnBox& operator=(const DataEntryUrnBox&) = default;
    DataEntryUrnBox& operator=(DataEntryUrnBox&&) = default;

    InputStream& Read(InputStream& stream) override;
    ~DataEntryUrnBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    bool IsUrl() const override { return false; }
    bool IsUrl() override { return false; }
    bool IsUrn() const override { return true; }
    bool IsUrn() override { return true; }

    std::string GetName() const { return name_.GetString(); }
    std::string GetLocation() const { return location_.GetString(); }
    void SetName(std::string_view name) { name_ = name; }
    void SetLocation(std::string_view location) { location_ = location; }

    // Only the flags value 1 as a whole means self-contained.
    bool IsSelfContained() const { return GetFlags() == 1; }
    void SetSelfContained(bool selfContained) { SetFlags(selfContained ? 1 : 0); }

private:
    // The name comes first in the file.
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        v("name", self.name_);
        v("location", self.location_);
    }

    Utf8String location_;
    Utf8String name_;
};

} // namespace cmaf::box::isobmff
