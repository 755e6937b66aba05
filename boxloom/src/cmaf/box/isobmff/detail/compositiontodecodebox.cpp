/*
 * Implements the composition to decode box, whose fields are held in a variant: 32-bit for version
 * 0 and 64-bit for any other version. Get and Set choose the alternative from the current version.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/compositiontodecodebox.h>

namespace cmaf::box::isobmff {

CompositionToDecodeBox::CompositionToDecodeBox() : FullBox(kType, 0, 0) {}

CompositionToDecodeBox::CompositionToDecodeBox(uint32_t size) : FullBox(kType, size) {}

CompositionToDecodeBox::~CompositionToDecodeBox() = default;

int64_t CompositionToDecodeBox::Get(const Value& field) const
{
    // std::get throws bad_variant_access when the stored alternative does not match the version,
    // so the version must agree with how the fields were stored.
    return GetVersion() != 0 ? std::get<int64_t>(field) : int64_t{std::get<int32_t>(field)};
}

void CompositionToDecodeBox::Set(Value& field, int64_t value) const
{
    if (GetVersion() != 0) {
        std::get<int64_t>(field) = value;
    } else {
        // In version 0 the value is narrowed by the cast, so values outside the 32-bit range do
        // not survive.
        std::get<int32_t>(field) = static_cast<int32_t>(value);
    }
}

CMAF_FIELD_BOX_OPERATIONS(CompositionToDecodeBox, FullBox, "Invalid size of CompositionToDecodeBox")

} // namespace cmaf::box::isobmff
