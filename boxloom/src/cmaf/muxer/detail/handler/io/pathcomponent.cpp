#include <cmaf/muxer/detail/handler/io/pathcomponent.h>

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

namespace cmaf::muxer {

namespace {

bool IsSingleComponent(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// A NUL byte would cut the message short, so it is shown as "\0".
std::string Printable(std::string_view name)
{
    std::string text;
    for (const char c : name) {
        if (c == '\0') {
            text += "\\0";
        } else {
            text += c;
        }
    }
    return text;
}

} // namespace

void CheckPathComponent(std::string_view name)
{
    if (!IsSingleComponent(name)) {
        throw std::runtime_error("Invalid name for a path component: \"" + Printable(name) + "\"");
    }
}

void CheckPathFits(const std::filesystem::path& path)
{
    bool fits = path.native().size() < PATH_MAX;
    for (const std::filesystem::path& element : path) {
        fits = fits && element.native().size() <= NAME_MAX;
    }
    if (!fits) {
        throw std::runtime_error("Path too long for the file system: \"" + Printable(path.native()) + "\"");
    }
}

void CheckOutputDirectory(const std::filesystem::path& directory)
{
    CheckPathFits(directory);
    const std::filesystem::path absolute = std::filesystem::absolute(directory);
    std::filesystem::path existing = absolute;
    std::error_code error;
    while (!std::filesystem::exists(existing, error) && existing.has_relative_path()) {
        existing = existing.parent_path();
    }
    const std::string named = " (output \"" + Printable(directory.native()) + "\")";
    if (!std::filesystem::is_directory(existing, error)) {
        throw std::runtime_error("Output path cannot be created: \"" + Printable(existing.native()) +
                                 "\" is not a directory" + named);
    }
    if (::access(existing.c_str(), W_OK | X_OK) != 0) {
        throw std::runtime_error("Output path is not writable: \"" + Printable(existing.native()) +
                                 "\": " + std::strerror(errno) + named);
    }
}

} // namespace cmaf::muxer
