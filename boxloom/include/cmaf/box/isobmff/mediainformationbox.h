#pragma once

#include <cmaf/box/boxfactory.h>
#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/box/isobmff/datainformationbox.h>
#include <cmaf/box/isobmff/mediaheader.h>
#include <cmaf/box/isobmff/sampletablebox.h>
#include <cmaf/export.h>

#include <cstdint>
#include <memory>

namespace cmaf::box::isobmff {

// 'minf': the media header, data information and sample table of a track.
// The media header is any box on the MediaHeader base, created by code
// through the extension registry; copies of the box share it.
class BOXLOOM_API MediaInformationBox : public Box {
public:
    static constexpr BoxType kType = BoxType::minf;

    MediaInformationBox();
    explicit MediaInformationBox(uint32_t size);
    MediaInformationBox(const MediaInformationBox&) = default;
    MediaInformationBox(MediaInformationBox&& other) noexcept = default;
    MediaInformationBox& operator=(const MediaInformationBox&) = default;
    MediaInformationBox& operator=(MediaInformationBox&& other) = default;

    InputStream& Read(InputStream& stream) override;
    ~MediaInformationBox() override;
    // Sizing, writing and printing need a media header.
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    std::shared_ptr<MediaHeader> GetMediaHeader() const { return mediaHeader_; }
    void SetMediaHeader(std::shared_ptr<MediaHeader> header) { mediaHeader_ = std::move(header); }
    const DataInformationBox& GetDataInformationBox() const { return dataInformation_; }
    DataInformationBox& GetDataInformationBox() { return dataInformation_; }
    const SampleTableBox& GetSampleTableBox() const { return sampleTable_; }
    SampleTableBox& GetSampleTableBox() { return sampleTable_; }
    void SetDataInformationBox(const DataInformationBox& box) { dataInformation_ = box; }
    void SetSampleTableBox(const SampleTableBox& box) { sampleTable_ = box; }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        // Every child but 'dinf' and 'stbl' is taken as the media header.
        if constexpr (V::kReading) {
            v.OnOtherChild([&self](InputStream& window, const BoxHeader& header) { self.ReadMediaHeader(window, header); });
        } else {
            v.Child("media header", self.RequireMediaHeader());
        }
        v.Child("data information", self.dataInformation_);
        v.Child("sample table", self.sampleTable_);
    }

    // A code without a registered media header is kept as an unknown child.
    void ReadMediaHeader(InputStream& window, const BoxHeader& header);
    const MediaHeader& RequireMediaHeader() const;

    std::shared_ptr<MediaHeader> mediaHeader_;
    DataInformationBox dataInformation_;
    SampleTableBox sampleTable_;
};

} // namespace cmaf::box::isobmff
