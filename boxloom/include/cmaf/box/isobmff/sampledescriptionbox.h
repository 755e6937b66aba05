#pragma once

#include <cmaf/box/isobmff/box.h>
#include <cmaf/box/isobmff/sample/sampleentry.h>
#include <cmaf/export.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace cmaf::box::isobmff {

// 'stsd': the sample entries of a track, created by code through the
// extension registry. A protected entry is read as the format its 'sinf'
// names. Copies of the box share the entries.
class BOXLOOM_API SampleDescriptionBox : public FullBox {
public:
    static constexpr BoxType kType = BoxType::stsd;

    using Entries = std::vector<std::shared_ptr<SampleEntry>>;

    SampleDescriptionBox();
    explicit SampleDescriptionBox(uint32_t size);
    SampleDescriptionBox(const SampleDescriptionBox&) = default;
    SampleDescriptionBox(SampleDescriptionBox&& other) noexcept = default;
    SampleDescriptionBox& operator=(const SampleDescriptionBox&) = default;
    SampleDescriptionBox& operator=(SampleDescriptionBox&& other) = default;

    // Appends the entries read to those held.
    InputStream& Read(InputStream& stream) override;
    ~SampleDescriptionBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    const Entries& GetEntries() const { return entries_; }
    Entries& GetEntries() { return entries_; }
    void SetEntries(const Entries& entries) { entries_ = entries; }

private:
    Entries entries_;
};

} // namespace cmaf::box::isobmff
