#pragma once

#include <filesystem>
#include <initializer_list>
#include <string_view>

namespace cmaf::muxer {

// A name that becomes one element of a path (a set or track name, a file
// extension) must not climb out of, or reach below, the place it is put in:
// empty, ".", "..", a '/', a '\' or a NUL byte raise std::runtime_error
// naming the name.
void CheckPathComponent(std::string_view name);

// A path the file system cannot hold (an element over NAME_MAX bytes, the
// whole over PATH_MAX) would only fail at the first write, with an error
// naming no path; std::runtime_error naming it instead.
void CheckPathFits(const std::filesystem::path& path);

// A directory that outputs will create and write in: its nearest existing
// ancestor must be a directory this process may write in, so that a path
// that cannot be written fails when the output is set up rather than at
// the first frame. std::runtime_error naming both paths otherwise, and the
// output the directory is for (by default the directory itself).
void CheckOutputDirectory(const std::filesystem::path& directory);
void CheckOutputDirectory(const std::filesystem::path& directory, const std::filesystem::path& output);

// An output root is checked as above, then tried: an entry is made where
// the root's files or first missing directory will go and removed again,
// so that a root the file system refuses is reported by the muxer's Build,
// naming the root and the reason, rather than by the first cut.
void CheckOutputRoot(const std::filesystem::path& root);

// The files an output writes in one directory (a track file and its side
// file): a file already there must be a regular file this process may open
// for writing, which the check neither empties nor removes, and their
// directory is checked and tried once, as a root is. A directory, a device
// or a FIFO raises, since writing through one would hang or act on the
// device. std::runtime_error naming the file, the output and the system's
// reason.
void CheckOutputFiles(std::initializer_list<std::filesystem::path> files, const std::filesystem::path& output);

} // namespace cmaf::muxer
