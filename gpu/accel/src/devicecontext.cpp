/*
 * Creates an accelerator context with blocking synchronisation on a given device ordinal and
 * destroys it. Create returns with the new context no longer current on the calling thread.
 * Destroy reports whether no context is held afterwards.
 */
#include <qv/accel/devicecontext.h>
#include <qv/accel/report.h>

namespace qv::accel {

bool DeviceContext::Create(int32_t deviceOrdinal)
{
    Context context = nullptr;
    if (!QV_ACCEL_SUCCEEDED(Init(0))
        || !QV_ACCEL_SUCCEEDED(CtxCreate(&context, kContextBlockingSync, deviceOrdinal))) {
        return false;
    }
    if (!QV_ACCEL_SUCCEEDED(CtxPopCurrent(nullptr))) {
        CtxDestroy(context);
        return false;
    }
    context_ = context;
    return true;
}

bool DeviceContext::Destroy()
{
    if (context_ != nullptr && QV_ACCEL_SUCCEEDED(CtxDestroy(context_))) {
        context_ = nullptr;
    }
    return context_ == nullptr;
}

}  // namespace qv::accel
