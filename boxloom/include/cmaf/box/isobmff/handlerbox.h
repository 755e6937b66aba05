/*
 * Stores a handler type and a UTF-8 name in a full box. The payload places the type among fixed
 * zero words: a pre-defined word, the type, three reserved words, then the name.
 */
#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/box/isobmff/utfstring.h>
#include <cmaf/common/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace cmaf::box::isobmff {

using common::Types::HandlerType;

// Names the media type of a track or a meta box and carries a readable name.
class BOXLOOM_API HandlerBox : public FullBox {
public:
    static constexpr BoxType kType = BoxType::hdlr;

    HandlerBox();
    explicit HandlerBox(uint32_t size);
    HandlerBox(const HandlerBox&) = default;
    HandlerBox(HandlerBox&&) noexcept = default;
    HandlerBox& operator=(const HandlerBox&) = default;
    HandlerBox& operator=(HandlerBox&&) = default;

    InputStream& Read(InputStream& stream) override;
    ~HandlerBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    HandlerType GetHandlerType() const { return handlerType_; }
    HandlerType& GetHandlerType() { return handlerType_; }
    std::string GetName() const { return name_.GetString(); }
    // Also clears the name: set the type first, then the name.
    void SetHandlerType(HandlerType handlerType);
    void SetName(std::string_view name) { name_ = name; }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        // Reserved<uint32_t>(0) is a fixed 32-bit zero with no member behind it, so the type sits
        // at payload offset 4 and the name at offset 4+4+12 = 20.
        v("pre defined", fields::Reserved<uint32_t>(0));
        v("handler type", self.handlerType_);
        v("reserved", fields::Reserved<uint32_t>(0));
        v("reserved", fields::Reserved<uint32_t>(0));
        v("reserved", fields::Reserved<uint32_t>(0));
        v("name", self.name_);
    }

    // HandlerType::none until it is set or read.
    HandlerType handlerType_ = HandlerType::none;
    Utf8String name_;
};

} // namespace cmaf::box::isobmff
