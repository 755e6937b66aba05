#include <cmaf/box/dash/dasheventmessagebox.h>
#include <cmaf/box/fields.h>

namespace cmaf::box::dash {

using isobmff::FullBox;

DASHEventMessageBox::DASHEventMessageBox() : FullBox(kType, 1, 0) {}

DASHEventMessageBox::DASHEventMessageBox(uint32_t size) : FullBox(kType, size) {}

DASHEventMessageBox::~DASHEventMessageBox() = default;

CMAF_FIELD_BOX_OPERATIONS(DASHEventMessageBox, FullBox, "Invalid size of DASHEventMessageBox")

} // namespace cmaf::box::dash
