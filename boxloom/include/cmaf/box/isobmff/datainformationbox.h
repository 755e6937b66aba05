/*
 * A plain box whose only content is one data reference child. The child is held by value, so a box
 * has one even before any is read. Access goes through the getters, or through
 * SetDataReferenceBox, which copies a whole box over the held one.
 */
#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/box/isobmff/datareferencebox.h>

#include <cstdint>

namespace cmaf::box::isobmff {

// Holds the data reference box of a track or a meta box; a later 'dref' read
// replaces an earlier one.
class BOXLOOM_API DataInformationBox : public Box {
public:
    static constexpr BoxType kType = BoxType::dinf;

    DataInformationBox();
    explicit DataInformationBox(uint32_t size);
    DataInformationBox(const DataInformationBox&) = default;
    DataInformationBox(DataInformationBox&&) noexcept = default;
    DataInformationBox& operator=(const DataInformationBox&) = default;
    DataInformationBox& operator=(DataInformationBox&&) = default;

    InputStream& Read(InputStream& stream) override;
    ~DataInformationBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    const DataReferenceBox& GetDataReferenceBox() const { return dataReference_; }
    DataReferenceBox& GetDataReferenceBox() { return dataReference_; }
    void SetDataReferenceBox(const DataReferenceBox& box) { dataReference_ = box; }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        // Child handles the field as a nested box rather than a raw value; as the only field, it
        // is the box's whole payload.
        v.Child("data reference", self.dataReference_);
    }

    DataReferenceBox dataReference_;
};

} // namespace cmaf::box::isobmff
