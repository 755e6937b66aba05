#pragma once

// The asynchronous decoding of the gpu_decode example: the calling thread
// feeds access units while a second thread takes the pictures from the
// decoder's ring. Shared with the decoder's suite and the decode benchmark.

#include <cmaf/muxer/demuxer.h>
#include <cmaf/muxer/frame.h>
#include <qv/accel/scopedcontext.h>
#include <qv/codec/decoder.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <thread>

namespace async_decoding {

// The next access unit in decode order, or an empty handle after the last;
// on the calling thread. Its bytes need last only until the next call.
using Next = std::function<std::shared_ptr<cmaf::muxer::Frame>()>;
// Reads the ring's oldest picture, on the taking thread with the decoder's
// context current; the buffer is released once it returns.
using Take = std::function<void(const qv::codec::DecodedFrame& picture)>;

// Feeds every unit and then the end of the stream while each picture is
// taken in display order; the number of Decode calls that failed. An
// exception from next or take stops the feeding and is raised once the
// taking thread has stopped.
inline uint64_t Decode(qv::codec::IDecoder& decoder, const Next& next, const Take& take)
{
    std::atomic<bool> decoding = true;
    std::atomic<bool> taking = true;
    std::exception_ptr takerFailure;
    std::thread taker([&] {
        const qv::accel::cuda::CUScopedContext scoped(decoder.GetContext());
        while (decoding || decoder.GetFrameCount() > 0) {
            if (decoder.GetFrameCount() == 0) {
                std::this_thread::yield();
                continue;
            }
            if (taking) {
                try {
                    take(*decoder.GetFrame());
                } catch (...) {
                    takerFailure = std::current_exception();
                    taking = false;
                }
            }
            // Released after a failure too: a display waiting for a free
            // buffer would otherwise hold the feeding for ever.
            decoder.ReleaseFrame();
        }
    });
    uint64_t failures = 0;
    std::exception_ptr feederFailure;
    try {
        // The empty handle after the last unit ends the stream.
        for (bool ended = false; taking && !ended;) {
            std::shared_ptr<cmaf::muxer::Frame> frame = next();
            ended = !frame;
            failures += decoder.Decode(std::move(frame)) != 0 ? 1 : 0;
        }
    } catch (...) {
        feederFailure = std::current_exception();
    }
    decoding = false;
    taker.join();
    for (const std::exception_ptr& failure : {takerFailure, feederFailure}) {
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
    return failures;
}

// Decodes every frame of the track as Decode does, then destroys the
// decoder, whichever way the decoding ends.
inline uint64_t DecodeTrack(qv::codec::IDecoder& decoder, cmaf::muxer::DemuxingTrack& track, const Take& take)
{
    const auto frame = cmaf::muxer::Frame::GetInstance();
    const Next next = [&]() -> std::shared_ptr<cmaf::muxer::Frame> { return track.ReadFrame(frame) ? frame : nullptr; };
    uint64_t failures = 0;
    try {
        failures = Decode(decoder, next, take);
    } catch (...) {
        decoder.Destroy();
        throw;
    }
    decoder.Destroy();
    return failures;
}

}  // namespace async_decoding
