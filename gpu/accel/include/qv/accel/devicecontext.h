#pragma once

#include <qv/accel/export.h>
#include <qv/accel/runtime.h>

#include <cstdint>

namespace qv::accel {

// A context that a GPU library makes for a device ordinal, current on no
// thread, so that the library then sets up on it as on a context the host
// gave. Only Destroy releases it: a library's destructor leaves its
// resources to Destroy.
class QV_ACCEL_API DeviceContext {
public:
    DeviceContext() = default;
    DeviceContext(const DeviceContext&) = delete;
    DeviceContext& operator=(const DeviceContext&) = delete;

    // Initialises the runtime, creates the context and takes it off the
    // calling thread's stack. A failing call is reported; a context made
    // before the failure is destroyed again, which also leaves the stack as
    // it was found.
    bool Create(int32_t deviceOrdinal);
    // True when no context is held any more. A failed release is reported
    // and the context kept, so that another Destroy can try again.
    bool Destroy();
    // Null until Create succeeds and after Destroy.
    Context Get() const { return context_; }

private:
    Context context_ = nullptr;
};

}  // namespace qv::accel
