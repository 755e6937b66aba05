/*
 * Models the video media header box: a graphics mode followed by an opcolor of three components,
 * all held as Fixed8_8 values. The private Fields template names each field in file order for a
 * visitor v. OpColor has its own Fields, so the colour is visited as red, green, blue inside the
 * outer list. Read, Write, GetContentSize and Print are declared here as overrides of
 * MediaHeader's.
 */
#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/mediaheader.h>
#include <cmaf/common/templateval.h>

#include <cstdint>

namespace cmaf::box::isobmff {

class BOXLOOM_API VideoMediaHeaderBox : public MediaHeader {
public:
    static constexpr BoxType kType = BoxType::vmhd;

    // Red, green and blue, in file order.
    struct OpColor {
        common::Fixed8_8 red{0.0f};
        common::Fixed8_8 green{0.0f};
        common::Fixed8_8 blue{0.0f};

        template <class Self, class V>
        static void Fields(Self& self, V& v)
        {
            v("red", self.red);
            v("green", self.green);
            v("blue", self.blue);
        }
    };

    // Version 0, flags 1.
    VideoMediaHeaderBox();
    // Flags 0 until read.
    explicit VideoMediaHeaderBox(uint32_t size);
    VideoMediaHeaderBox(const VideoMediaHeaderBox&) = default;
    VideoMediaHeaderBox(VideoMediaHeaderBox&&) noexcept = default;
    VideoMediaHeaderBox& operator=(const VideoMediaHeaderBox&) = default;
    VideoMediaHeaderBox& operator=(VideoMediaHeaderBox&&) = default;

    InputStream& Read(InputStream& stream) override;
    ~VideoMediaHeaderBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    common::Fixed8_8 GetGraphicsMode() const { return graphicsMode_; }
    // Returns the colour by value; since no reference is handed out, a change goes through
    // SetOpColor.
    OpColor GetOpColor() const { return opColor_; }
    void SetGraphicsMode(const common::Fixed8_8& graphicsMode) { graphicsMode_ = graphicsMode; }
    void SetOpColor(const OpColor& opColor) { opColor_ = opColor; }

private:
    // Graphics mode must be visited before opcolor, because this order is the order of the bytes
    // in the box.
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        v("graphics mode", self.graphicsMode_);
        v("opcolor", self.opColor_);
    }

    common::Fixed8_8 graphicsMode_{0.0f};
    OpColor opColor_;
};

} // namespace cmaf::box::isobmff
