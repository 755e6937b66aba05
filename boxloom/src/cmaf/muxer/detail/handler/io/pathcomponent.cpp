#include <cmaf/muxer/detail/ctext.h>
#include <cmaf/muxer/detail/handler/io/pathcomponent.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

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

bool InGroup(gid_t group)
{
    if (group == ::getegid()) {
        return true;
    }
    std::vector<gid_t> groups(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)));
    const int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
    return std::find(groups.begin(), groups.begin() + std::max(count, 0), group) != groups.end();
}

// Whether the directory's mode bits alone let this process make entries in
// it, as the kernel reads them: the owner's, else the group's, else the
// others'.
bool ModeLetsWrite(const struct stat& directory)
{
    mode_t bits = directory.st_mode;
    if (directory.st_uid == ::geteuid()) {
        bits >>= 6;
    } else if (InGroup(directory.st_gid)) {
        bits >>= 3;
    }
    return (bits & (S_IWOTH | S_IXOTH)) == (S_IWOTH | S_IXOTH);
}

// The system's reason why no file can be made in the directory, 0 when one
// can: one is made under a name of its own and removed again. The name is
// this process's id and a count rather than mkstemp's, whose name
// generation is code a muxing process touches nowhere else (pages of it
// every process would take); a name an earlier process of that id left
// behind is passed over.
int TrialError(const std::filesystem::path& directory)
{
    static std::atomic<uint64_t> probes{0};
    constexpr int kNamesTried = 64;
    for (int tried = 0; tried < kNamesTried; ++tried) {
        const std::string probe = (directory / (".boxloom-write-check-" + std::to_string(::getpid()) + "-" +
                                                std::to_string(probes.fetch_add(1, std::memory_order_relaxed))))
                                      .native();
        const int made = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (made < 0 && errno == EEXIST) {
            continue;
        }
        if (made < 0) {
            return errno;
        }
        ::close(made);
        ::unlink(probe.c_str());
        return 0;
    }
    return EEXIST;
}

// Why a path that exists cannot be written as a file, empty when it can or
// when nothing is there (its directory's check says why not). Judged from
// the file's status and the system's permission check: the file is never
// opened, so no watcher sees it written and a device or FIFO is never
// acted on.
std::string FileError(const std::filesystem::path& file, bool followLink)
{
    struct stat status {};
    if ((followLink ? ::stat(file.c_str(), &status) : ::lstat(file.c_str(), &status)) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? std::string() : std::strerror(errno);
    }
    if (S_ISDIR(status.st_mode)) {
        return std::strerror(EISDIR);
    }
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) {
        return "a device, not a regular file";
    }
    if (S_ISLNK(status.st_mode)) {
        return "a symbolic link, not a regular file";
    }
    if (!S_ISREG(status.st_mode)) {
        return "a FIFO or socket, not a regular file";
    }
    if (::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0) {
        return std::strerror(errno);
    }
    return {};
}

// The output a message names beside the path at fault, when that is not
// the output's own.
std::string OutputNamed(const std::filesystem::path& path, const std::filesystem::path& output)
{
    return path == output ? "" : " (output \"" + Printable(output.native()) + "\")";
}

