/*
 * Defines a box whose default and sized constructors hand its kType to Box. The shared field macro
 * supplies its box operations, reporting an invalid size with this box's name.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/mpeg/mpeg4extensiondescriptorsbox.h>

namespace cmaf::box::mpeg {

MPEG4ExtensionDescriptorsBox::MPEG4ExtensionDescriptorsBox() : Box(kType) {}

MPEG4ExtensionDescriptorsBox::MPEG4ExtensionDescriptorsBox(uint32_t size) : Box(kType, size) {}

MPEG4ExtensionDescriptorsBox::~MPEG4ExtensionDescriptorsBox() = default;

CMAF_FIELD_BOX_OPERATIONS(MPEG4ExtensionDescriptorsBox, Box, "Invalid size of MPEG4ExtensionDescriptorsBox")

} // namespace cmaf::box::mpeg
