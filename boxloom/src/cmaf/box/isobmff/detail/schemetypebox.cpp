/*
 * Holds a scheme's four-character type, its version and an optional URI on a FullBox. Reading and
 * writing come from the field macro, and printing is done here by hand. The URI is printed only
 * when the kSchemeUriPresent flag is set, so the flags govern its visibility.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/schemetypebox.h>

#include <string_view>
#include <utility>

namespace cmaf::box::isobmff {

using qv::common::util::NewLine;

// Starts at version 0 with no flags, so kSchemeUriPresent is clear and Print leaves out the URI
// until the flag is set.
SchemeTypeBox::SchemeTypeBox() : FullBox(kType, 0, 0) {}

SchemeTypeBox::SchemeTypeBox(uint32_t size) : FullBox(kType, size) {}

// A move leaves the source with scheme type and version 0 and its URI moved out.
SchemeTypeBox::SchemeTypeBox(SchemeTypeBox&& other) noexcept
    : FullBox(std::move(other)),
      schemeType_(std::exchange(other.schemeType_, 0u)),
      schemeVersion_(std::exchange(other.schemeVersion_, 0u)),
      schemeUri_(std::move(other.schemeUri_))
{
}

SchemeTypeBox& SchemeTypeBox::operator=(SchemeTypeBox&& other)
{
    FullBox::operator=(std::move(other));
    schemeType_ = std::exchange(other.schemeType_, 0u);
    schemeVersion_ = std::exchange(other.schemeVersion_, 0u);
    schemeUri_ = std::move(other.schemeUri_);
    return *this;
}

SchemeTypeBox::~SchemeTypeBox() = default;

CMAF_FIELD_BOX_READ_WRITE(SchemeTypeBox, FullBox, "Invalid size of SchemeTypeBox")

// Printed by hand: the scheme type shows as its four characters.
Logger& SchemeTypeBox::Print(Logger& logger) const
{
    FullBox::Print(logger);
    logger << "scheme type: " << std::string_view(qv::common::io::FourccToString(schemeType_)) << NewLine;
    logger << "scheme version: " << schemeVersion_ << NewLine;
    // The flag, not the contents of schemeUri_, decides whether the URI is shown. A URI held while
    // the flag is clear is not printed.
    if (GetFlags() & kSchemeUriPresent) {
        logger << "scheme uri: " << schemeUri_ << NewLine;
    }
    return logger;
}

} // namespace cmaf::box::isobmff
