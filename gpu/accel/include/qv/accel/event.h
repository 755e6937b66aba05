#pragma once

#include <qv/accel/export.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qv::accel {

// An auto-reset event: Set wakes one waiter, or the next one to come, and the
// wake consumes the signal. Waits are always bounded.
class QV_ACCEL_API AutoResetEvent {
public:
    explicit AutoResetEvent(bool signalled = false) : signalled_(signalled) {}

    AutoResetEvent(const AutoResetEvent&) = delete;
    AutoResetEvent& operator=(const AutoResetEvent&) = delete;

    void Set();
    void Reset();
    // True when the signal was taken, false when the timeout passed first.
    bool WaitFor(std::chrono::milliseconds timeout);

private:
    std::mutex mutex_;
    std::condition_variable signal_;
    bool signalled_;
};

}  // namespace qv::accel
