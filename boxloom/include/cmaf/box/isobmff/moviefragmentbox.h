/*
 * Groups a fragment's header, its track fragments and its protection system headers, and lists
 * them to a visitor in that order. The header is a plain member; the track fragments sit in a
 * FirstOfMany whose front the single-fragment accessors use; the pssh boxes sit in a vector that
 * the adder only grows. Setters copy their argument in; non-const getters allow edits in place.
 */
#pragma once

#include <cmaf/box/cenc/protectionsystemspecificheaderbox.h>
#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/box/isobmff/moviefragmentheaderbox.h>
#include <cmaf/box/isobmff/trackfragmentbox.h>

#include <vector>

namespace cmaf::box::isobmff {

// 'moof': a movie fragment of one track. The header is held once (the last
// one read wins); track fragments and protection system headers in file
// order, since where a track fragment's data lies may depend on those
// before it.
class BOXLOOM_API MovieFragmentBox : public Box {
public:
    static constexpr BoxType kType = BoxType::moof;

    MovieFragmentBox();
    explicit MovieFragmentBox(uint32_t size);
    MovieFragmentBox(const MovieFragmentBox&) = default;
    MovieFragmentBox(MovieFragmentBox&&) noexcept = default;
    MovieFragmentBox& operator=(const MovieFragmentBox&) = default;
    MovieFragmentBox& operator=(MovieFragmentBox&&) = default;

    InputStream& Read(InputStream& stream) override;
    ~MovieFragmentBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    const MovieFragmentHeaderBox& GetMovieFragmentHeaderBox() const { return movieFragmentHeader_; }
    MovieFragmentHeaderBox& GetMovieFragmentHeaderBox() { return movieFragmentHeader_; }
    // The first track fragment.
    const TrackFragmentBox& GetTrackFragmentBox() const { return trackFragments_.front(); }
    // Reads front(), so at least one track fragment must be held.
    TrackFragmentBox& GetTrackFragmentBox() { return trackFragments_.front(); }
    // All track fragments, for callers that must handle a fragment carrying several.
    const std::vector<TrackFragmentBox>& GetTrackFragmentBoxes() const { return trackFragments_; }
    const std::vector<cenc::ProtectionSystemSpecificHeaderBox>& GetProtectionSystemSpecificHeaderBoxes() const
    {
        return protectionSystemHeaders_;
    }
    std::vector<cenc::ProtectionSystemSpecificHeaderBox>& GetProtectionSystemSpecificHeaderBoxes()
    {
        return protectionSystemHeaders_;
    }

    void SetMovieFragmentHeaderBox(const MovieFragmentHeaderBox& box) { movieFragmentHeader_ = box; }
    // Hands the copy to FirstOfMany::Assign, unlike the pssh adder, which appends.
    void SetTrackFragmentBox(const TrackFragmentBox& box) { trackFragments_.Assign(box); }
    // Appends copies; the boxes already held stay.
    void AddProtectionSystemSpecificHeaderBoxes(const std::vector<cenc::ProtectionSystemSpecificHeaderBox>& boxes)
    {
        // Inserting at end() keeps the order the boxes came in; no box is compared, so a duplicate
        // is held twice.
        protectionSystemHeaders_.insert(protectionSystemHeaders_.end(), boxes.begin(), boxes.end());
    }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        v.Child("movie fragment header", self.movieFragmentHeader_);
        v.Child("track fragment", self.trackFragments_);
        v.Child("protection system headers", self.protectionSystemHeaders_);
    }

    MovieFragmentHeaderBox movieFragmentHeader_;
    FirstOfMany<TrackFragmentBox> trackFragments_;
    // The adder never removes; this shrinks only through edits made via the non-const getter.
    std::vector<cenc::ProtectionSystemSpecificHeaderBox> protectionSystemHeaders_;
};

} // namespace cmaf::box::isobmff
