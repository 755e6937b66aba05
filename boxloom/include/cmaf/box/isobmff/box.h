#pragma once

#include <cmaf/common/types.h>
#include <cmaf/export.h>
#include <qv/common/io/bitstream.h>
#include <qv/common/util/logger.h>
#include <qv/common/util/printable.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace cmaf::box::isobmff {

using common::Types::BoxType;
using qv::common::io::InputStream;
using qv::common::io::OutputStream;
using qv::common::util::Logger;

class UnknownBox;

// The base of every box: type, 'uuid' user type, the size declared in the
// file and the children of types its reader did not handle.
class BOXLOOM_API Box : public qv::common::io::Readable<Box>,
                        public qv::common::io::Writable<Box>,
                        public qv::common::util::Printable<Box> {
public:
    using UserType = std::array<uint8_t, 16>;
    using UnknownBoxes = std::vector<std::shared_ptr<UnknownBox>>;

    explicit Box(BoxType type);
    Box(BoxType type, uint32_t size);
    Box(const Box& other);
    Box(Box&& other) noexcept;
    Box& operator=(const Box& other);
    Box& operator=(Box&& other);

    // Reads the rest of the header: the 64-bit size and the user type.
    InputStream& Read(InputStream& stream) override;
    virtual ~Box();
    virtual uint64_t GetHeaderSize() const;
    virtual uint64_t GetContentSize() const = 0;
    virtual uint64_t GetPayloadSize() const;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    BoxType GetType() const { return type_; }
    const UserType& GetUserType() const { return userType_; }
    void SetUserType(const uint8_t* userType);
    const UnknownBoxes& GetUnknownBoxes() const { return unknownBoxes_; }
    UnknownBoxes& GetUnknownBoxes() { return unknownBoxes_; }
    void AddUnknownBox(std::shared_ptr<UnknownBox> box);

    // The size read from the header; 0 when built in memory or when the box
    // runs to the end of its stream.
    uint64_t GetDeclaredSize() const { return size_; }

    // Takes the 64-bit size that the header reader already consumed.
    void AdoptLargeSize(uint64_t largeSize);

    // The bytes Write writes.
    uint64_t GetSize() const;

protected:
    // Only a sample entry changes its type, when it takes its protected form.
    void SetType(BoxType type) { type_ = type; }

private:
    bool IsLargeForm() const;

    BoxType type_;
    UserType userType_{};
    uint64_t size_;
    bool largeSizeRead_ = false;
    UnknownBoxes unknownBoxes_;
};

// A box whose header carries a version and 24 bits of flags.
class BOXLOOM_API FullBox : public Box {
public:
    FullBox(BoxType type, uint8_t version, uint32_t flags);
    FullBox(BoxType type, uint32_t size);
    FullBox(const FullBox& other) = default;
    FullBox(FullBox&& other) noexcept;
    FullBox& operator=(const FullBox& other) = default;
    FullBox& operator=(FullBox&& other);

    InputStream& Read(InputStream& stream) override;
    ~FullBox() override;
    uint64_t GetHeaderSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    uint8_t GetVersion() const { return version_; }
    uint8_t& GetVersion() { return version_; }
    uint32_t GetFlags() const { return flags_; }
    uint32_t& GetFlags() { return flags_; }
    void SetVersion(uint8_t version) { version_ = version; }
    void SetFlags(uint32_t flags) { flags_ = flags; }

private:
    uint8_t version_ = 0;
    uint32_t flags_ = 0;
};

} // namespace cmaf::box::isobmff
