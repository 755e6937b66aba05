#pragma once

#include <qv/common/util/logger.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

namespace testing_support {

// Prints the object into a logger of its own, then takes the logger's print
// lock on another thread. A print that left the lock held would keep that
// thread waiting, and the test would not end.
template <class T>
void PrintThenLockElsewhere(const T& object)
{
    static std::atomic<int> serial{0};
    const std::filesystem::path directory = std::filesystem::temp_directory_path() /
        ("printlock_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
    {
        qv::common::util::LoggerSettings settings;
        settings.directory = directory;
        settings.name = "p";
        qv::common::util::Logger logger(settings);
        logger << object;
        std::thread other([&logger] {
            logger.Lock();
            logger.Unlock();
        });
        other.join();
    }
    std::filesystem::remove_all(directory);
}

} // namespace testing_support
