/*
 * Models a 'meta' full box as one handler box plus, optionally, one data information box, which
 * its field list hands to the visitor in that order. The ZeroOrOne holder lets a box without
 * 'dinf' be represented; the setters copy the given box in.
 */
#pragma once

#include <cmaf/box/boxfactory.h>
#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/box/isobmff/datainformationbox.h>
#include <cmaf/box/isobmff/handlerbox.h>

#include <cstdint>

namespace cmaf::box::isobmff {

// 'meta': a handler box and an optional data information box; every other
// child is kept but not written.
class BOXLOOM_API MetaBox : public FullBox {
public:
    static constexpr BoxType kType = BoxType::meta;

    MetaBox();
    explicit MetaBox(uint32_t size);
    MetaBox(const MetaBox&) = default;
    MetaBox(MetaBox&&) noexcept = default;
    MetaBox& operator=(const MetaBox&) = default;
    MetaBox& operator=(MetaBox&&) = default;

    InputStream& Read(InputStream& stream) override;
    ~MetaBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    // The children stand at the same level as the box.
    Logger& Print(Logger& logger) const override;

    const HandlerBox& GetHandlerBox() const { return handlerBox_; }
    HandlerBox& GetHandlerBox() { return handlerBox_; }
    // A box may have no 'dinf', so check this holder before reaching into it.
    const ZeroOrOne<DataInformationBox>& GetDataInformationBox() const { return dataInformationBox_; }
    ZeroOrOne<DataInformationBox>& GetDataInformationBox() { return dataInformationBox_; }
    void SetHandlerBox(const HandlerBox& box) { handlerBox_ = box; }
    void SetDataInformationBox(const DataInformationBox& box) { dataInformationBox_ = box; }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        // Handler first; it is a plain member, so every box of this class carries one.
        v.Child("handler", self.handlerBox_);
        v.Child("data information", self.dataInformationBox_);
    }

    HandlerBox handlerBox_;
    ZeroOrOne<DataInformationBox> dataInformationBox_;
};

} // namespace cmaf::box::isobmff
