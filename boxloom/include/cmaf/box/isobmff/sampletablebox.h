/*
 * Declares the 'stbl' box as a fixed set of typed child holders, with one Fields template that
 * every visitor walks: reading, sizing, writing and printing all follow the same call order. The
 * five required tables are plain members or ExactlyOne holders, the optional ones are ZeroOrOne
 * holders, and the repeatable ones are vectors. When reading, the children that v.Child matches go
 * straight into their members, and every other child header is handed to ReadOtherChild. When
 * sizing, writing or printing, the held alternative of each ExactlyOne holder is picked by
 * AlternativeChild and visited in its fixed place in the list.
 */
#pragma once

#include <cmaf/box/boxfactory.h>
#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/box/isobmff/chunklargeoffsetbox.h>
#include <cmaf/box/isobmff/chunkoffsetbox.h>
#include <cmaf/box/isobmff/compactsamplesizebox.h>
#include <cmaf/box/isobmff/compositionoffsetbox.h>
#include <cmaf/box/isobmff/compositiontodecodebox.h>
#include <cmaf/box/isobmff/degradationprioritybox.h>
#include <cmaf/box/isobmff/exactlyone.h>
#include <cmaf/box/isobmff/paddingbitsbox.h>
#include <cmaf/box/isobmff/sampleauxiliaryinformationoffsetsbox.h>
#include <cmaf/box/isobmff/sampleauxiliaryinformationsizesbox.h>
#include <cmaf/box/isobmff/sampledependencytypebox.h>
#include <cmaf/box/isobmff/sampledescriptionbox.h>
#include <cmaf/box/isobmff/samplegroupdescriptionbox.h>
#include <cmaf/box/isobmff/samplesizebox.h>
#include <cmaf/box/isobmff/sampletochunkbox.h>
#include <cmaf/box/isobmff/sampletogroupbox.h>
#include <cmaf/box/isobmff/shadowsyncsamplebox.h>
#include <cmaf/box/isobmff/subsampleinformationbox.h>
#include <cmaf/box/isobmff/syncsamplebox.h>
#include <cmaf/box/isobmff/timetosamplebox.h>
#include <cmaf/export.h>

#include <cstdint>
#include <vector>

namespace cmaf::box::isobmff {

// 'stbl': the tables that describe a track's samples. The description, the
// time-to-sample, sample-to-chunk, sample size and chunk offset tables always
// exist, so a CMAF header carries them empty.
class BOXLOOM_API SampleTableBox : public Box {
public:
    static constexpr BoxType kType = BoxType::stbl;

    using SampleSizes = ExactlyOne<SampleSizeBox, CompactSampleSizeBox>;
    using ChunkOffsets = ExactlyOne<ChunkOffsetBox, ChunkLargeOffsetBox>;

    SampleTableBox();
    explicit SampleTableBox(uint32_t size);
    // Copying copies every child holder, but the sample description entries are shared handles, so
    // a copied table shares those entries with the one it came from.
    SampleTableBox(const SampleTableBox&) = default;
    SampleTableBox(SampleTableBox&& other) noexcept = default;
    SampleTableBox& operator=(const SampleTableBox&) = default;
    SampleTableBox& operator=(SampleTableBox&& other) = default;

