#pragma once

#include <cmaf/export.h>

#include <string_view>

namespace cmaf::muxer {

// A name that becomes one element of a path (a set or track name, a file
// extension) must not climb out of, or reach below, the place it is put in:
// empty, ".", "..", a '/', a '\' or a NUL byte raise std::runtime_error
// naming the name.
BOXLOOM_API void CheckPathComponent(std::string_view name);

} // namespace cmaf::muxer
