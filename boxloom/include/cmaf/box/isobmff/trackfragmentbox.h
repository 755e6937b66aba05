/*
 * Declares 'traf' as a Box that gathers one track's fragment boxes. The header and decode time are
 * plain members, and the track runs sit in a FirstOfMany list. Vectors hold the sub-sample,
 * auxiliary-information and sample-group boxes, and ZeroOrOne slots hold user data, meta and
 * sample encryption. The private Fields template hands each of these to the visitor through
 * v.Child in one fixed order. Getters return references; setters copy a whole box or vector in,
 * except the run setter, which passes one box to the list's Assign.
 */
#pragma once

#include <cmaf/box/cenc/sampleencryptionbox.h>
#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/box/isobmff/metabox.h>
#include <cmaf/box/isobmff/sampleauxiliaryinformationoffsetsbox.h>
#include <cmaf/box/isobmff/sampleauxiliaryinformationsizesbox.h>
#include <cmaf/box/isobmff/samplegroupdescriptionbox.h>
#include <cmaf/box/isobmff/sampletogroupbox.h>
#include <cmaf/box/isobmff/subsampleinformationbox.h>
#include <cmaf/box/isobmff/trackfragmentbasemediadecodetimebox.h>
#include <cmaf/box/isobmff/trackfragmentheaderbox.h>
#include <cmaf/box/isobmff/trackrunbox.h>
#include <cmaf/box/isobmff/userdatabox.h>

#include <vector>

namespace cmaf::box::isobmff {

// 'traf': the samples of one track in a movie fragment. Header and decode
// time are held once (the last one read wins); the runs, the sample group
// and auxiliary information boxes in file order.
class BOXLOOM_API TrackFragmentBox : public Box {
public:
    static constexpr BoxType kType = BoxType::traf;

    TrackFragmentBox();
    explicit TrackFragmentBox(uint32_t size);
    TrackFragmentBox(const TrackFragmentBox&) = default;
    TrackFragmentBox(TrackFragmentBox&&) noexcept = default;
    TrackFragmentBox& operator=(const TrackFragmentBox&) = default;
    TrackFragmentBox& operator=(TrackFragmentBox&&) = default;

    InputStream& Read(InputStream& stream) override;
    ~TrackFragmentBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    // These return the members themselves. Header and decode time are not optional slots, so a
    // TrackFragmentBox holds one of each from construction on.
    const TrackFragmentHeaderBox& GetTrackFragmentHeaderBox() const { return trackFragmentHeader_; }
    TrackFragmentHeaderBox& GetTrackFragmentHeaderBox() { return trackFragmentHeader_; }
    // The first run.
    const TrackRunBox& GetTrackRunBox() const { return trackRuns_.front(); }
    // This is the only mutable access to a run; later runs are reachable only read-only, through
    // GetTrackRunBoxes.
    TrackRunBox& GetTrackRunBox() { return trackRuns_.front(); }
    const std::vector<TrackRunBox>& GetTrackRunBoxes() const { return trackRuns_; }
    const TrackFragmentBaseMediaDecodeTimeBox& GetTrackFragmentBaseMediaDecodeTimeBox() const { return decodeTime_; }
    TrackFragmentBaseMediaDecodeTimeBox& GetTrackFragmentBaseMediaDecodeTimeBox() { return decodeTime_; }
    const std::vector<SubSampleInformationBox>& GetSubSampleInformationBoxes() const { return subSamples_; }
    // The mutable vector getters let callers append, remove or edit boxes in place; the setters
    // below replace a whole vector.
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
    const ZeroOrOne<UserDataBox>& GetUserDataBox() const { return userData_; }
    ZeroOrOne<UserDataBox>& GetUserDataBox() { return userData_; }
    const ZeroOrOne<MetaBox>& GetMetaBox() const { return meta_; }
    ZeroOrOne<MetaBox>& GetMetaBox() { return meta_; }
    const ZeroOrOne<cenc::SampleEncryptionBox>& GetSampleEncryptionBox() const { return sampleEncryption_; }
    ZeroOrOne<cenc::SampleEncryptionBox>& GetSampleEncryptionBox() { return sampleEncryption_; }

    void SetTrackFragmentHeaderBox(const TrackFragmentHeaderBox& box) { trackFragmentHeader_ = box; }
    // No setter takes several runs; this one passes a single box to the list's Assign.
    void SetTrackRunBox(const TrackRunBox& box) { trackRuns_.Assign(box); }
    // A copied box keeps its version, and the tfdt Fields picks the 64-bit time only when that
    // version is 1.
    void SetTrackFragmentBaseMediaDecodeTimeBox(const TrackFragmentBaseMediaDecodeTimeBox& box) { decodeTime_ = box; }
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
    void SetUserDataBox(const UserDataBox& box) { userData_ = box; }
    void SetMetaBox(const MetaBox& box) { meta_ = box; }
    void SetSampleEncryptionBox(const cenc::SampleEncryptionBox& box) { sampleEncryption_ = box; }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        // Header comes first, then decode time, then the runs. The order of these lines, not the
        // member declarations below, sets the order in which the visitor meets the children.
        v.Child("track fragment header", self.trackFragmentHeader_);
        v.Child("decode time", self.decodeTime_);
        v.Child("track run", self.trackRuns_);
        // Each vector goes whole to Child, as the run list does; an empty vector holds no boxes of
        // that type.
        v.Child("sub-sample information", self.subSamples_);
        v.Child("auxiliary information sizes", self.auxiliarySizes_);
        v.Child("auxiliary information offsets", self.auxiliaryOffsets_);
        v.Child("sample to group", self.sampleToGroups_);
        v.Child("sample group descriptions", self.sampleGroupDescriptions_);
        v.Child("user data", self.userData_);
        v.Child("meta", self.meta_);
        v.Child("sample encryption", self.sampleEncryption_);
    }

    TrackFragmentHeaderBox trackFragmentHeader_;
    // The runs are declared after the header but visited after the decode time. Declaration order
    // governs only construction and destruction order.
    FirstOfMany<TrackRunBox> trackRuns_;
    TrackFragmentBaseMediaDecodeTimeBox decodeTime_;
    std::vector<SubSampleInformationBox> subSamples_;
    std::vector<SampleAuxiliaryInformationSizesBox> auxiliarySizes_;
    std::vector<SampleAuxiliaryInformationOffsetsBox> auxiliaryOffsets_;
    std::vector<SampleToGroupBox> sampleToGroups_;
    std::vector<SampleGroupDescriptionBox> sampleGroupDescriptions_;
    ZeroOrOne<UserDataBox> userData_;
    ZeroOrOne<MetaBox> meta_;
    ZeroOrOne<cenc::SampleEncryptionBox> sampleEncryption_;
};

} // namespace cmaf::box::isobmff
