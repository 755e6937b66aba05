/*
 * Holds a track reference container that keeps one TrackReferenceTypeBox per child. Reading and
 * writing come from the field macro, which hands each child header to ReadReference. A child is
 * accepted only if its type is one of the nine codes in kReferenceTypes. Print writes the box
 * header and then each kept child in order.
 */
#include <cmaf/box/fieldvisitors.h>

#include <cmaf/box/isobmff/trackreferencebox.h>
#include <cmaf/box/printlock.h>

#include <algorithm>
#include <array>

namespace cmaf::box::isobmff {

namespace {

// Packs a four-character literal, such as "hint", into a BoxType at compile time.
constexpr BoxType Code(const char (&code)[5])
{
    return static_cast<BoxType>(common::Fourcc(code));
}

constexpr std::array kReferenceTypes{Code("hint"), Code("cdsc"), Code("font"), Code("hind"), Code("vdep"),
                                     Code("vplx"), Code("subt"), Code("thmb"), Code("auxl")};

bool IsReferenceType(BoxType type)
{
    // A linear search, which is enough for nine entries. Any type not listed returns false.
    return std::find(kReferenceTypes.begin(), kReferenceTypes.end(), type) != kReferenceTypes.end();
}

} // namespace

TrackReferenceBox::TrackReferenceBox() : Box(kType) {}

TrackReferenceBox::TrackReferenceBox(uint32_t size) : Box(kType, size) {}

TrackReferenceBox::~TrackReferenceBox() = default;

CMAF_FIELD_BOX_READ_WRITE(TrackReferenceBox, Box, "Unexpected box size for TrackReference")

void TrackReferenceBox::ReadReference(InputStream& window, const BoxHeader& header)
{
    // The child's type is taken from the header, so a single class carries every reference kind.
    TrackReferenceTypeBox reference(header.type, header.size);
    // The child is read in full before its type is checked, so its bytes are consumed even when it
    // is then refused.
    ReadBoxInWindow(reference, window, header);
    if (!IsReferenceType(header.type)) {
        QV_THROW(-1, "Unsupported box type for TrackReferenceType");
    }
    // Appended through ReadBudget rather than pushed directly.
    ReadBudget::Append(trackReferenceTypeBoxes_, std::move(reference));
}

Logger& TrackReferenceBox::Print(Logger& logger) const
{
    const PrintLock lock(logger);
    Box::Print(logger);
    for (const TrackReferenceTypeBox& reference : trackReferenceTypeBoxes_) {
        logger << reference;
    }
    return logger;
}

} // namespace cmaf::box::isobmff
