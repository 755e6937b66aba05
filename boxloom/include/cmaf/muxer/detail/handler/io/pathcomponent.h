#pragma once

#include <filesystem>
#include <string_view>

namespace cmaf::muxer {

// A name that becomes one element of a path (a set or track name, a file
// extension) must not climb out of, or reach below, the place it is put in:
// empty, ".", "..", a '/', a '\' or a NUL byte raise std::runtime_error
// naming the name.
void CheckPathComponent(std::string_view name);

// A path the file system cannot hold (an element over NAME_MAX bytes, the
// whole over PATH_MAX) would only fail at the first write, with an error
// naming no path; std::runtime_error naming it instead, and after it, in
// brackets, what the path is where the host did not give it (`what`).
void CheckPathFits(const std::filesystem::path& path, std::string_view what = {});

// Where a file made at the path lands: each symbolic link in it replaced by
// what it names, as the kernel follows them when it makes the file, so that
// a link to a file or folder still to be made is judged and written there.
// The path as given when it holds no link (or more links than the kernel
// follows, which the checks then refuse); absolute otherwise. A trailing
// '/' stays, since it makes the path a folder's.
std::filesystem::path ResolvedPath(const std::filesystem::path& path);

// A directory that outputs will create and write in: its nearest existing
// ancestor must be a directory this process may write in, so that a path
// that cannot be written fails when the output is set up rather than at
// the first frame. std::runtime_error naming both paths otherwise, and the
// output the directory is for (by default the directory itself).
void CheckOutputDirectory(const std::filesystem::path& directory);
void CheckOutputDirectory(const std::filesystem::path& directory, const std::filesystem::path& output);

// An output root is checked as above, and where the system's permission
// check cannot tell (a privileged process, which it lets pass where the
// file system may still refuse, as a read-only or virtual one does even
// for root) an entry is made and removed again, so that a root the file
// system refuses is reported by the muxer's Build, naming the root and the
// reason, rather than by the first cut.
void CheckOutputRoot(const std::filesystem::path& root);

// The files an output writes in one directory, as ResolvedPath gives them:
// its file, and a file of its own beside it (a track file's side file). A
// file already at either must be a regular file this process may write,
// which the check neither opens nor changes, and their directory is checked
// as a root is. A directory, a device or a FIFO raises, since writing
// through one would hang or act on the device, and so does a link where
// the output's own file goes, which is never written through.
// std::runtime_error naming the file, the output and the system's reason.
void CheckOutputFiles(const std::filesystem::path& file, const std::filesystem::path& ownFile,
                      const std::filesystem::path& output);

} // namespace cmaf::muxer
