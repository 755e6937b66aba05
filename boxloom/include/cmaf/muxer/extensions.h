#pragma once

#include <cmaf/export.h>

#include <cstdint>

namespace cmaf::muxer {

// Loads the named plug-ins in order and registers what they provide. A bare
// name N loads libN.so through the loader's search (libraries beside
// libboxloom.so are found); a name with a '/' is a path. A library that does
// not load is skipped, and the errors that then miss what it provides name
// it with the loader's reason. A library that is not a plug-in raises
// std::runtime_error "Invalid extension library", one that needs a later
// boxloom "Boxloom version is unmatched", each naming the library; the
// names after it are then not loaded. Must not run at the same time as any other use of the library.
BOXLOOM_API void LoadCMAFExtensions(const char* const* names, uint32_t count);

} // namespace cmaf::muxer
