/*
 * Reads, writes and prints the MPEG-4 decoder configuration descriptor. It has a fixed part of 13
 * bytes (object type, stream type, upstream flag, a reserved bit, buffer size and two bit rates),
 * optionally followed by a nested decoder specific information descriptor. GetContentSize adds the
 * nested descriptor's size to the fixed part, so it must agree with what WriteContent emits. Both
 * move operations reset the source's object type and bit rates.
 */
#include <cmaf/box/mpeg/decoderconfigdescriptor.h>

#include <utility>

namespace cmaf::box::mpeg {

using qv::common::types::BBool;
using qv::common::util::Indent;
using qv::common::util::NewLine;
using qv::common::util::Unindent;

namespace {

constexpr uint32_t kFixedContentSize = 13;
// Object type left in a moved-from descriptor by both move operations.
constexpr auto kMovedFromObjectType = static_cast<ObjectTypeIndication>(0xFF);

} // namespace

DecoderConfigDescriptor::DecoderConfigDescriptor(uint32_t bufferSizeDB, uint32_t maxBitrate, uint32_t avgBitrate)
    : BaseDescriptor(DescriptorTag::DecoderConfigDescriptor),
      bufferSizeDB_(bufferSizeDB),
      maxBitrate_(maxBitrate),
      avgBitrate_(avgBitrate)
{
}

DecoderConfigDescriptor::DecoderConfigDescriptor(DecoderConfigDescriptor&& other) noexcept
    : BaseDescriptor(std::move(other)),
      objectTypeIndication_(std::exchange(other.objectTypeIndication_, kMovedFromObjectType)),
      streamType_(other.streamType_),
      upStream_(other.upStream_),
      bufferSizeDB_(other.bufferSizeDB_),
      maxBitrate_(std::exchange(other.maxBitrate_, 0u)),
      avgBitrate_(std::exchange(other.avgBitrate_, 0u)),
      decSpecificInfo_(std::move(other.decSpecificInfo_))
{
}

DecoderConfigDescriptor& DecoderConfigDescriptor::operator=(DecoderConfigDescriptor&& other) noexcept
{
    // Mirrors the move constructor field by field, resetting the same fields in the source.
    BaseDescriptor::operator=(std::move(other));
    objectTypeIndication_ = std::exchange(other.objectTypeIndication_, kMovedFromObjectType);
    streamType_ = other.streamType_;
    upStream_ = other.upStream_;
    bufferSizeDB_ = other.bufferSizeDB_;
    maxBitrate_ = std::exchange(other.maxBitrate_, 0u);
    avgBitrate_ = std::exchange(other.avgBitrate_, 0u);
    decSpecificInfo_ = std::move(other.decSpecificInfo_);
    return *this;
}

DecoderConfigDescriptor::~DecoderConfigDescriptor() = default;

uint32_t DecoderConfigDescriptor::GetContentSize() const
{
    // The nested descriptor's whole size, as GetSize reports it, is added to the 13 fixed bytes.
    return kFixedContentSize + static_cast<uint32_t>(decSpecificInfo_.GetSize());
}

// Descriptors after the decoder specific information (profile level
// indications) are skipped with the rest of the window.
void DecoderConfigDescriptor::ReadContent(BoundedInputStream& window)
{
    // Checks the window against the 13 fixed bytes before any field is read.
    RequireContent(window, kFixedContentSize);
    BBool reserved;
    // The reserved bit is read into a local and dropped.
    window >> objectTypeIndication_ >> streamType_ >> upStream_ >> reserved;
    window >> bufferSizeDB_ >> maxBitrate_ >> avgBitrate_;
    // A descriptor that ends after the fixed part leaves decSpecificInfo_ as it was.
    if (!window.IsEnd()) {
        window >> decSpecificInfo_;
    }
}

void DecoderConfigDescriptor::WriteContent(OutputStream& stream) const
{
    // The reserved bit is always written as true, whatever was read.
    stream << objectTypeIndication_ << streamType_ << upStream_ << BBool(true);
    stream << bufferSizeDB_ << maxBitrate_ << avgBitrate_ << decSpecificInfo_;
}

Logger& DecoderConfigDescriptor::Print(Logger& logger) const
{
    BaseDescriptor::Print(logger);
    logger << "objectTypeIndication: " << static_cast<uint8_t>(objectTypeIndication_) << NewLine;
    logger << "streamType: " << streamType_ << NewLine;
    logger << "upStream: " << upStream_ << NewLine;
    logger << "bufferSizeDB: " << bufferSizeDB_ << NewLine;
    logger << "maxBitrate: " << maxBitrate_ << NewLine;
    logger << "avgBitrate: " << avgBitrate_ << NewLine;
    // The nested descriptor prints one indent level deeper than this one's fields.
    return logger << Indent << decSpecificInfo_ << Unindent;
}

} // namespace cmaf::box::mpeg
