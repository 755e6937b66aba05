#pragma once

#include <qv/common/util/logger.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace testing_support {

// Prints an object into a log file of its own and returns what follows the
// record header. An empty text first starts the record, so that output the
// logger writes ungated (floats) lands after the header.
template <class T>
std::string PrintedText(const T& object)
{
    static std::atomic<int> serial{0};
    const std::filesystem::path directory = std::filesystem::temp_directory_path() /
        ("printcapture_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
    {
        qv::common::util::LoggerSettings settings;
        settings.directory = directory;
        settings.name = "p";
        settings.indentMode = false;
        qv::common::util::Logger logger(settings);
        logger << std::string_view() << object << qv::common::util::Flush;
    }
    std::ifstream file(directory / "log.log", std::ios::binary);
    const std::string contents{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::filesystem::remove_all(directory);
    constexpr std::string_view kHeaderEnd = "][p][INFO] ";
    const std::size_t header = contents.find(kHeaderEnd);
    return header == std::string::npos ? contents : contents.substr(header + kHeaderEnd.size());
}

} // namespace testing_support
