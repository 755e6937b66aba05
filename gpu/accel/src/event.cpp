/*
 * An auto-reset event: Set wakes one waiter, and a wait that succeeds consumes the signal so the
 * next wait blocks again.
 */
#include <qv/accel/event.h>

namespace qv::accel {

void AutoResetEvent::Set()
{
    {
        const std::lock_guard lock(mutex_);
        signalled_ = true;
    }
    signal_.notify_one();
}

void AutoResetEvent::Reset()
{
    const std::lock_guard lock(mutex_);
    signalled_ = false;
}

bool AutoResetEvent::WaitFor(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    // A Set made before the wait stays pending, so this returns at once.
    if (!signal_.wait_for(lock, timeout, [this] { return signalled_; })) {
        return false;
    }
    signalled_ = false;
    return true;
}

}  // namespace qv::accel