    InputStream& Read(InputStream& stream) override;
    ~SampleTableBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    // The non-const getters hand out the members themselves, so a caller can edit a child in place
    // instead of copying it out and setting it back.
    const SampleDescriptionBox& GetSampleDescriptionBox() const { return sampleDescription_; }
    SampleDescriptionBox& GetSampleDescriptionBox() { return sampleDescription_; }
    const TimeToSampleBox& GetTimeToSampleBox() const { return timeToSample_; }
    TimeToSampleBox& GetTimeToSampleBox() { return timeToSample_; }
    const SampleToChunkBox& GetSampleToChunkBox() const { return sampleToChunk_; }
    SampleToChunkBox& GetSampleToChunkBox() { return sampleToChunk_; }
    // This returns the holder, not a box: check which alternative it has with Holds before taking
    // one with Get.
    const SampleSizes& GetSampleSizeBox() const { return sampleSizes_; }
    SampleSizes& GetSampleSizeBox() { return sampleSizes_; }
    const ChunkOffsets& GetChunkOffsetBox() const { return chunkOffsets_; }
    ChunkOffsets& GetChunkOffsetBox() { return chunkOffsets_; }
    // The ZeroOrOne getters may return an empty holder, since these children can be absent from
    // the table.
    const ZeroOrOne<DegradationPriorityBox>& GetDegradationPriorityBox() const { return degradationPriorities_; }
    ZeroOrOne<DegradationPriorityBox>& GetDegradationPriorityBox() { return degradationPriorities_; }
    const ZeroOrOne<CompositionOffsetBox>& GetCompositionOffsetBox() const { return compositionOffsets_; }
    ZeroOrOne<CompositionOffsetBox>& GetCompositionOffsetBox() { return compositionOffsets_; }
    const ZeroOrOne<CompositionToDecodeBox>& GetCompositionToDecodeBox() const { return compositionToDecode_; }
    ZeroOrOne<CompositionToDecodeBox>& GetCompositionToDecodeBox() { return compositionToDecode_; }
    const ZeroOrOne<SyncSampleBox>& GetSyncSampleBox() const { return syncSamples_; }
    ZeroOrOne<SyncSampleBox>& GetSyncSampleBox() { return syncSamples_; }
    const ZeroOrOne<ShadowSyncSampleBox>& GetShadowSyncSampleBox() const { return shadowSyncSamples_; }
    ZeroOrOne<ShadowSyncSampleBox>& GetShadowSyncSampleBox() { return shadowSyncSamples_; }
    const ZeroOrOne<SampleDependencyTypeBox>& GetSampleDependencyTypeBox() const { return sampleDependencyTypes_; }
    ZeroOrOne<SampleDependencyTypeBox>& GetSampleDependencyTypeBox() { return sampleDependencyTypes_; }
    const ZeroOrOne<PaddingBitsBox>& GetPaddingBitsBox() const { return paddingBits_; }
    ZeroOrOne<PaddingBitsBox>& GetPaddingBitsBox() { return paddingBits_; }
    // Children that may repeat are kept in vectors, in the order they are held, and any of them
    // may be empty.
    const std::vector<SubSampleInformationBox>& GetSubSampleInformationBoxes() const { return subSamples_; }
    std::vector<SubSampleInformationBox>& GetSubSampleInformationBoxes() { return subSamples_; }
    const std::vector<SampleAuxiliaryInformationSizesBox>& GetSampleAuxiliaryInformationSizesBoxes() const
    {
        return auxiliarySizes_;
    }
    std::vector<SampleAuxiliaryInformationSizesBox>& GetSampleAuxiliaryInformationSizesBoxes()
    {
        return auxiliarySizes_;
    }
    const std::vector<SampleAuxiliaryInformationOffsetsBox>& GetSampleAuxiliaryInformationOffsetsBoxes() const
    {
        return auxiliaryOffsets_;
    }
    std::vector<SampleAuxiliaryInformationOffsetsBox>& GetSampleAuxiliaryInformationOffsetsBoxes()
    {
        return auxiliaryOffsets_;
    }
    const std::vector<SampleToGroupBox>& GetSampleToGroupBoxes() const { return sampleToGroups_; }
    std::vector<SampleToGroupBox>& GetSampleToGroupBoxes() { return sampleToGroups_; }
    const std::vector<SampleGroupDescriptionBox>& GetSampleGroupDescriptionBoxes() const
    {
        return sampleGroupDescriptions_;
    }
    std::vector<SampleGroupDescriptionBox>& GetSampleGroupDescriptionBoxes() { return sampleGroupDescriptions_; }

