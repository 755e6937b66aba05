/*
 * These checks reject a name that is not one plain path component, and a path longer than the file
 * system allows. Each failure throws runtime_error, and the message shows any NUL byte as "\0".
 */
#include <cmaf/muxer/detail/handler/io/pathcomponent.h>

#include <climits>
#include <stdexcept>
#include <string>

namespace cmaf::muxer {

namespace {

bool IsSingleComponent(std::string_view name)
{
    // The explicit length of 3 keeps the NUL in the set of rejected characters; a plain literal
    // would end before it.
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
    // PATH_MAX counts the terminating NUL, so the whole path must stay strictly below it, while
    // each element may reach NAME_MAX.
    bool fits = path.native().size() < PATH_MAX;
    for (const std::filesystem::path& element : path) {
        fits = fits && element.native().size() <= NAME_MAX;
    }
    if (!fits) {
        throw std::runtime_error("Path too long for the file system: \"" + Printable(path.native()) + "\"");
    }
}

} // namespace cmaf::muxer
