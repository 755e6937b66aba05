#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/producerreferencetimebox.h>

namespace cmaf::box::isobmff {

ProducerReferenceTimeBox::ProducerReferenceTimeBox() : FullBox(kType, 1, 0) {}

ProducerReferenceTimeBox::ProducerReferenceTimeBox(uint32_t size) : FullBox(kType, size) {}

ProducerReferenceTimeBox::~ProducerReferenceTimeBox() = default;

CMAF_FIELD_BOX_OPERATIONS(ProducerReferenceTimeBox, FullBox, "Invalid size of ProducerReferenceTimeBox")

} // namespace cmaf::box::isobmff