    // Each setter copies the given box into its member and replaces what was held there.
    void SetSampleDescriptionBox(const SampleDescriptionBox& box) { sampleDescription_ = box; }
    void SetTimeToSampleBox(const TimeToSampleBox& box) { timeToSample_ = box; }
    void SetSampleToChunkBox(const SampleToChunkBox& box) { sampleToChunk_ = box; }
    // SetSampleSizeBox and SetCompactSampleSizeBox both assign to the single sampleSizes_ holder,
    // which by its ExactlyOne type holds one form at a time; the two chunk offset setters share
    // chunkOffsets_ in the same way.
    void SetSampleSizeBox(const SampleSizeBox& box) { sampleSizes_ = box; }
    void SetCompactSampleSizeBox(const CompactSampleSizeBox& box) { sampleSizes_ = box; }
    void SetChunkOffsetBox(const ChunkOffsetBox& box) { chunkOffsets_ = box; }
    void SetChunkLargeOffsetBox(const ChunkLargeOffsetBox& box) { chunkOffsets_ = box; }
    void SetDegradationPriorityBox(const DegradationPriorityBox& box) { degradationPriorities_ = box; }
    void SetCompositionOffsetBox(const CompositionOffsetBox& box) { compositionOffsets_ = box; }
    void SetCompositionToDecodeBox(const CompositionToDecodeBox& box) { compositionToDecode_ = box; }
    void SetSyncSampleBox(const SyncSampleBox& box) { syncSamples_ = box; }
    void SetShadowSyncSampleBox(const ShadowSyncSampleBox& box) { shadowSyncSamples_ = box; }
    void SetSampleDependencyTypeBox(const SampleDependencyTypeBox& box) { sampleDependencyTypes_ = box; }
    void SetPaddingBitsBox(const PaddingBitsBox& box) { paddingBits_ = box; }
    // The vector setters replace the whole list rather than appending to it.
    void SetSubSampleInformationBoxes(const std::vector<SubSampleInformationBox>& boxes) { subSamples_ = boxes; }
    void SetSampleAuxiliaryInformationSizesBoxes(const std::vector<SampleAuxiliaryInformationSizesBox>& boxes)
    {
        auxiliarySizes_ = boxes;
    }
    void SetSampleAuxiliaryInformationOffsetsBoxes(const std::vector<SampleAuxiliaryInformationOffsetsBox>& boxes)
    {
        auxiliaryOffsets_ = boxes;
    }
    void SetSampleToGroupBoxes(const std::vector<SampleToGroupBox>& boxes) { sampleToGroups_ = boxes; }
    void SetSampleGroupDescriptionBoxes(const std::vector<SampleGroupDescriptionBox>& boxes)
    {
        sampleGroupDescriptions_ = boxes;
    }

private:
    // The order of the calls below is the order in which every visitor meets the children. v.Child
    // is handed plain boxes, ZeroOrOne holders and vectors alike.
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        // The three required children with only one form are visited first, the same way on every
        // pass.
        v.Child("sample description", self.sampleDescription_);
        v.Child("time to sample", self.timeToSample_);
        v.Child("sample to chunk", self.sampleToChunk_);
        // The two alternative holders are read by the fallback, which also
        // keeps the children of unknown types.
        if constexpr (V::kReading) {
            // The lambda captures self by reference and forwards each child that no v.Child call
            // matched, with its already-parsed header, to ReadOtherChild.
            v.OnOtherChild([&self](InputStream& window, const BoxHeader& header) { self.ReadOtherChild(window, header); });
        } else {
            // No fallback is registered outside reading, so both two-form holders are visited
            // explicitly here, between sample to chunk and the optional children.
            AlternativeChild(v, "sample sizes", self.sampleSizes_);
            AlternativeChild(v, "chunk offsets", self.chunkOffsets_);
        }
        // Optional and repeatable children follow in one fixed order, whatever order they came in.
        v.Child("degradation priorities", self.degradationPriorities_);
        v.Child("composition offsets", self.compositionOffsets_);
        v.Child("composition to decode", self.compositionToDecode_);
        v.Child("sync samples", self.syncSamples_);
        v.Child("shadow sync samples", self.shadowSyncSamples_);
        v.Child("sample dependency types", self.sampleDependencyTypes_);
        v.Child("padding bits", self.paddingBits_);
        v.Child("sub-sample information", self.subSamples_);
        v.Child("auxiliary information sizes", self.auxiliarySizes_);
        v.Child("auxiliary information offsets", self.auxiliaryOffsets_);
        v.Child("sample to group", self.sampleToGroups_);
        v.Child("sample group descriptions", self.sampleGroupDescriptions_);
    }

    // This visits A when Holds<A>() is true and B otherwise. Because the holder is taken as const,
    // it serves only the passes that do not store into it, which is why reading takes the
    // ReadOtherChild path instead.
    template <class V, class A, class B>
    static void AlternativeChild(V& v, const char* label, const ExactlyOne<A, B>& holder)
    {
        if (holder.template Holds<A>()) {
            v.Child(label, holder.template Get<A>());
        } else {
            v.Child(label, holder.template Get<B>());
        }
    }

    // This is called once for each child the reading visitor did not match. It receives the header
    // already parsed and the stream positioned for that child.
    void ReadOtherChild(InputStream& window, const BoxHeader& header);

    // The required children are held by value, so they exist from construction, with no separate
    // "present" state.
    SampleDescriptionBox sampleDescription_;
    TimeToSampleBox timeToSample_;
    SampleToChunkBox sampleToChunk_;
    SampleSizes sampleSizes_;
    ChunkOffsets chunkOffsets_;
    // These stay empty until a child of their type is read or set.
    ZeroOrOne<DegradationPriorityBox> degradationPriorities_;
    ZeroOrOne<CompositionOffsetBox> compositionOffsets_;
    ZeroOrOne<CompositionToDecodeBox> compositionToDecode_;
    ZeroOrOne<SyncSampleBox> syncSamples_;
    ZeroOrOne<ShadowSyncSampleBox> shadowSyncSamples_;
    ZeroOrOne<SampleDependencyTypeBox> sampleDependencyTypes_;
    ZeroOrOne<PaddingBitsBox> paddingBits_;
    // These vectors may hold any number of children, none included.
    std::vector<SubSampleInformationBox> subSamples_;
    std::vector<SampleAuxiliaryInformationSizesBox> auxiliarySizes_;
    std::vector<SampleAuxiliaryInformationOffsetsBox> auxiliaryOffsets_;
    std::vector<SampleToGroupBox> sampleToGroups_;
    std::vector<SampleGroupDescriptionBox> sampleGroupDescriptions_;
};

} // namespace cmaf::box::isobmff
