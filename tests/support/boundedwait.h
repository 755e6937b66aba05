#pragma once

// Runs what could hang on a thread of its own, so a test that would wait for
// ever fails with a message instead of stalling its suite.

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <thread>
#include <utility>

namespace testing_support {

// Far above what any of these waits takes, even under a sanitizer.
inline constexpr std::chrono::seconds kHangLimit{20};

// Success when work ends within the limit (an exception it raises is raised
// here). Otherwise its thread is left behind, still waiting, so work must
// hold everything it touches by value or shared pointer.
inline testing::AssertionResult EndsWithin(std::chrono::seconds limit, std::function<void()> work)
{
    std::promise<void> done;
    std::future<void> ended = done.get_future();
    std::thread([work = std::move(work), done = std::move(done)]() mutable {
        std::exception_ptr failure;
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        // What work holds is released before the caller goes on, so the
        // caller's copies are the last ones.
        work = nullptr;
        if (failure) {
            done.set_exception(failure);
        } else {
            done.set_value();
        }
    }).detach();
    if (ended.wait_for(limit) == std::future_status::timeout) {
        return testing::AssertionFailure() << "still waiting after " << limit.count() << " s";
    }
    ended.get();
    return testing::AssertionSuccess();
}

} // namespace testing_support
