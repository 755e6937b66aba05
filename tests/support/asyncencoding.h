#pragma once

// The asynchronous encoding of the gpu_encode example: a producer thread
// fills and submits pictures while the calling thread collects the outputs.
// Shared with the encoder's suite, which drives it through a hooked encoder.

#include <qv/accel/scopedcontext.h>
#include <qv/codec/iencoder.h>

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <functional>
#include <thread>

namespace async_encoding {

// Writes picture index into a free input buffer, on the producer thread.
using Fill = std::function<void(const qv::codec::InputFrame& input, uint32_t index)>;
// Takes outputs in coding order, on the calling thread; their bytes last only
// until it returns.
using Take = std::function<void(const qv::codec::FrameVector& frames)>;

// Encodes pictures 0 to count - 1 and hands every output to take. False when
// an encoder call failed; the outputs the end collected are then not taken.
// An exception from fill or take ends the encoding and is raised once both
// threads have stopped.
inline bool Encode(qv::codec::IEncoder& encoder, uint32_t count, const Fill& fill, const Take& take)
{
    qv::codec::FrameVector remaining;
    bool produced = true;
    std::exception_ptr producerFailure;
    std::thread producer([&] {
        try {
            const qv::accel::cuda::CUScopedContext scoped(encoder.GetContext());
            for (uint32_t index = 0; index < count && produced; ++index) {
                const qv::codec::InputFrame* input = encoder.GetNextInputFrame();
                produced = input != nullptr;
                if (produced) {
                    fill(*input, index);
                    produced = encoder.EncodeFrame(index);
                }
            }
            // The end collects what is still in flight. It must not meet a
            // collection of the consumer, nor collect again the slot of a
            // frame the consumer may still be taking. Once a slot is free,
            // the consumer has collected all it will, and fewer than a ring
            // of outputs remain after its last one.
            encoder.GetNextInputFrame();
            produced = encoder.EndEncode(remaining) && produced;
        } catch (...) {
            // Ended, a consumer waiting for outputs that will not come is let
            // go; what it still takes is dropped with the failure.
            producerFailure = std::current_exception();
            qv::codec::FrameVector dropped;
            encoder.EndEncode(dropped);
        }
    });
    bool consumed = true;
    std::exception_ptr consumerFailure;
    try {
        qv::codec::FrameVector frames;
        do {
            consumed = encoder.GetPackets(frames);
            take(frames);
        } while (consumed && (!frames.empty() || !encoder.IsEnded()));
    } catch (...) {
        consumerFailure = std::current_exception();
        consumed = false;
    }
    if (!consumed) {
        // Ended, a producer waiting for a slot that no collection will free
        // is let go.
        qv::codec::FrameVector dropped;
        encoder.EndEncode(dropped);
    }
    producer.join();
    for (const std::exception_ptr& failure : {consumerFailure, producerFailure}) {
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
    if (!produced || !consumed) {
        return false;
    }
    take(remaining);
    return true;
}

}  // namespace async_encoding
