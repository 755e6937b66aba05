/*
 * Holds a DASH 'emsg' event message box whose static Fields template is the single field list that
 * the field visitors walk to read, write, size and print it. The version from the FullBox header
 * picks the order, and with it which of the two presentation-time members is visited. Callers edit
 * the box through the setters or through the non-const getters, which return references into the
 * members.
 */
#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/box/isobmff/utfstring.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cmaf::box::dash {

using isobmff::BoxType;
using isobmff::InputStream;
using isobmff::Logger;
using isobmff::OutputStream;

// 'emsg': an event of a DASH scheme. Version 0 puts the strings first and
// carries a 32-bit time relative to the segment; any other version puts the
// numbers first with a 64-bit time on the track's timeline. The message is
// every byte that remains in the box.
class BOXLOOM_API DASHEventMessageBox : public isobmff::FullBox {
public:
    static constexpr BoxType kType = BoxType::emsg;

    DASHEventMessageBox();
    explicit DASHEventMessageBox(uint32_t size);
    DASHEventMessageBox(const DASHEventMessageBox&) = default;
    DASHEventMessageBox(DASHEventMessageBox&& other) noexcept;
    DASHEventMessageBox& operator=(const DASHEventMessageBox&) = default;
    DASHEventMessageBox& operator=(DASHEventMessageBox&& other);

    InputStream& Read(InputStream& stream) override;
    ~DASHEventMessageBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    // The non-const overloads return references, so a caller can change a field in place instead
    // of calling the matching setter.
    uint32_t GetTimescale() const { return timescale_; }
    uint32_t& GetTimescale() { return timescale_; }
    uint32_t GetPresentationTimeDelta() const { return presentationTimeDelta_; }
    uint32_t& GetPresentationTimeDelta() { return presentationTimeDelta_; }
    // Both time members are always stored, but Fields visits only one per version:
    // presentationTimeDelta_ for version 0 and presentationTime_ otherwise, so the other is
    // neither written nor counted in the content size.
    uint64_t GetPresentationTime() const { return presentationTime_; }
    uint64_t& GetPresentationTime() { return presentationTime_; }
    uint32_t GetEventDuration() const { return eventDuration_; }
    uint32_t& GetEventDuration() { return eventDuration_; }
    uint32_t GetId() const { return id_; }
    uint32_t& GetId() { return id_; }
    std::string GetSchemeIdUri() const { return schemeIdUri_.GetString(); }
    std::string GetValue() const { return value_.GetString(); }
    const std::vector<uint8_t>& GetMessageData() const { return messageData_; }
    std::vector<uint8_t>& GetMessageData() { return messageData_; }

    void SetTimescale(uint32_t timescale) { timescale_ = timescale; }
    void SetPresentationTimeDelta(uint32_t delta) { presentationTimeDelta_ = delta; }
    void SetPresentationTime(uint64_t time) { presentationTime_ = time; }
    void SetEventDuration(uint32_t duration) { eventDuration_ = duration; }
    void SetId(uint32_t id) { id_ = id; }
    void SetSchemeIdUri(const std::string& uri) { schemeIdUri_ = uri; }
    void SetValue(const std::string& value) { value_ = value; }
    // Copies count bytes starting at data, replacing the message; a count of 0 leaves the message
    // empty.
    void SetMessageData(const uint8_t* data, std::size_t count) { messageData_.assign(data, data + count); }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        // The version must be set before any visitor runs, because it decides the layout: version
        // 0 reads or writes the two strings before the 32-bit delta, and any other version writes
        // the timescale first and the strings last.
        if (self.GetVersion() == 0) {
            v("scheme ID URI", self.schemeIdUri_);
            v("value", self.value_);
            v("timescale", self.timescale_);
            v("presentation time delta", self.presentationTimeDelta_);
            v("event duration", self.eventDuration_);
            v("id", self.id_);
        } else {
            v("timescale", self.timescale_);
            v("presentation time", self.presentationTime_);
            v("event duration", self.eventDuration_);
            v("id", self.id_);
            v("scheme ID URI", self.schemeIdUri_);
            v("value", self.value_);
        }
        // A box whose message is empty leaves the message held before.
        if constexpr (V::kReading) {
            // This check exists only for the reading visitor; the sizer, writer and printer always
            // visit the message, and an empty vector adds no bytes.
            if (v.IsAtEnd()) {
                return;
            }
        }
        // ToEnd carries no count prefix, so the reader takes every byte left in the box's window,
        // and the writer emits the bytes with no length before them.
        v.Bytes("message data", self.messageData_, fields::ToEnd);
    }

    uint32_t timescale_ = 0;
    uint32_t presentationTimeDelta_ = 0;
    uint64_t presentationTime_ = 0;
    uint32_t eventDuration_ = 0;
    uint32_t id_ = 0;
    isobmff::Utf8String schemeIdUri_;
    isobmff::Utf8String value_;
    std::vector<uint8_t> messageData_;
};

} // namespace cmaf::box::dash
