#pragma once

#include <qv/common/util/logger.h>

namespace cmaf::box {

// Holds the logger's print lock for the whole of one print operation and
// releases it on every way out, a throwing insertion included.
class PrintLock {
public:
    explicit PrintLock(qv::common::util::Logger& logger) : logger_(logger) { logger_.Lock(); }
    ~PrintLock() { logger_.Unlock(); }

    PrintLock(const PrintLock&) = delete;
    PrintLock& operator=(const PrintLock&) = delete;

private:
    qv::common::util::Logger& logger_;
};

} // namespace cmaf::box
