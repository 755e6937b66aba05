#pragma once

#include <cmaf/box/boxfactory.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/box/isobmff/dataentryurlbox.h>
#include <cmaf/box/isobmff/dataentryurnbox.h>

#include <cstdint>
#include <initializer_list>
#include <variant>

namespace cmaf::box::isobmff {

// The list of data entries that sample descriptions refer to by a 1-based index.
class BOXLOOM_API DataReferenceBox : public FullBox {
public:
    static constexpr BoxType kType = BoxType::dref;

    using Entry = std::variant<DataEntryUrlBox, DataEntryUrnBox>;
    using Entries = OneOrMore<Entry>;

    DataReferenceBox();
    explicit DataReferenceBox(uint32_t size);
    DataReferenceBox(const DataReferenceBox&) = default;
    DataReferenceBox(DataReferenceBox&&) noexcept = default;
    DataReferenceBox& operator=(const DataReferenceBox&) = default;
    DataReferenceBox& operator=(DataReferenceBox&&) = default;

    // Reads entry_count children; those of other types count but go to the
    // unrecognised children.
    InputStream& Read(InputStream& stream) override;
    ~DataReferenceBox() override;
    uint64_t GetContentSize() const override;
    // Raises std::runtime_error "DataReferenceBox: Validation Failure" after
    // the header when the list is empty.
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    const Entries& GetEntries() const { return entries_; }
    Entries& GetEntries() { return entries_; }
    void AddEntries(std::initializer_list<DataEntryUrlBox> entries);
    void AddEntries(std::initializer_list<DataEntryUrnBox> entries);

private:
    Entries entries_;
};

} // namespace cmaf::box::isobmff
