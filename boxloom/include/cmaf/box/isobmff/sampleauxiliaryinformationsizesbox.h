#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>

#include <cstdint>
#include <vector>

namespace cmaf::box::isobmff {

// 'saiz': the size of each sample's auxiliary information, either one
// default size for all samples or one size per sample.
class BOXLOOM_API SampleAuxiliaryInformationSizesBox : public FullBox {
public:
    static constexpr BoxType kType = BoxType::saiz;

    SampleAuxiliaryInformationSizesBox();
    explicit SampleAuxiliaryInformationSizesBox(uint32_t size);
    SampleAuxiliaryInformationSizesBox(const SampleAuxiliaryInformationSizesBox&) = default;
    SampleAuxiliaryInformationSizesBox(SampleAuxiliaryInformationSizesBox&& other) noexcept;
    SampleAuxiliaryInformationSizesBox& operator=(const SampleAuxiliaryInformationSizesBox&) = default;
    SampleAuxiliaryInformationSizesBox& operator=(SampleAuxiliaryInformationSizesBox&& other);

    InputStream& Read(InputStream& stream) override;
    ~SampleAuxiliaryInformationSizesBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    uint32_t GetAuxInfoType() const { return auxInfoType_; }
    uint32_t& GetAuxInfoType() { return auxInfoType_; }
    uint32_t GetAuxInfoTypeParameter() const { return auxInfoTypeParameter_; }
    uint32_t& GetAuxInfoTypeParameter() { return auxInfoTypeParameter_; }
    uint8_t GetDefaultSampleInfoSize() const { return defaultSampleInfoSize_; }
    const std::vector<uint8_t>& GetSampleInfoSizes() const { return sampleInfoSizes_; }
    std::vector<uint8_t>& GetSampleInfoSizes() { return sampleInfoSizes_; }
    void SetAuxInfoType(uint32_t type) { auxInfoType_ = type; }
    void SetAuxInfoTypeParameter(uint32_t parameter) { auxInfoTypeParameter_ = parameter; }

    // The samples described: the number of per-sample sizes, or the count
    // kept with a default size.
    uint32_t GetSampleCount() const;

    // Takes effect while a default size is set; per-sample sizes count themselves.
    void SetSampleCount(uint32_t sampleCount) { sampleCount_ = sampleCount; }

    // Empties the per-sample list; the samples it described stay counted.
    void SetDefaultSampleInfoSize(uint8_t size);

    // Sets the default size to 0.
    void SetSampleInfoSizes(const std::vector<uint8_t>& sizes);

private:
    static constexpr uint32_t kAuxInfoTypePresent = 0x1;

    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        if (self.GetFlags() & kAuxInfoTypePresent) {
            v("aux info type", self.auxInfoType_);
            v("aux info type parameter", self.auxInfoTypeParameter_);
        }
        v("default sample info size", self.defaultSampleInfoSize_);
        if (self.defaultSampleInfoSize_ == 0) {
            v.Bytes("sample info sizes", self.sampleInfoSizes_, fields::Count<uint32_t>);
        } else {
            v("sample count", self.sampleCount_);
        }
    }

    uint32_t auxInfoType_ = 0;
    uint32_t auxInfoTypeParameter_ = 0;
    uint8_t defaultSampleInfoSize_ = 0;
    uint32_t sampleCount_ = 0;
    std::vector<uint8_t> sampleInfoSizes_;
};

} // namespace cmaf::box::isobmff
