#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/extendedlanguagebox.h>

namespace cmaf::box::isobmff {

ExtendedLanguageBox::ExtendedLanguageBox() : FullBox(kType, 0, 0) {}

ExtendedLanguageBox::ExtendedLanguageBox(uint32_t size) : FullBox(kType, size) {}

ExtendedLanguageBox::~ExtendedLanguageBox() = default;

CMAF_FIELD_BOX_READ_WRITE(ExtendedLanguageBox, FullBox, "Invalid size of ExtendedLanguageBox")

// The tag ends the log record, so the next print starts one of its own.
Logger& ExtendedLanguageBox::Print(Logger& logger) const
{
    FullBox::Print(logger);
    fields::FieldPrinter printer(logger);
    Fields(*this, printer);
    return logger << qv::common::util::Flush;
}

} // namespace cmaf::box::isobmff
