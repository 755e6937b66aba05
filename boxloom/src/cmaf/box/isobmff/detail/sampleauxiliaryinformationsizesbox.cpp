/*
 * Holds auxiliary information sizes either as one default size with a sample count or, when the
 * default is 0, as one listed size per sample; the setters switch between the two forms.
 */
#include <cmaf/box/fieldvisitors.h>
#include <cmaf/box/isobmff/sampleauxiliaryinformationsizesbox.h>

#include <utility>

namespace cmaf::box::isobmff {

SampleAuxiliaryInformationSizesBox::SampleAuxiliaryInformationSizesBox() : FullBox(kType, 0, 0) {}

SampleAuxiliaryInformationSizesBox::SampleAuxiliaryInformationSizesBox(uint32_t size) : FullBox(kType, size) {}

SampleAuxiliaryInformationSizesBox::SampleAuxiliaryInformationSizesBox(
    SampleAuxiliaryInformationSizesBox&& other) noexcept
    : FullBox(std::move(other)),
      auxInfoType_(std::exchange(other.auxInfoType_, 0u)),
      auxInfoTypeParameter_(std::exchange(other.auxInfoTypeParameter_, 0u)),
      defaultSampleInfoSize_(std::exchange(other.defaultSampleInfoSize_, uint8_t{0})),
      sampleCount_(std::exchange(other.sampleCount_, 0u)),
      sampleInfoSizes_(std::move(other.sampleInfoSizes_))
{
}

SampleAuxiliaryInformationSizesBox& SampleAuxiliaryInformationSizesBox::operator=(
    SampleAuxiliaryInformationSizesBox&& other)
{
    FullBox::operator=(std::move(other));
    auxInfoType_ = std::exchange(other.auxInfoType_, 0u);
    auxInfoTypeParameter_ = std::exchange(other.auxInfoTypeParameter_, 0u);
    defaultSampleInfoSize_ = std::exchange(other.defaultSampleInfoSize_, uint8_t{0});
    sampleCount_ = std::exchange(other.sampleCount_, 0u);
    sampleInfoSizes_ = std::move(other.sampleInfoSizes_);
    return *this;
}

SampleAuxiliaryInformationSizesBox::~SampleAuxiliaryInformationSizesBox() = default;

// A default of 0 means the list is in use, so its length is the count; otherwise the stored count
// is.
uint32_t SampleAuxiliaryInformationSizesBox::GetSampleCount() const
{
    return defaultSampleInfoSize_ == 0 ? static_cast<uint32_t>(sampleInfoSizes_.size()) : sampleCount_;
}

void SampleAuxiliaryInformationSizesBox::SetDefaultSampleInfoSize(uint8_t size)
{
    // The count is captured before the switch so it survives: with five listed sizes,
    // SetDefaultSampleInfoSize(8) stores 5, sets 8 and clears the list, so the count stays 5;
    // passing 0 leaves an empty list in use and a count of 0.
    sampleCount_ = GetSampleCount();
    defaultSampleInfoSize_ = size;
    sampleInfoSizes_.clear();
}

void SampleAuxiliaryInformationSizesBox::SetSampleInfoSizes(const std::vector<uint8_t>& sizes)
{
    // A default of 0 puts the list in use, so the count follows its length and the stored count is
    // ignored.
    defaultSampleInfoSize_ = 0;
    sampleInfoSizes_ = sizes;
}

CMAF_FIELD_BOX_OPERATIONS(SampleAuxiliaryInformationSizesBox, FullBox,
                          "Invalid size of SampleAuxiliaryInformationSizesBox")

} // namespace cmaf::box::isobmff
