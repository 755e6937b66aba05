#pragma once

#include <cmaf/box/boundedstream.h>
#include <cmaf/export.h>
#include <qv/common/io/bitstream.h>
#include <qv/common/io/readwrite.h>
#include <qv/common/util/logger.h>
#include <qv/common/util/printable.h>

#include <cstdint>

namespace cmaf::box::mpeg {

using qv::common::io::InputStream;
using qv::common::io::OutputStream;
using qv::common::util::Logger;

enum class DescriptorTag : uint8_t {
    ESDescriptor = 3,
    DecoderConfigDescriptor = 4,
    DecoderSpecificInfo = 5,
    SLConfigDescriptor = 6,
};

enum class ObjectTypeIndication : uint8_t {
    Audio = 0x40,
};

enum class AudioObjectType : uint32_t {};
enum class ChannelConfiguration : uint32_t {};

// An MPEG-4 descriptor: a tag, a content size in groups of seven bits and the
// content. The writer always uses four size bytes, so a descriptor takes its
// content size plus 5 bytes. The reader reads the content through a window of
// the size it declares, so content it does not know is skipped and a size
// that runs past the enclosing data is rejected.
class BOXLOOM_API BaseDescriptor : public qv::common::io::Readable<BaseDescriptor>,
                                   public qv::common::io::Writable<BaseDescriptor>,
                                   public qv::common::util::Printable<BaseDescriptor> {
public:
    explicit BaseDescriptor(DescriptorTag tag);
    BaseDescriptor(const BaseDescriptor&) = default;
    BaseDescriptor(BaseDescriptor&& other) noexcept;
    BaseDescriptor& operator=(const BaseDescriptor&) = default;
    BaseDescriptor& operator=(BaseDescriptor&& other) noexcept;

    InputStream& Read(InputStream& stream) override;
    virtual ~BaseDescriptor();
    virtual uint32_t GetContentSize() const = 0;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    DescriptorTag GetTag() const { return tag_; }
    DescriptorTag& GetTag() { return tag_; }
    uint64_t GetSize() const { return uint64_t{GetContentSize()} + kHeaderSize; }

    static constexpr uint64_t kHeaderSize = 5;

protected:
    // The content, after the header; the window ends where the content does.
    virtual void ReadContent(BoundedInputStream& window);
    virtual void WriteContent(OutputStream& stream) const;

private:
    DescriptorTag tag_;
};

// Reads a descriptor header (tag and size) and returns the content size.
BOXLOOM_API uint32_t ReadDescriptorHeader(InputStream& stream, uint8_t& tag);

// Writes a tag and a four-byte size.
BOXLOOM_API void WriteDescriptorHeader(OutputStream& stream, uint8_t tag, uint32_t size);

// Raised when a descriptor's size does not fit its data.
inline constexpr const char* kDescriptorSizeMessage = "Invalid descriptor size";

// A descriptor's fixed content must fit the size it declares.
BOXLOOM_API void RequireContent(const BoundedInputStream& window, uint64_t bytes);

} // namespace cmaf::box::mpeg
