#pragma once

#include <cmaf/muxer/detail/firsterror.h>

namespace cmaf::muxer {

// Closes every track even when one fails, so that a failing track keeps
// none of the others from finishing; the first error is raised afterwards.
template <class Tracks, class Close>
void CloseAll(const Tracks& tracks, Close close)
{
    FirstError<> errors;
    for (const auto& track : tracks) {
        errors.Try([&close, &track] { close(*track); });
    }
    errors.Rethrow();
}

} // namespace cmaf::muxer
