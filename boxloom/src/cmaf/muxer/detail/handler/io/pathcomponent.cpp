#include <cmaf/muxer/detail/ctext.h>
#include <cmaf/muxer/detail/handler/io/pathcomponent.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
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

// The system's reason why no entry can be made in the directory, 0 when one
// can: a file, or a directory where that is what outputs make first, under
// a name of its own and removed again. Nothing else is made or removed, so
// no directory another output or check has just made is taken away. The
// name is this process's id and a count rather than mkstemp's, whose name
// generation is code a muxing process touches nowhere else (pages of it
// every process would take); a name an earlier process of that id left
// behind is passed over.
int EntryError(const std::filesystem::path& directory, bool asDirectory)
{
    static std::atomic<uint64_t> probes{0};
    constexpr int kNamesTried = 64;
    for (int tried = 0; tried < kNamesTried; ++tried) {
        const std::string probe = (directory / (".boxloom-write-check-" + std::to_string(::getpid()) + "-" +
                                                std::to_string(probes.fetch_add(1, std::memory_order_relaxed))))
                                      .native();
        const int made = asDirectory ? ::mkdir(probe.c_str(), 0700)
                                     : ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (made < 0 && errno == EEXIST) {
            continue;
        }
        if (made < 0) {
            return errno;
        }
        if (asDirectory) {
            ::rmdir(probe.c_str());
        } else {
            ::close(made);
            ::unlink(probe.c_str());
        }
        return 0;
    }
    return EEXIST;
}

// Why a path that exists cannot be written as a file, empty when it can or
// when nothing is there (its directory's check says why not). A device or
// FIFO is never opened: opening one may wait for a reader or act on the
// device.
std::string FileError(const std::filesystem::path& file)
{
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? std::string() : std::strerror(errno);
    }
    if (S_ISDIR(status.st_mode)) {
        return std::strerror(EISDIR);
    }
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) {
        return "a device, not a regular file";
    }
    if (!S_ISREG(status.st_mode)) {
        return "a FIFO or socket, not a regular file";
    }
    // Neither emptied nor created; O_NONBLOCK should it have become a FIFO.
    const int opened = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (opened < 0) {
        return std::strerror(errno);
    }
    ::close(opened);
    return {};
}

// The output a message names beside the path at fault, when that is not
// the output's own.
std::string OutputNamed(const std::filesystem::path& path, const std::filesystem::path& output)
{
    return path == output ? "" : " (output \"" + Printable(output.native()) + "\")";
}

// Permissions do not tell everything (a read-only or virtual file system
// refuses even root), so an entry is made where the directory's first file
// or directory will go: in the directory, or in the nearest one that exists
// when it is still to be made. It is removed again, since a track that
// never takes a frame leaves no file behind.
void CheckAndTryDirectory(const std::filesystem::path& directory, const std::filesystem::path& output)
{
    CheckOutputDirectory(directory, output);
    const std::filesystem::path absolute = std::filesystem::absolute(directory);
    const std::filesystem::path existing = NearestExisting(absolute);
    const bool exists = existing == absolute;
    const int error = EntryError(existing, !exists);
    if (error != 0) {
        throw std::runtime_error(std::string(exists ? "Output path is not writable" : "Output path cannot be created") +
                                 ": \"" + Printable(directory.native()) + "\": " + std::strerror(error) +
                                 OutputNamed(directory, output) +
                                 "; give a directory this process can create and write in");
    }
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
    CheckOutputDirectory(directory, directory);
}

void CheckOutputDirectory(const std::filesystem::path& directory, const std::filesystem::path& output)
{
    CheckPathFits(directory);
    const std::filesystem::path existing = NearestExisting(std::filesystem::absolute(directory));
    const std::string named = " (output \"" + Printable(output.native()) + "\")";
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

void CheckOutputRoot(const std::filesystem::path& root)
{
    CheckAndTryDirectory(root, root);
}

void CheckOutputFiles(std::initializer_list<std::filesystem::path> files, const std::filesystem::path& output)
{
    for (const std::filesystem::path& file : files) {
        const std::string error = FileError(file);
        if (!error.empty()) {
            throw std::runtime_error("Output path is not writable: \"" + Printable(file.native()) + "\": " + error +
                                     OutputNamed(file, output) +
                                     "; give a path that names a regular file, or nothing yet");
        }
    }
    const std::filesystem::path& first = *files.begin();
    CheckAndTryDirectory(first.has_parent_path() ? first.parent_path() : ".", output);
}

} // namespace cmaf::muxer
