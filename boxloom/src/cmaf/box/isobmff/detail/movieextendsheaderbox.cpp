/*
 * Constructs and moves the movie extends header full box, which carries a 64-bit fragment
 * duration; stream operations come from CMAF_FIELD_BOX_OPERATIONS.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/movieextendsheaderbox.h>

#include <utility>

namespace cmaf::box::isobmff {

MovieExtendsHeaderBox::MovieExtendsHeaderBox() : FullBox(kType, 1, 0) {}

MovieExtendsHeaderBox::MovieExtendsHeaderBox(uint32_t size) : FullBox(kType, size) {}

// A move takes the fragment duration and leaves 0 in the source, so the moved-from box reports no
// duration.
MovieExtendsHeaderBox::MovieExtendsHeaderBox(MovieExtendsHeaderBox&& other) noexcept
    : FullBox(std::move(other)), fragmentDuration_(std::exchange(other.fragmentDuration_, uint64_t{0}))
{
}

MovieExtendsHeaderBox& MovieExtendsHeaderBox::operator=(MovieExtendsHeaderBox&& other)
{
    FullBox::operator=(std::move(other));
    fragmentDuration_ = std::exchange(other.fragmentDuration_, uint64_t{0});
    return *this;
}

MovieExtendsHeaderBox::~MovieExtendsHeaderBox() = default;

CMAF_FIELD_BOX_OPERATIONS(MovieExtendsHeaderBox, FullBox, "Invalid size of MovieExtendsHeaderBox")

} // namespace cmaf::box::isobmff
