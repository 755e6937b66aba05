#pragma once

#include <cmaf/box/mpeg/basedescriptor.h>
#include <cmaf/export.h>

namespace cmaf::box::mpeg {

// The decoder specific information a decoder configuration descriptor holds.
class BOXLOOM_API DecoderSpecificInfo : public BaseDescriptor {
public:
    explicit DecoderSpecificInfo(DescriptorTag tag) : BaseDescriptor(tag) {}
};

} // namespace cmaf::box::mpeg
