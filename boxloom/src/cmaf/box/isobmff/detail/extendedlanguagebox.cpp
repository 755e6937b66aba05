#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/extendedlanguagebox.h>

namespace cmaf::box::isobmff {

ExtendedLanguageBox::ExtendedLanguageBox() : FullBox(kType, 0, 0) {}

ExtendedLanguageBox::ExtendedLanguageBox(uint32_t size) : FullBox(kType, size) {}

ExtendedLanguageBox::~ExtendedLanguageBox() = default;

CMAF_FIELD_BOX_OPERATIONS(ExtendedLanguageBox, FullBox, "Invalid size of ExtendedLanguageBox")

} // namespace cmaf::box::isobmff
