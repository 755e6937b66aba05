#include <cmaf/muxer/detail/ctext.h>
#include <cmaf/muxer/detail/handler/io/pathcomponent.h>

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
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

// The path itself when it exists, else its nearest ancestor that does.
std::filesystem::path NearestExisting(const std::filesystem::path& absolute)
{
    std::filesystem::path existing = absolute;
    std::error_code error;
    while (!std::filesystem::exists(existing, error) && existing.has_relative_path()) {
        existing = existing.parent_path();
    }
    return existing;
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
    const std::filesystem::path existing = NearestExisting(std::filesystem::absolute(directory));
    const std::string named = " (output \"" + Printable(directory.native()) + "\")";
    std::error_code error;
    if (!std::filesystem::is_directory(existing, error)) {
        throw std::runtime_error("Output path cannot be created: \"" + Printable(existing.native()) +
                                 "\" is not a directory" + named);
    }
    if (::access(existing.c_str(), W_OK | X_OK) != 0) {
        throw std::runtime_error("Output path is not writable: \"" + Printable(existing.native()) +
                                 "\": " + std::strerror(errno) + named);
    }
}

// Permissions do not tell everything (a read-only or virtual file system
// refuses even root), so the root is made and a file written in it; what
// was made for the check is removed again, since a track that never takes
// a frame leaves no file behind.
void CheckOutputRoot(const std::filesystem::path& root)
{
    CheckOutputDirectory(root);
    const std::string advice = "; give a directory this process can create and write in";
    const std::filesystem::path absolute = std::filesystem::absolute(root);
    const std::filesystem::path existing = NearestExisting(absolute);
    std::error_code error;
    std::filesystem::create_directories(absolute, error);
    if (error) {
        throw std::runtime_error("Output path cannot be created: \"" + Printable(root.native()) +
                                 "\": " + error.message() + advice);
    }
    std::string probe = (absolute / ".boxloom-write-check-XXXXXX").native();
    const int file = ::mkstemp(probe.data());
    const int writeError = errno;
    if (file >= 0) {
        ::close(file);
        ::unlink(probe.c_str());
    }
    for (std::filesystem::path made = absolute; made != existing; made = made.parent_path()) {
        std::filesystem::remove(made, error);
    }
    if (file < 0) {
        throw std::runtime_error("Output path is not writable: \"" + Printable(root.native()) +
                                 "\": " + std::strerror(writeError) + advice);
    }
}

} // namespace cmaf::muxer
