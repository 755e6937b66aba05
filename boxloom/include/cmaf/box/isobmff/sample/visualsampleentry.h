/*
 * Carries the fields common to visual sample entries and lays them out through VisualFields, which
 * codec entries call before their own children; Fields here adds only the protection child.
 * Resolutions, frame count and depth are held in fixed-point templates and exposed as float or
 * uint16_t. The compressor name is a 32-byte field object rather than a string.
 */
#pragma once

#include <cmaf/box/isobmff/sample/compressorname.h>
#include <cmaf/box/isobmff/sample/sampleentry.h>
#include <cmaf/common/templateval.h>
#include <cmaf/export.h>

#include <cstdint>
#include <string>

namespace cmaf::box::isobmff {

// The fields of a visual sample entry; base of the AVC, HEVC and AV1 entries.
class BOXLOOM_API VisualSampleEntry : public SampleEntry {
public:
    explicit VisualSampleEntry(BoxType type);
    VisualSampleEntry(BoxType type, uint32_t size);
    VisualSampleEntry(const VisualSampleEntry&) = default;
    VisualSampleEntry(VisualSampleEntry&&) noexcept = default;
    VisualSampleEntry& operator=(const VisualSampleEntry&) = default;
    VisualSampleEntry& operator=(VisualSampleEntry&&) = default;

    InputStream& Read(InputStream& stream) override;
    ~VisualSampleEntry() override;
    uint64_t GetContentSize() const override;
    void SetProtectedType() override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    uint16_t GetWidth() const { return width_; }
    uint16_t& GetWidth() { return width_; }
    uint16_t GetHeight() const { return height_; }
    uint16_t& GetHeight() { return height_; }
    float GetHorizResolution() const { return horizResolution_; }
    float GetVertResolution() const { return vertResolution_; }
    uint16_t GetFrameCount() const { return frameCount_.value; }
    uint16_t& GetFrameCount() { return frameCount_.value; }
    // Returns only the part of the field before its first zero byte, not the whole 32 bytes.
    std::string GetCompressorName() const { return compressorName_.GetName(); }
    uint16_t GetDepth() const { return depth_.value; }
    uint16_t& GetDepth() { return depth_.value; }

    void SetWidth(uint16_t width) { width_ = width; }
    void SetHeight(uint16_t height) { height_ = height; }
    void SetHorizResolution(float resolution) { horizResolution_ = resolution; }
    void SetVertResolution(float resolution) { vertResolution_ = resolution; }
    // A name longer than 32 bytes is cut. For example, a 40-character name keeps its first 32
    // characters and leaves no zero byte in the field, so GetName then returns all 32.
    void SetCompressorName(std::string name) { compressorName_.SetName(name); }
    void SetDepth(uint16_t depth) { depth_ = depth; }

protected:
    // The entry fields and the visual fields, 78 bytes; children follow.
    template <class Self, class V>
    static void VisualFields(Self& self, V& v)
    {
        EntryFields(self, v);
        // The 78 bytes break down as: EntryFields 8, the reserved and pre_defined run 16, width
        // and height 4, both resolutions 8, reserved 4, frame_count 2, compressorname 32, depth 2,
        // and the last pre_defined 2.
        v("pre_defined", fields::Reserved<uint16_t>(0));
        v("reserved", fields::Reserved<uint16_t>(0));
        v("pre_defined", fields::Reserved<uint32_t>(0));
        v("pre_defined", fields::Reserved<uint32_t>(0));
        v("pre_defined", fields::Reserved<uint32_t>(0));
        v("width", self.width_);
        v("height", self.height_);
        v("horizresolution", self.horizResolution_);
        v("vertresolution", self.vertResolution_);
        v("reserved", fields::Reserved<uint32_t>(0));
        v("frame_count", self.frameCount_);
        v("compressorname", self.compressorName_);
        v("depth", self.depth_);
        // Unlike the other reserved fields, this one is 0xFFFF, with all 16 bits set.
        v("pre_defined", fields::Reserved<uint16_t>(0xFFFF));
    }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        VisualFields(self, v);
        ProtectionField(self, v);
    }

    uint16_t width_ = 0;
    uint16_t height_ = 0;
    common::Fixed16_16 horizResolution_{0};
    common::Fixed16_16 vertResolution_{0};
    // The defaults are one frame per sample and a depth of 0x0018, that is 24. Width, height and
    // both resolutions start at 0.
    common::Fixed16_0 frameCount_{uint16_t{1}};
    CompressorName compressorName_;
    common::Fixed16_0 depth_{uint16_t{0x0018}};
};

} // namespace cmaf::box::isobmff
