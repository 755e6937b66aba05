#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace qv::codec {

// Hands pictures over from the submitting thread to the collecting one in
// asynchronous mode, and counts them in both modes. Submission runs under
// one mutex and collection under another; a submission wakes a collector
// waiting for a full ring, a collection wakes a submitter waiting for a
// free slot. Waits look at the ended and destroyed flags every slice, so
// that no wake-up missed between the two mutexes holds them.
class HandOver {
public:
    // Sets the mode of a new session and takes pictures again; the frame
    // counts go on from where they were.
    void Start(bool asyncMode);
    bool AsyncMode() const { return asyncMode_; }
    // No more pictures are taken.
    void End() { ended_ = true; }
    bool Ended() const { return ended_; }
    bool Destroyed() const { return destroyed_; }

    uint64_t Submitted() const { return submittedFrames_.load(); }
    uint64_t Retrieved() const { return retrievedFrames_.load(); }
    void CountRetrieved() { retrievedFrames_ += 1; }
    // Submitted minus retrieved, the pictures in flight.
    int64_t InFlight() const;

    // Waits, in asynchronous mode, until fewer than the ring's slots are in
    // flight; runs the operation with the number of the frame to submit.
    // Both run under the collection mutex, since a destroyed encoder's ring
    // is emptied. Null when the encoder has ended or been destroyed, or no
    // slot frees itself in synchronous mode.
    template <class SlotCount, class Operation>
    auto WithFreeSlot(SlotCount slotCount, Operation operation) -> decltype(operation(uint64_t{}))
    {
        std::unique_lock lock(collectMutex_);
        if (destroyed_ || ended_) {
            return nullptr;
        }
        const int64_t slots = slotCount();
        while (InFlight() >= slots) {
            // Synchronous mode has no other thread to free a slot.
            if (!asyncMode_ || slots == 0) {
                return nullptr;
            }
            slotFreed_.wait_for(lock, kWaitSlice);
            // The end frees every slot, for no further picture.
            if (destroyed_ || ended_) {
                return nullptr;
            }
        }
        return operation(submittedFrames_.load());
    }

    // Runs the submission with the number of the frame to submit under the
    // submission mutex, unless destroyed; a successful one is counted and
    // wakes a collector.
    template <class Operation>
    bool Submit(Operation operation)
    {
        {
            const std::lock_guard lock(submitMutex_);
            if (destroyed_ || !operation(submittedFrames_.load())) {
                return false;
            }
            submittedFrames_ += 1;
        }
        submitted_.notify_one();
        return true;
    }

    // Runs the operation under the submission mutex.
    template <class Operation>
    void WithSubmission(Operation operation)
    {
        const std::lock_guard lock(submitMutex_);
        operation();
    }

    // Waits until a ring's worth of pictures is in flight, or the encoder
    // has ended or been destroyed.
    void AwaitFullRing(int64_t slots);
    // Wakes every collector waiting for a full ring.
    void WakeCollectors() { submitted_.notify_all(); }

    // Which submitters waiting for a free slot a collection wakes.
    enum class Wake { none, one, all };
    // Runs the collection under the collection mutex, then wakes.
    template <class Operation>
    bool Collect(Wake wake, Operation operation)
    {
        bool collected = false;
        {
            const std::lock_guard lock(collectMutex_);
            collected = operation();
        }
        if (wake == Wake::one) {
            slotFreed_.notify_one();
        } else if (wake == Wake::all) {
            slotFreed_.notify_all();
        }
        return collected;
    }

    // Marks the encoder destroyed and wakes every waiter, then runs the
    // release under both mutexes: waiting threads see the flag under either
    // lock and leave without touching what goes away, and the locks keep
    // late callers out until it is gone.
    template <class Operation>
    void Destroy(Operation release)
    {
        const std::scoped_lock lock(submitMutex_, collectMutex_);
        destroyed_ = true;
        submitted_.notify_all();
        slotFreed_.notify_all();
        release();
    }

private:
    static constexpr std::chrono::milliseconds kWaitSlice{50};

    std::atomic<bool> asyncMode_ = false;
    std::atomic<bool> ended_ = false;
    std::atomic<bool> destroyed_ = false;
    std::mutex submitMutex_;
    std::condition_variable submitted_;
    std::mutex collectMutex_;
    std::condition_variable slotFreed_;
    std::atomic<uint64_t> submittedFrames_ = 0;
    std::atomic<uint64_t> retrievedFrames_ = 0;
};

}  // namespace qv::codec
