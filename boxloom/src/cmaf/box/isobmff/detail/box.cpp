/*
 * Implements the common header that every box carries: a four-character type, a size, an optional
 * 64-bit size and a 16-byte user type for uuid boxes, plus any unknown children kept for
 * round-tripping. Read consumes only the header parts after the compact size and type. Derived
 * classes read their own payload afterwards. On output, GetSize recomputes the total from the
 * header and the derived GetContentSize, so the size that was read matters only for choosing the
 * large form. FullBox adds a version byte and 24-bit flags and counts them as part of the header.
 */
#include <cmaf/box/isobmff/box.h>
#include <cmaf/box/isobmff/unknownbox.h>
#include <cmaf/box/readbudget.h>

#include <algorithm>
#include <cstring>

namespace cmaf::box::isobmff {

namespace {

// Largest value the 32-bit size field can hold; any larger size needs the 64-bit large-size field.
constexpr uint64_t kMaxCompactSize = 0xFFFFFFFF;
// Four bytes of size plus four bytes of type.
constexpr uint64_t kCompactHeader = 8;
constexpr uint64_t kLargeSizeField = 8;
constexpr uint64_t kUserTypeSize = 16;

} // namespace

using qv::common::util::Hex;
using qv::common::util::NewLine;

Box::Box(BoxType type) : type_(type), size_(0) {}

Box::Box(BoxType type, uint32_t size) : type_(type), size_(size) {}

// The user type is carried only by uuid boxes; any other type gets a zeroed one, so stale bytes
// never pass between boxes.
Box::Box(const Box& other)
    : type_(other.type_),
      userType_(other.type_ == BoxType::uuid ? other.userType_ : UserType{}),
      size_(other.size_),
      largeSizeRead_(other.largeSizeRead_),
      unknownBoxes_(other.unknownBoxes_)
{
}

Box::Box(Box&& other) noexcept
    : type_(other.type_),
      userType_(other.type_ == BoxType::uuid ? other.userType_ : UserType{}),
      size_(other.size_),
      largeSizeRead_(other.largeSizeRead_),
      unknownBoxes_(std::move(other.unknownBoxes_))
{
    // Leaves the source like a fresh box of the same type, with no size and no large size read.
    other.size_ = 0;
    other.largeSizeRead_ = false;
    other.userType_ = {};
}

Box& Box::operator=(const Box& other)
{
    // The type is fixed for the life of a box, so assignment only accepts a source of the same
    // type.
    if (type_ != other.type_) {
        QV_THROW(-1, "Box assignment cannot change box's type");
    }
    userType_ = type_ == BoxType::uuid ? other.userType_ : UserType{};
    size_ = other.size_;
    largeSizeRead_ = other.largeSizeRead_;
    unknownBoxes_ = other.unknownBoxes_;
    return *this;
}

Box& Box::operator=(Box&& other)
{
    if (type_ != other.type_) {
        QV_THROW(-1, "Box assignment cannot change box's type");
    }
    if (this == &other) {
        return *this;
    }
    userType_ = type_ == BoxType::uuid ? other.userType_ : UserType{};
    size_ = other.size_;
    largeSizeRead_ = other.largeSizeRead_;
    // The target carries exactly the source's children, none when it has none.
    unknownBoxes_ = std::move(other.unknownBoxes_);
    // Clearing after the move leaves the source with no children for certain, whatever the
    // moved-from vector still holds.
    other.unknownBoxes_.clear();
    other.userType_ = {};
    other.size_ = 0;
    other.largeSizeRead_ = false;
    return *this;
}

Box::~Box() = default;

InputStream& Box::Read(InputStream& stream)
{
    // A compact size of 1 means the real size follows as 64 bits. The flag stops a second Read
    // from consuming it again, for example after AdoptLargeSize has already recorded it.
    if (size_ == 1 && !largeSizeRead_) {
        stream >> size_;
        largeSizeRead_ = true;
    }
    if (type_ == BoxType::uuid) {
        // The user type follows any large size, the same order Write emits.
        qv::common::io::ReadExactly(stream, userType_.data(), userType_.size());
    }
    return stream;
}

bool Box::IsLargeForm() const
{
    // The box is large once a 64-bit size was read, or when the stored size cannot fit in 32 bits.
    return largeSizeRead_ || size_ > kMaxCompactSize;
}

uint64_t Box::GetHeaderSize() const
{
    // Example: a uuid box read with a large size has a header of 8 + 8 + 16 = 32 bytes.
    return kCompactHeader + (IsLargeForm() ? kLargeSizeField : 0) + (type_ == BoxType::uuid ? kUserTypeSize : 0);
}

uint64_t Box::GetPayloadSize() const
{
    const uint64_t header = GetHeaderSize();
    // Clamped so that a declared size smaller than the header, such as the 0 of a box built for
    // writing, gives an empty payload rather than an unsigned wrap.
    return size_ > header ? size_ - header : 0;
}

uint64_t Box::GetSize() const
{
    // GetContentSize comes from the derived class, so the result follows the current content, not
    // the size that was read.
    const uint64_t total = GetHeaderSize() + GetContentSize();
    // Crossing the 32-bit limit adds the 8-byte large-size field on top. Example: a total of
    // 0x100000000 in compact form is reported as 0x100000008.
    return total > kMaxCompactSize && !IsLargeForm() ? total + kLargeSizeField : total;
}

OutputStream& Box::Write(OutputStream& stream) const
{
    const uint64_t total = GetSize();
    // Large form writes 1 in the compact field, then the type, then the 64-bit total, which is the
    // layout Read expects.
    if (IsLargeForm() || total > kMaxCompactSize) {
        stream << uint32_t{1} << type_ << total;
    } else {
        stream << static_cast<uint32_t>(total) << type_;
    }
    if (type_ == BoxType::uuid) {
        stream.WriteBytes(userType_.data(), userType_.size());
    }
    return stream;
}

Logger& Box::Print(Logger& logger) const
{
    logger << "type: " << qv::common::io::FourccToString(static_cast<uint32_t>(type_)) << NewLine;
    if (type_ == BoxType::uuid) {
        logger << "user type:";
        for (const uint8_t byte : userType_) {
            logger << " " << Hex << byte;
        }
        logger << NewLine;
    }
    const uint64_t total = GetSize();
    const bool large = IsLargeForm() || total > kMaxCompactSize;
    // Mirrors Write: in large form the size line shows 1 and the real total is logged on its own
    // line.
    logger << "size: " << (large ? uint32_t{1} : static_cast<uint32_t>(total)) << NewLine;
    if (large) {
        logger << "large size: " << total << NewLine;
    }
    return logger;
}

void Box::SetUserType(const uint8_t* userType)
{
    // Copies exactly the length of the user type, so the pointer must supply at least that many
    // bytes.
    std::memcpy(userType_.data(), userType, userType_.size());
}

void Box::AddUnknownBox(std::shared_ptr<UnknownBox> box)
{
    ReadBudget::Append(unknownBoxes_, std::move(box));
}

void Box::AdoptLargeSize(uint64_t largeSize)
{
    // Records a 64-bit size that the caller has already consumed, so Read will not read it again.
    size_ = largeSize;
    largeSizeRead_ = true;
}

// A box built for writing starts with size 0; its size on output comes from GetSize.
FullBox::FullBox(BoxType type, uint8_t version, uint32_t flags) : Box(type), version_(version), flags_(flags) {}

FullBox::FullBox(BoxType type, uint32_t size) : Box(type, size) {}

// Reading other's version and flags after the base move is fine, because Box's move only touches
// Box's own members.
FullBox::FullBox(FullBox&& other) noexcept : Box(std::move(other)), version_(other.version_), flags_(other.flags_)
{
    other.version_ = 0;
    other.flags_ = 0;
}

FullBox& FullBox::operator=(FullBox&& other)
{
    Box::operator=(std::move(other));
    version_ = std::exchange(other.version_, uint8_t{0});
    flags_ = std::exchange(other.flags_, 0u);
    return *this;
}

FullBox::~FullBox() = default;

InputStream& FullBox::Read(InputStream& stream)
{
    Box::Read(stream);
    stream >> version_;
    // The flags take the 24 bits that follow the version byte.
    stream >> qv::common::io::Bits<24> >> flags_;
    return stream;
}

uint64_t FullBox::GetHeaderSize() const
{
    // The version byte and the 24-bit flags add four header bytes, so GetPayloadSize leaves them
    // out.
    return Box::GetHeaderSize() + 4;
}

OutputStream& FullBox::Write(OutputStream& stream) const
{
    Box::Write(stream);
    return stream << version_ << qv::common::io::Bits<24> << flags_;
}

Logger& FullBox::Print(Logger& logger) const
{
    Box::Print(logger);
    logger << "version: " << Hex << version_ << NewLine;
    return logger << "flags: " << Hex << flags_ << NewLine;
}

} // namespace cmaf::box::isobmff
