#pragma once

#include <signal.h>
#include <sys/resource.h>

// Writes past the given size fail with EFBIG for as long as the scope lasts,
// as on a full disk, instead of stopping the process. The limit holds for
// every file of the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t size) : previousHandler_(::signal(SIGXFSZ, SIG_IGN))
    {
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limit = previous_;
        limit.rlim_cur = size;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        ::signal(SIGXFSZ, previousHandler_);
    }

private:
    sighandler_t previousHandler_;
    rlimit previous_{};
};
