#pragma once

#include <exception>

namespace cmaf::muxer {

// Closes every track even when one fails, so that a failing track keeps
// none of the others from finishing; the first error is raised afterwards.
template <class Tracks, class Close>
void CloseAll(const Tracks& tracks, Close close)
{
    std::exception_ptr firstError;
    for (const auto& track : tracks) {
        try {
            close(*track);
        } catch (...) {
            if (!firstError) {
                firstError = std::current_exception();
            }
        }
    }
    if (firstError) {
        std::rethrow_exception(firstError);
    }
}

} // namespace cmaf::muxer
