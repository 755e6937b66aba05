/*
 * Owns the per-slot resources of the encoder's ring. Each slot has a pitched device buffer for its
 * input picture, that buffer's registration with the session, an output bitstream, and in
 * asynchronous mode a completion event. Each slot also holds the mapping and the packet copy of
 * its submitted picture. Create builds the slots in order. The encoder releases the session
 * resources before destroying the session and frees the device buffers after it.
 */
#include "slotring.h"

#include "encodereport.h"

#include <qv/accel/report.h>

namespace qv::codec {

using namespace qv::accel;

// If a slot fails, it returns false and keeps the slots made so far for the encoder's release to
// free.
bool SlotRing::Create(const EncodeApi& api, EncodeSession session, size_t slots, const EncoderSettings& settings)
{
    const PlaneLayout layout = settings.Layout();
    for (size_t slot = 0; slot < slots; ++slot) {
        if (!CreateSlot(api, session, settings, layout)) {
            return false;
        }
    }
    packetBuffers_.resize(slots);
    mappedInputs_.resize(slots);
    return true;
}

bool SlotRing::CreateSlot(const EncodeApi& api, EncodeSession session, const EncoderSettings& settings,
    const PlaneLayout& layout)
{
    DevicePtr address = 0;
    size_t pitch = 0;
    // One allocation holds both luma and chroma rows, each at least rowBytes wide, with the pitch
    // chosen by the allocator.
    if (const Status status = MemAllocPitch(&address, &pitch, layout.rowBytes, layout.lumaRows + layout.chromaRows, 16);
        status != Status::Success) {
        QV_ACCEL_REPORT_FAILURE(status);
        return false;
    }
    InputFrame frame;
    frame.devicePtr = address;
    frame.pitch = pitch;
    frame.width = settings.width;
    frame.widthInBytes = layout.rowBytes;
    frame.height = layout.lumaRows;
    frame.chromaHeight = layout.chromaRows;
    frame.bufferFormat = static_cast<uint32_t>(settings.inputFormat);
    // With one chroma plane at 1080 rows and pitch P, chroma starts at 1080 * P. With two planes,
    // chroma rows take half the pitch, rounded up, and the second plane starts at 1080 * P + 540 *
    // ((P + 1) / 2).
    if (layout.chromaPlanes >= 1) {
        frame.chromaPitch = pitch;
        frame.chromaOffsets[0] = static_cast<uint32_t>(layout.lumaRows * pitch);
    }
    if (layout.chromaPlanes == 2) {
        frame.chromaPitch = (pitch + 1) / 2;
        frame.chromaOffsets[1] = static_cast<uint32_t>(layout.chromaRows * frame.chromaPitch + frame.chromaOffsets[0]);
    }
    // Stored before registration, so FreeInputs frees the buffer even if registration fails.
    inputFrames_.push_back(frame);

    RegisterResourceParams resource{.resourceType = ResourceType::DevicePointer, .width = settings.width,
        .height = settings.height, .pitch = pitch, .resource = address, .bufferFormat = settings.InputBufferFormat(),
        .usage = BufferUsage::InputImage, .registeredResource = nullptr};
    if (const EncodeStatus status = api.registerResource(session, &resource); status != EncodeStatus::Success) {
        GPUPRESS_REPORT_ENCODE_FAILURE(status, api.getLastErrorString(session));
        return false;
    }
    // Stored before the bitstream is created, so the release unregisters it even if that creation
    // fails.
    registeredResources_.push_back(resource.registeredResource);
    CreateBitstreamParams bitstream;
    if (const EncodeStatus status = api.createBitstreamBuffer(session, &bitstream); status != EncodeStatus::Success) {
        GPUPRESS_REPORT_ENCODE_FAILURE(status, api.getLastErrorString(session));
        return false;
    }
    bitstreamBuffers_.push_back(bitstream.bitstreamBuffer);
    return true;
}

// One event per input frame. Each event has its own allocation, so the address given to the
// session stays fixed while the vector grows.
bool SlotRing::RegisterCompletionEvents(const EncodeApi& api, EncodeSession session)
{
    for (size_t slot = 0; slot < inputFrames_.size(); ++slot) {
        completionEvents_.push_back(std::make_unique<AutoResetEvent>());
        const EventParams event{.completionEvent = completionEvents_.back().get()};
        if (api.registerAsyncEvent(session, &event) != EncodeStatus::Success) {
            return false;
        }
    }
    return true;
}

void SlotRing::UnregisterCompletionEvents(const EncodeApi& api, EncodeSession session)
{
    for (auto& event : completionEvents_) {
        const EventParams params{.completionEvent = event.get()};
        api.unregisterAsyncEvent(session, &params);
    }
    completionEvents_.clear();
}

// Without a session nothing can be unmapped, unregistered or destroyed, so only the handles are
// dropped. A failed call is reported and the release goes on; mapping entries are nulled in place.
void SlotRing::ReleaseSessionResources(const EncodeApi& api, EncodeSession session)
{
    if (session != nullptr) {
        for (MappedResource& mapped : mappedInputs_) {
            if (mapped != nullptr) {
                if (const EncodeStatus status = api.unmapInputResource(session, mapped);
                    status != EncodeStatus::Success) {
                    GPUPRESS_REPORT_ENCODE_FAILURE(status, api.getLastErrorString(session));
                }
                mapped = nullptr;
            }
        }
        for (RegisteredResource resource : registeredResources_) {
            if (const EncodeStatus status = api.unregisterResource(session, resource);
                status != EncodeStatus::Success) {
                GPUPRESS_REPORT_ENCODE_FAILURE(status, api.getLastErrorString(session));
            }
        }
        for (OutputBuffer buffer : bitstreamBuffers_) {
            if (const EncodeStatus status = api.destroyBitstreamBuffer(session, buffer);
                status != EncodeStatus::Success) {
                GPUPRESS_REPORT_ENCODE_FAILURE(status, api.getLastErrorString(session));
            }
        }
    }
    registeredResources_.clear();
    bitstreamBuffers_.clear();
}

// Needs no session, so it runs after the session is destroyed.
void SlotRing::FreeInputs()
{
    for (const InputFrame& frame : inputFrames_) {
        if (const Status status = MemFree(frame.devicePtr); status != Status::Success) {
            QV_ACCEL_REPORT_FAILURE(status);
        }
    }
    inputFrames_.clear();
}

}  // namespace qv::codec
