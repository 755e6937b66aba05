#pragma once

#include <cmaf/box/boundedstream.h>
#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/export.h>

#include <cstdint>
#include <vector>

namespace cmaf::box::isobmff {

// 'stdp': a 16-bit degradation priority per sample. The box carries no count:
// the number of samples comes from elsewhere (the sample sizes), or from the
// box's own size when none was set.
class BOXLOOM_API DegradationPriorityBox : public FullBox {
public:
    static constexpr BoxType kType = BoxType::stdp;

    DegradationPriorityBox();
    explicit DegradationPriorityBox(uint32_t size);
    DegradationPriorityBox(const DegradationPriorityBox&) = default;
    DegradationPriorityBox(DegradationPriorityBox&& other) noexcept;
    DegradationPriorityBox& operator=(const DegradationPriorityBox&) = default;
    DegradationPriorityBox& operator=(DegradationPriorityBox&& other);

    InputStream& Read(InputStream& stream) override;
    ~DegradationPriorityBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    std::vector<uint16_t>& GetEntries() { return entries_; }
    const std::vector<uint16_t>& GetEntries() const { return entries_; }
    // Also sets the sample count to the number of priorities.
    void SetEntries(const std::vector<uint16_t>& entries);

    // How many priorities Read takes; 0: as many as the box holds.
    uint32_t GetSampleCount() const { return sampleCount_; }
    void SetSampleCount(uint32_t sampleCount) { sampleCount_ = sampleCount; }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        if (self.sampleCount_ != 0) {
            v.List("priorities", self.entries_, fields::Exactly(self.sampleCount_), kPrint);
            return;
        }
        if constexpr (V::kReading) {
            CheckWholePriorities(v.GetStream());
        }
        v.List("priorities", self.entries_, fields::ToEnd, kPrint);
    }

    static void CheckWholePriorities(const BoundedInputStream& payload);

    // No count: the priorities, then an empty line.
    static constexpr fields::ListPrint kPrint{
        .records = fields::ListPrint::kIndexedLine, .count = false, .deeper = false, .emptyLineAfter = true};

    uint32_t sampleCount_ = 0;
    std::vector<uint16_t> entries_;
};

} // namespace cmaf::box::isobmff
