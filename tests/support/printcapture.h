#pragma once

#include <qv/common/util/logger.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace testing_support {

// The end of a record header in a captured print.
inline constexpr std::string_view kRecordHeaderEnd = "][p][INFO] ";

// The whole log file of objects printed one after another into a logger of
// their own. An empty text first starts the record, so that output the
// logger writes ungated (floats) lands after the header.
template <class... T>
std::string CapturedLog(bool indentMode, const T&... objects)
{
    static std::atomic<int> serial{0};
    const std::filesystem::path directory = std::filesystem::temp_directory_path() /
        ("printcapture_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
    {
        qv::common::util::LoggerSettings settings;
        settings.directory = directory;
        settings.name = "p";
        settings.indentMode = indentMode;
        qv::common::util::Logger logger(settings);
        logger << std::string_view();
        (logger << ... << objects) << qv::common::util::Flush;
    }
    std::ifstream file(directory / "log.log", std::ios::binary);
    const std::string contents{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::filesystem::remove_all(directory);
    return contents;
}

// What follows the first record header of the printed objects (a later
// record shows its own header).
template <class... T>
std::string PrintedText(const T&... objects)
{
    const std::string contents = CapturedLog(false, objects...);
    const std::size_t header = contents.find(kRecordHeaderEnd);
    return header == std::string::npos ? contents : contents.substr(header + kRecordHeaderEnd.size());
}

// The print of one object with its indentation: every line after the first
// keeps four blanks per level, the blanks of the record header's width taken
// off.
template <class T>
std::string PrintedLayout(const T& object)
{
    const std::string contents = CapturedLog(true, object);
    const std::size_t header = contents.find(kRecordHeaderEnd);
    if (header == std::string::npos) {
        return contents;
    }
    const std::size_t width = header + kRecordHeaderEnd.size();
    std::string layout = contents.substr(width);
    for (std::size_t line = layout.find('\n'); line != std::string::npos; line = layout.find('\n', line + 1)) {
        layout.erase(line + 1, std::min(width, layout.find_first_not_of(' ', line + 1) - (line + 1)));
    }
    return layout;
}

} // namespace testing_support
