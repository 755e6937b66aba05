/*
 * A full box that carries one MPEG-4 elementary stream descriptor, held by value. The descriptor
 * is reached through the getters or replaced whole by SetESDescriptor. No Fields list is declared;
 * the payload is the mpeg::ESDescriptor.
 */
#pragma once

#include <cmaf/box/isobmff/box.h>
#include <cmaf/box/mpeg/esdescriptor.h>
#include <cmaf/export.h>

#include <cstdint>

namespace cmaf::box::isobmff {

// 'esds': the elementary stream descriptor of an MPEG-4 audio entry.
class BOXLOOM_API ESDBox : public FullBox {
public:
    static constexpr BoxType kType = BoxType::esds;

    ESDBox();
    explicit ESDBox(uint32_t size);
    ESDBox(const ESDBox&) = default;
    ESDBox(ESDBox&&) noexcept = default;
    ESDBox& operator=(const ESDBox&) = default;
    ESDBox& operator=(ESDBox&&) = default;

    InputStream& Read(InputStream& stream) override;
    ~ESDBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    // Prints the descriptor only.
    Logger& Print(Logger& logger) const override;

    const mpeg::ESDescriptor& GetESDescriptor() const { return esDescriptor_; }
    mpeg::ESDescriptor& GetESDescriptor() { return esDescriptor_; }
    void SetESDescriptor(const mpeg::ESDescriptor& descriptor) { esDescriptor_ = descriptor; }

private:
    // The one member of the payload; a new box holds a default-constructed descriptor.
    mpeg::ESDescriptor esDescriptor_;
};

} // namespace cmaf::box::isobmff
