#pragma once

#include <qv/accel/runtime.h>

namespace qv::accel::cuda {

// Makes a context current on the calling thread for one scope, so that every
// way out of an operation leaves the thread's context stack as it found it.
class CUScopedContext {
public:
    explicit CUScopedContext(Context context) : context_(context) { CtxPushCurrent(context_); }
    virtual ~CUScopedContext() { CtxPopCurrent(nullptr); }

    CUScopedContext(const CUScopedContext&) = delete;
    CUScopedContext& operator=(const CUScopedContext&) = delete;

private:
    Context context_;
};

}  // namespace qv::accel::cuda
