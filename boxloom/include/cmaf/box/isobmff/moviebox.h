/*
 * Gathers the presentation-level boxes of a CMAF header and lists them as children to a visitor:
 * movie header, tracks, movie extends, optional user data and meta, then any protection system
 * headers. Tracks sit in a FirstOfMany, whose first entry the single-track accessors use while the
 * full list stays readable. The pssh boxes sit in a plain vector kept in order. Setters copy their
 * argument in; the non-const getters allow editing in place.
 */
#pragma once

#include <cmaf/box/boxfactory.h>
#include <cmaf/box/cenc/protectionsystemspecificheaderbox.h>
#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/box/isobmff/metabox.h>
#include <cmaf/box/isobmff/movieextendsbox.h>
#include <cmaf/box/isobmff/movieheaderbox.h>
#include <cmaf/box/isobmff/trackbox.h>
#include <cmaf/box/isobmff/userdatabox.h>
#include <cmaf/export.h>

#include <cstdint>
#include <vector>

namespace cmaf::box::isobmff {

// 'moov': the presentation metadata of a CMAF header, which carries exactly
// one track. Every 'trak' read from a file is kept, in file order, so that
// a file of several tracks can be told from one of one.
class BOXLOOM_API MovieBox : public Box {
public:
    static constexpr BoxType kType = BoxType::moov;

    using ProtectionSystemSpecificHeaderBoxes = std::vector<cenc::ProtectionSystemSpecificHeaderBox>;

    MovieBox();
    explicit MovieBox(uint32_t size);
    MovieBox(const MovieBox&) = default;
    MovieBox(MovieBox&& other) noexcept = default;
    MovieBox& operator=(const MovieBox&) = default;
    MovieBox& operator=(MovieBox&& other) = default;

    InputStream& Read(InputStream& stream) override;
    ~MovieBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    const MovieHeaderBox& GetMovieHeaderBox() const { return movieHeader_; }
    MovieHeaderBox& GetMovieHeaderBox() { return movieHeader_; }
    // The first track.
    const TrackBox& GetTrackBox() const { return tracks_.front(); }
    // Both overloads read front(), so the list must hold at least one track.
    TrackBox& GetTrackBox() { return tracks_.front(); }
    // Every track read, in file order; a size above one marks a file that is not a single-track
    // header.
    const std::vector<TrackBox>& GetTrackBoxes() const { return tracks_; }
    const MovieExtendsBox& GetMovieExtendsBox() const { return movieExtends_; }
    MovieExtendsBox& GetMovieExtendsBox() { return movieExtends_; }
    const ZeroOrOne<UserDataBox>& GetUserDataBox() const { return userData_; }
    ZeroOrOne<UserDataBox>& GetUserDataBox() { return userData_; }
    const ZeroOrOne<MetaBox>& GetMetaBox() const { return meta_; }
    ZeroOrOne<MetaBox>& GetMetaBox() { return meta_; }
    const ProtectionSystemSpecificHeaderBoxes& GetProtectionSystemSpecificHeaderBoxes() const { return pssh_; }
    ProtectionSystemSpecificHeaderBoxes& GetProtectionSystemSpecificHeaderBoxes() { return pssh_; }

    void SetMovieHeaderBox(const MovieHeaderBox& box) { movieHeader_ = box; }
    // Hands the copy to FirstOfMany::Assign rather than appending, unlike the pssh adder.
    void SetTrackBox(const TrackBox& box) { tracks_.Assign(box); }
    void SetMovieExtendsBox(const MovieExtendsBox& box) { movieExtends_ = box; }
    void SetUserDataBox(const UserDataBox& box) { userData_ = box; }
    void SetMetaBox(const MetaBox& box) { meta_ = box; }

    // Appends copies after the boxes already held.
    void AddProtectionSystemSpecificHeaderBoxes(const ProtectionSystemSpecificHeaderBoxes& boxes);

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        v.Child("movie header", self.movieHeader_);
        v.Child("track", self.tracks_);
        v.Child("movie extends", self.movieExtends_);
        v.Child("user data", self.userData_);
        v.Child("meta", self.meta_);
        // Listed last and as a whole vector, so each held 'pssh' box is visited, in vector order.
        v.Child("protection system specific headers", self.pssh_);
    }

    MovieHeaderBox movieHeader_;
    FirstOfMany<TrackBox> tracks_;
    MovieExtendsBox movieExtends_;
    ZeroOrOne<UserDataBox> userData_;
    ZeroOrOne<MetaBox> meta_;
    ProtectionSystemSpecificHeaderBoxes pssh_;
};

} // namespace cmaf::box::isobmff
