/*
 * Defines the UUIDs of the codec data kinds and the records of the built-in codecs. Each record
 * pairs its own UUID, a short name and a description with the UUID of its data kind.
 */
#include <cmaf/muxer/codec.h>

namespace cmaf::muxer {

// Constant initialisation only: loading the library runs no code for these.

namespace {

// Each data-kind UUID is named once, so the CodecDataType members and the codec records share the
// same constants.
constexpr UUID kUnknownData("638c7c02-f5e4-4f5c-8f1e-a4121e5add09");
constexpr UUID kVideoData("396deca7-2afd-4c4b-b7ed-a89cab6b0540");
constexpr UUID kAudioData("ff10d4fd-de79-434b-8d75-0c00cc557c3e");

} // namespace

// constinit makes the build fail if any of these would need dynamic initialisation, so no
// initialisation order can bite.
constinit const UUID CodecDataType::CDT_UNKNOWN = kUnknownData;
constinit const UUID CodecDataType::CDT_VIDEO_DATA = kVideoData;
constinit const UUID CodecDataType::CDT_AUDIO_DATA = kAudioData;

constinit const CodecInfo Codec::UNKNOWN{
    UUID("4ab30f75-4933-471f-9e52-02b00dd232c3"), "Unknown", "Unknown codec", kUnknownData};
constinit const CodecInfo Codec::H264{
    UUID("63362c4b-c2fa-4337-a191-b9c10f73553b"), "h264", "Advanced Video Coding", kVideoData};
constinit const CodecInfo Codec::HEVC{
    UUID("d5212fa8-6f4a-4ef5-a091-2187c5bca6d2"), "hevc", "High Efficiency Video Coding", kVideoData};
constinit const CodecInfo Codec::AAC{
    UUID("3f93a116-8850-4c32-bebe-af3aa3a1d2a7"), "aac", "Advanced Audio Coding", kAudioData};

} // namespace cmaf::muxer
