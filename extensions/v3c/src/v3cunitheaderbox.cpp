/*
 * Box wrapping one V3C unit header value, built empty or from a size read. Moving it leaves the
 * source's header zero. Field reading and writing come from the shared macro, which reports a
 * wrong size with the given message.
 */
#include "v3cunitheaderbox.h"

#include <cmaf/box/fieldvisitors.h>

#include <utility>

namespace cmaf::box::v3c {

V3CUnitHeaderBox::V3CUnitHeaderBox() : FullBox(kType, 0, 0) {}

V3CUnitHeaderBox::V3CUnitHeaderBox(uint32_t size) : FullBox(kType, size) {}

V3CUnitHeaderBox::V3CUnitHeaderBox(V3CUnitHeaderBox&& other) noexcept
    : FullBox(std::move(other)), unitHeader_(std::exchange(other.unitHeader_, 0u))
{
}

V3CUnitHeaderBox& V3CUnitHeaderBox::operator=(V3CUnitHeaderBox&& other)
{
    FullBox::operator=(std::move(other));
    unitHeader_ = std::exchange(other.unitHeader_, 0u);
    return *this;
}

V3CUnitHeaderBox::~V3CUnitHeaderBox() = default;

CMAF_FIELD_BOX_OPERATIONS(V3CUnitHeaderBox, FullBox, "Invalid size of V3CUnitHeaderBox")

} // namespace cmaf::box::v3c
