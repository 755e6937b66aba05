#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/mediaheaderbox.h>

#include <algorithm>
#include <cstring>

namespace cmaf::box::isobmff {

namespace {

constexpr const char* kUndetermined = "und";

} // namespace

MediaHeaderBox::MediaHeaderBox() : FullBox(kType, 0, 0)
{
    language_.SetLetters(kUndetermined);
}

MediaHeaderBox::MediaHeaderBox(uint32_t size) : FullBox(kType, size)
{
    language_.SetLetters(kUndetermined);
}

MediaHeaderBox::~MediaHeaderBox() = default;

// Stops at the text's NUL, so a short text is never read past its end.
void MediaHeaderBox::SetLanguage(const char* language)
{
    if (language == nullptr) {
        return;
    }
    PackedLanguage::Letters letters{};
    std::copy_n(language, strnlen(language, letters.size() - 1), letters.begin());
    language_.SetLetters(letters.data());
}

CMAF_FIELD_BOX_OPERATIONS(MediaHeaderBox, FullBox, "Invalid size of MediaHeaderBox")

} // namespace cmaf::box::isobmff
