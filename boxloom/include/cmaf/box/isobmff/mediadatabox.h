#pragma once

#include <cmaf/box/bytebuffer.h>
#include <cmaf/box/isobmff/box.h>

#include <cstdint>
#include <span>
#include <vector>

namespace cmaf::box::isobmff {

// The sample bytes of a chunk. Muxing points it at bytes it does not own
// (written from there, never copied); demuxing reads the bytes into it.
class BOXLOOM_API MediaDataBox : public Box {
public:
    static constexpr BoxType kType = BoxType::mdat;

    MediaDataBox();
    explicit MediaDataBox(uint32_t size);
    // The external bytes stay shared with the source.
    MediaDataBox(const MediaDataBox& other) = default;
    // Takes the external view over; the source's becomes empty.
    MediaDataBox(MediaDataBox&& other) noexcept;
    // Assignment carries only the owned bytes: the header and the external
    // view of the target stay as they were.
    MediaDataBox& operator=(const MediaDataBox& other);
    MediaDataBox& operator=(MediaDataBox&& other);

    InputStream& Read(InputStream& stream) override;
    ~MediaDataBox() override;
    // The external bytes when there are any, else the owned ones.
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    // The caller keeps the bytes alive and unchanged until the box is written.
    void SetData(const uint8_t* data, uint64_t size);
    std::span<const uint8_t> GetData() const { return ownedData_; }
    std::span<uint8_t> GetData() { return ownedData_; }
    std::span<const uint8_t> GetExternalData() const;
    // Takes the other box's storage, emptied, for the next read to fill:
    // reading chunk after chunk then reuses one buffer and its pages.
    void ReuseStorageOf(MediaDataBox& other);
    // Before a read of a payload of this many bytes: the storage taken up
    // serves it when it holds it and is no more than twice its size, and
    // the read budget has room for it, to which it is then charged. Other
    // storage is let go, and the payload grows as its bytes arrive.
    void KeepStorageFor(uint64_t bytes);

private:
    ByteBuffer ownedData_;
    const uint8_t* externalData_ = nullptr;
    uint64_t externalSize_ = 0;
};

} // namespace cmaf::box::isobmff
