/*
 * Defines the shared list-limit check and the 'v3cC' box's constructors, destructor and
 * macro-built operations.
 */
#include "v3cconfigurationbox.h"

#include <cmaf/box/fieldvisitors.h>

namespace cmaf::box::v3c {

void detail::CheckListLimit(uint64_t count, uint64_t limit, const char* message)
{
    // A count equal to the limit passes: 255 setup units fit, while 256 throw.
    if (count > limit) {
        QV_THROW(-1, message);
    }
}

V3CConfigurationBox::V3CConfigurationBox() : FullBox(kType, 0, 0) {}

V3CConfigurationBox::V3CConfigurationBox(uint32_t size) : FullBox(kType, size) {}

V3CConfigurationBox::~V3CConfigurationBox() = default;

CMAF_FIELD_BOX_OPERATIONS(V3CConfigurationBox, FullBox, "Invalid size of V3CConfigurationBox")

} // namespace cmaf::box::v3c
