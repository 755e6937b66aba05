#pragma once

#include <qv/accel/runtime.h>

namespace qv::accel::cuda {

// Makes a context current on the calling thread for one scope, so that every
// way out of an operation leaves the thread's context stack as it found it.
// A push that fails pushes nothing, so nothing is popped: the caller's own
// context stays current.
class CUScopedContext {
public:
    explicit CUScopedContext(Context context) : pushed_(CtxPushCurrent(context)) {}
    virtual ~CUScopedContext()
    {
        if (pushed_ == Status::Success) {
            CtxPopCurrent(nullptr);
        }
    }

    CUScopedContext(const CUScopedContext&) = delete;
    CUScopedContext& operator=(const CUScopedContext&) = delete;

    // How the push went; a context that is not live gives InvalidContext.
    Status PushStatus() const { return pushed_; }

private:
    Status pushed_;
};

}  // namespace qv::accel::cuda
