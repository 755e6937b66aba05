#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace qv::accel {

// Failures that tests arm per function of an API: the nth call from the
// arming on returns the armed status without doing anything. One armed
// failure per function; arming again replaces it.
template <typename CallEnum, size_t callCount, typename StatusEnum>
class FailureInjection {
public:
    void Arm(CallEnum call, uint32_t nth, StatusEnum status)
    {
        const std::lock_guard lock(mutex_);
        armed_[Index(call)] = Armed{nth, status};
    }

    void Clear()
    {
        const std::lock_guard lock(mutex_);
        armed_.fill(Armed{});
    }

    // The armed status when this call is the armed one, else success.
    StatusEnum Take(CallEnum call)
    {
        const std::lock_guard lock(mutex_);
        Armed& armed = armed_[Index(call)];
        if (armed.remaining == 0 || --armed.remaining > 0) {
            return StatusEnum{};
        }
        return armed.status;
    }

private:
    struct Armed {
        uint32_t remaining = 0;
        StatusEnum status{};
    };

    static size_t Index(CallEnum call) { return static_cast<size_t>(call); }

    std::mutex mutex_;
    std::array<Armed, callCount> armed_{};
};

}  // namespace qv::accel
