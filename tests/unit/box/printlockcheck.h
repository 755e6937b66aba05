#pragma once

#include "../../support/boundedwait.h"

#include <qv/common/util/logger.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

namespace testing_support {

// Prints the object into a logger of its own, then takes the logger's print
// lock on another thread. A print that left the lock held would keep that
// thread waiting: the wait is bounded, and the test fails.
template <class T>
void PrintThenLockElsewhere(const T& object)
{
    static std::atomic<int> serial{0};
    const std::filesystem::path directory = std::filesystem::temp_directory_path() /
        ("printlock_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
    qv::common::util::LoggerSettings settings;
    settings.directory = directory;
    settings.name = "p";
    const auto logger = std::make_shared<qv::common::util::Logger>(settings);
    *logger << object;
    EXPECT_TRUE(testing_support::EndsWithin(testing_support::kHangLimit, [logger] {
        logger->Lock();
        logger->Unlock();
    })) << "the print left the logger locked";
    std::filesystem::remove_all(directory);
}

} // namespace testing_support