// The nearest existing ancestor of the directory (or itself), checked to be
// a directory the system lets this process write in, and its status.
std::pair<std::filesystem::path, struct stat> CheckedNearest(const std::filesystem::path& directory,
                                                             const std::filesystem::path& output)
{
    CheckPathFits(directory);
    const std::filesystem::path existing = NearestExisting(std::filesystem::absolute(directory));
    const std::string named = " (output \"" + Printable(output.native()) + "\")";
    struct stat status {};
    if (::stat(existing.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        throw std::runtime_error("Output path cannot be created: \"" + Printable(existing.native()) +
                                 "\" is not a directory" + named);
    }
    if (::faccessat(AT_FDCWD, existing.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        throw std::runtime_error("Output path is not writable: \"" + Printable(existing.native()) +
                                 "\": " + std::strerror(errno) + named);
    }
    return {existing, status};
}

// The system's permission check for the effective ids answers for the
// directory's first file or folder, read-only file systems included, unless
// privilege is what let it pass where the mode bits do not: a file system
// may refuse root all the same (a virtual one such as /proc), so only then
// is an entry tried, in the directory or in the nearest one that exists
// when it is still to be made. Its first missing folder needs what a file
// needs there, so a file is tried, which is made and removed at a fraction
// of a folder's cost.
void CheckAndTryDirectory(const std::filesystem::path& directory, const std::filesystem::path& output)
{
    const auto [existing, status] = CheckedNearest(directory, output);
    const int error = ModeLetsWrite(status) ? 0 : TrialError(existing);
    if (error != 0) {
        const bool exists = existing == std::filesystem::absolute(directory);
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

void CheckPathFits(const std::filesystem::path& path, std::string_view what)
{
    bool fits = path.native().size() < PATH_MAX;
    for (const std::filesystem::path& element : path) {
        fits = fits && element.native().size() <= NAME_MAX;
    }
    if (!fits) {
        throw std::runtime_error("Path too long for the file system: \"" + Printable(path.native()) + "\"" +
                                 (what.empty() ? std::string() : " (" + std::string(what) + ")"));
    }
}

std::filesystem::path ResolvedPath(const std::filesystem::path& path)
{
    // The kernel's own bound on the links one lookup follows.
    constexpr int kMostLinks = 40;
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) {
        return path;
    }
    std::vector<std::filesystem::path> pending(absolute.begin(), absolute.end());
    std::reverse(pending.begin(), pending.end());
    std::filesystem::path resolved = absolute.root_path();
    bool trailingSlash = false;
    int links = 0;
    while (!pending.empty()) {
        const std::filesystem::path element = std::move(pending.back());
        pending.pop_back();
        if (element.empty()) {
            trailingSlash = pending.empty();
            continue;
        }
        if (element == "." || element == absolute.root_path()) {
            continue;
        }
        if (element == "..") {
            resolved = resolved.parent_path();
            continue;
        }
        std::filesystem::path next = resolved / element;
        std::array<char, PATH_MAX> target{};
        const ssize_t length = ::readlink(next.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<size_t>(length) == target.size()) {
            resolved = std::move(next);
            continue;
        }
        if (++links > kMostLinks) {
            return path;
        }
        const std::filesystem::path linked(std::string(target.data(), static_cast<size_t>(length)));
        pending.insert(pending.end(), std::make_reverse_iterator(linked.end()),
                       std::make_reverse_iterator(linked.begin()));
        if (linked.is_absolute()) {
            resolved = linked.root_path();
        }
    }
    if (links == 0) {
        return path;
    }
    return trailingSlash ? resolved / "" : resolved;
}

void CheckOutputDirectory(const std::filesystem::path& directory)
{
    CheckOutputDirectory(directory, directory);
}

void CheckOutputDirectory(const std::filesystem::path& directory, const std::filesystem::path& output)
{
    CheckedNearest(directory, output);
}

void CheckOutputRoot(const std::filesystem::path& root)
{
    CheckAndTryDirectory(root, root);
}

void CheckOutputFiles(const std::filesystem::path& file, const std::filesystem::path& ownFile,
                      const std::filesystem::path& output)
{
    for (const auto& [path, followLink] : {std::pair{file, true}, std::pair{ownFile, false}}) {
        const std::string error = FileError(path, followLink);
        if (!error.empty()) {
            throw std::runtime_error("Output path is not writable: \"" + Printable(path.native()) + "\": " + error +
                                     OutputNamed(path, output) +
                                     "; give a path that names a regular file, or nothing yet");
        }
    }
    CheckAndTryDirectory(file.has_parent_path() ? file.parent_path() : ".", output);
}

} // namespace cmaf::muxer
