#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <new>

// AddressSanitizer and ThreadSanitizer reserve terabytes of address space
// for their shadow, so an address-space limit cannot be set under them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BOXLOOM_ADDRESS_SPACE_LIMITS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define BOXLOOM_ADDRESS_SPACE_LIMITS 0
#endif
#endif
#ifndef BOXLOOM_ADDRESS_SPACE_LIMITS
#define BOXLOOM_ADDRESS_SPACE_LIMITS 1
#endif

namespace testing_support {

// Runs the action in a child process whose address space may grow by at
// most `headroom` bytes beyond what it holds when the action starts; true
// when the action ran to its end. An allocation past the bound fails there
// and then, so a peak above it is found whatever the machine's load.
template <class Action>
bool RunsWithinAddressSpace(uint64_t headroom, Action action)
{
    const pid_t child = ::fork();
    if (child == 0) {
        uint64_t pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t bound = pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)) + headroom;
        const rlimit limit{bound, bound};
        int status = ::setrlimit(RLIMIT_AS, &limit) == 0 ? 0 : 2;
        try {
            if (status == 0) {
                action();
            }
        } catch (const std::bad_alloc&) {
            status = 1;
        } catch (...) {
            status = 3;
        }
        ::_exit(status);
    }
    int status = -1;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace testing_support
