#pragma once

namespace cmaf::muxer {

class ExtensionManager;

// Files the providers of the built-in codecs, as a loaded library's would be
// filed but without a library: H.264 under 'avc1', 'avc2', 'avc3', 'avc4'
// ('avc2' and 'avc4' create no sample entry), HEVC under 'hvc1', 'hev1' and
// AAC under 'mp4a'.
void RegisterBuiltInCodecs(ExtensionManager& manager);

// Files the providers of 'hmhd', 'nmhd', 'smhd', 'sthd' and 'vmhd'.
void RegisterBuiltInMediaHeaders(ExtensionManager& manager);

} // namespace cmaf::muxer
