#pragma once

#include "encodersettings.h"

#include <qv/accel/encode.h>
#include <qv/accel/event.h>
#include <qv/codec/iencoder.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace qv::codec {

// The encoder's ring of slots: each an input picture in device memory
// registered with the session, an output bitstream buffer, the host copy of
// its last collected packet, the mapping of its input while a picture is in
// flight and, in asynchronous mode, its completion event. Frame n goes to
// slot n modulo the ring's size.
class SlotRing {
public:
    // Failures are reported; what was made is released by Release.
    bool Create(const qv::accel::EncodeApi& api, qv::accel::EncodeSession session, size_t slots,
        const EncoderSettings& settings);
    bool RegisterCompletionEvents(const qv::accel::EncodeApi& api, qv::accel::EncodeSession session);
    void UnregisterCompletionEvents(const qv::accel::EncodeApi& api, qv::accel::EncodeSession session);
    // Mappings, registrations and output buffers go before the session
    // that holds them.
    void ReleaseSessionResources(const qv::accel::EncodeApi& api, qv::accel::EncodeSession session);
    void FreeInputs();

    size_t Size() const { return inputFrames_.size(); }
    bool HasOutputs() const { return !bitstreamBuffers_.empty(); }
    size_t SlotOf(uint64_t frame) const { return frame % bitstreamBuffers_.size(); }
    InputFrame& Input(size_t slot) { return inputFrames_[slot]; }
    qv::accel::RegisteredResource Registered(size_t slot) const { return registeredResources_[slot]; }
    qv::accel::OutputBuffer Output(size_t slot) const { return bitstreamBuffers_[slot]; }
    qv::accel::MappedResource& Mapped(size_t slot) { return mappedInputs_[slot]; }
    std::vector<uint8_t>& Packet(size_t slot) { return packetBuffers_[slot]; }
    qv::accel::AutoResetEvent& CompletionEvent(size_t slot) { return *completionEvents_[slot]; }
    // The slot's completion event in asynchronous mode, null otherwise.
    qv::accel::AutoResetEvent* CompletionEventOrNull(size_t slot, bool asyncMode)
    {
        return asyncMode ? completionEvents_[slot].get() : nullptr;
    }

private:
    bool CreateSlot(const qv::accel::EncodeApi& api, qv::accel::EncodeSession session, const EncoderSettings& settings,
        const PlaneLayout& layout);

    std::vector<InputFrame> inputFrames_;
    std::vector<qv::accel::RegisteredResource> registeredResources_;
    std::vector<qv::accel::OutputBuffer> bitstreamBuffers_;
    std::vector<std::vector<uint8_t>> packetBuffers_;
    std::vector<std::unique_ptr<qv::accel::AutoResetEvent>> completionEvents_;
    // The mapping of each slot's input until its output is collected.
    std::vector<qv::accel::MappedResource> mappedInputs_;
};

}  // namespace qv::codec
