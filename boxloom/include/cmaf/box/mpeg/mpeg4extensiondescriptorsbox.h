/*
 * Declares the 'm4ds' box, which keeps its descriptors as one opaque byte vector instead of
 * parsing them. Fields names that vector as the only field and reads it to the end of the box, so
 * every content byte after the header belongs to it. An empty vector stands for a box with no
 * descriptors.
 */
#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/export.h>

#include <cstdint>
#include <vector>

namespace cmaf::box::mpeg {

using isobmff::BoxType;
using isobmff::InputStream;
using isobmff::Logger;
using isobmff::OutputStream;

// 'm4ds': descriptors held as raw bytes.
class BOXLOOM_API MPEG4ExtensionDescriptorsBox : public isobmff::Box {
public:
    static constexpr BoxType kType = BoxType::m4ds;

    MPEG4ExtensionDescriptorsBox();
    explicit MPEG4ExtensionDescriptorsBox(uint32_t size);
    MPEG4ExtensionDescriptorsBox(const MPEG4ExtensionDescriptorsBox&) = default;
    MPEG4ExtensionDescriptorsBox(MPEG4ExtensionDescriptorsBox&&) noexcept = default;
    MPEG4ExtensionDescriptorsBox& operator=(const MPEG4ExtensionDescriptorsBox&) = default;
    MPEG4ExtensionDescriptorsBox& operator=(MPEG4ExtensionDescriptorsBox&&) = default;

    InputStream& Read(InputStream& stream) override;
    ~MPEG4ExtensionDescriptorsBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    const std::vector<uint8_t>& GetDescriptors() const { return descriptors_; }
    std::vector<uint8_t>& GetDescriptors() { return descriptors_; }
    // Copies size bytes starting at data, replacing the old contents. data must point to at least
    // size bytes; a size of 0 leaves the vector empty.
    void SetDescriptors(const uint8_t* data, uint64_t size) { descriptors_.assign(data, data + size); }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        // ToEnd takes whatever the box has left, so the length of the vector comes from the box
        // size and not from any count in the data.
        v.Bytes("descriptors", self.descriptors_, fields::ToEnd);
    }

    std::vector<uint8_t> descriptors_;
};

} // namespace cmaf::box::mpeg
