#pragma once

#include <cmaf/export.h>

namespace cmaf::box::isobmff {

// What the entries of a data reference box tell about their form.
class BOXLOOM_API DataEntryBox {
public:
    DataEntryBox() = default;

    virtual bool IsUrl() const = 0;
    virtual bool IsUrl() = 0;
    virtual bool IsUrn() const = 0;
    virtual bool IsUrn() = 0;

protected:
    DataEntryBox(const DataEntryBox&) = default;
    DataEntryBox& operator=(const DataEntryBox&) = default;
    ~DataEntryBox() = default;
};

} // namespace cmaf::box::isobmff
