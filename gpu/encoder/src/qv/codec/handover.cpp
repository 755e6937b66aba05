#include "handover.h"

namespace qv::codec {

void HandOver::Start(bool asyncMode)
{
    ended_ = false;
    asyncMode_ = asyncMode;
}

int64_t HandOver::InFlight() const
{
    return static_cast<int64_t>(submittedFrames_.load() - retrievedFrames_.load());
}

void HandOver::AwaitFullRing(int64_t slots)
{
    std::unique_lock lock(submitMutex_);
    while (!ended_ && !destroyed_ && InFlight() < slots) {
        submitted_.wait_for(lock, kWaitSlice);
    }
}

}  // namespace qv::codec
