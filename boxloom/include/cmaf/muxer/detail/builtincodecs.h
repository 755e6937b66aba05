#pragma once

namespace cmaf::muxer {

class ExtensionManager;

// Files the sample entry types of the built-in codecs: 'avc1', 'avc2',
// 'avc3', 'avc4' (H.264; 'avc2' and 'avc4' create nothing), 'hvc1', 'hev1'
// (HEVC) and 'mp4a' (AAC).
void RegisterBuiltInSampleEntries(ExtensionManager& manager);

} // namespace cmaf::muxer
