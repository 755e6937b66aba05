#pragma once

// Runs work in a process of its own (forked, so it shares nothing that
// lives in a process: locks, claimed paths, the user it runs as), and reads
// back the text it reports. Every wait is bounded: a child that has not
// reported within the limit is killed and the report says so.

#include "boundedwait.h"

#include <chrono>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

// Whether a byte can be read from fd before the limit passes.
inline bool ReadableWithin(int fd, std::chrono::milliseconds limit)
{
    pollfd wanted{fd, POLLIN, 0};
    return ::poll(&wanted, 1, static_cast<int>(limit.count())) == 1;
}

class ChildProcess {
public:
    // The child runs work and ends at once (_exit: nothing of the test
    // process's own ending runs twice); what it returns, or what it raised,
    // is its report.
    explicit ChildProcess(const std::function<std::string()>& work)
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            throw std::runtime_error("no pipe for a child process");
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ends[0]);
            std::string report;
            try {
                report = work();
            } catch (const std::exception& error) {
                report = std::string("raised: ") + error.what();
            } catch (...) {
                report = "raised something else";
            }
            for (size_t written = 0; written < report.size();) {
                const ssize_t count = ::write(ends[1], report.data() + written, report.size() - written);
                if (count <= 0) {
                    break;
                }
                written += static_cast<size_t>(count);
            }
            ::_exit(0);
        }
        ::close(ends[1]);
        report_ = ends[0];
        if (pid_ < 0) {
            ::close(report_);
            throw std::runtime_error("no child process");
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess()
    {
        if (report_ >= 0) {
            End(true);
        }
    }

    // What the child reported, once it has ended.
    std::string Report(std::chrono::seconds limit = kHangLimit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::string report;
        char piece[4096];
        while (true) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !ReadableWithin(report_, left)) {
                End(true);
                return "no report within " + std::to_string(limit.count()) + " s";
            }
            const ssize_t count = ::read(report_, piece, sizeof(piece));
            if (count <= 0) {
                break;
            }
            report.append(piece, static_cast<size_t>(count));
        }
        End(false);
        return report;
    }

private:
    // The pipe's end comes with the child's, so reaping it does not wait
    // long; a child still running is killed first.
    void End(bool kill)
    {
        if (kill) {
            ::kill(pid_, SIGKILL);
        }
        ::waitpid(pid_, nullptr, 0);
        ::close(report_);
        report_ = -1;
    }

    pid_t pid_ = -1;
    int report_ = -1;
};

} // namespace testing_support
