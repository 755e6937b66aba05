/*
 * Models 'mvex' as a required track extends box plus an optional movie extends header, both copied
 * in by the setters and handed to a visitor as children. Only one 'trex' is held, matching the
 * single track of the header.
 */
#pragma once

#include <cmaf/box/boxfactory.h>
#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/box/isobmff/movieextendsheaderbox.h>
#include <cmaf/box/isobmff/trackextendsbox.h>
#include <cmaf/export.h>

namespace cmaf::box::isobmff {

// 'mvex': announces that the track goes on in movie fragments. It holds the
// defaults of the one track and, optionally, the total fragmented duration.
class BOXLOOM_API MovieExtendsBox : public Box {
public:
    static constexpr BoxType kType = BoxType::mvex;

    MovieExtendsBox();
    explicit MovieExtendsBox(uint32_t size);
    MovieExtendsBox(const MovieExtendsBox&) = default;
    MovieExtendsBox(MovieExtendsBox&&) noexcept = default;
    MovieExtendsBox& operator=(const MovieExtendsBox&) = default;
    MovieExtendsBox& operator=(MovieExtendsBox&&) = default;

    InputStream& Read(InputStream& stream) override;
    ~MovieExtendsBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    TrackExtendsBox& GetTrackExtendsBox() { return trackExtends_; }
    const TrackExtendsBox& GetTrackExtendsBox() const { return trackExtends_; }
    ZeroOrOne<MovieExtendsHeaderBox>& GetMovieExtendsHeaderBox() { return movieExtendsHeader_; }
    const ZeroOrOne<MovieExtendsHeaderBox>& GetMovieExtendsHeaderBox() const { return movieExtendsHeader_; }
    void SetTrackExtendsBox(const TrackExtendsBox& box) { trackExtends_ = box; }
    void SetMovieExtendsHeaderBox(const MovieExtendsHeaderBox& box) { movieExtendsHeader_ = box; }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        // The header comes before the track extends box, although the members are declared the
        // other way round; the order of this list, not the member order, is what the visitor sees.
        v.Child("movie extends header", self.movieExtendsHeader_);
        v.Child("track extends", self.trackExtends_);
    }

    TrackExtendsBox trackExtends_;
    // Optional, so a fragmented track whose total duration is not known needs no 'mehd'.
    ZeroOrOne<MovieExtendsHeaderBox> movieExtendsHeader_;
};

} // namespace cmaf::box::isobmff
