// The layout plug-ins are built against: the classes that cross into them
// as live objects (their sizes, members and virtual order) and the records
// passed with them. A plug-in built against another layout is refused at
// load by its interface number, so a change to anything recorded here, or
// to what a recorded member means, goes with a new BOXLOOM_INTERFACE in
// CMakeLists.txt (the soname's number) unless the number has been raised
// since the last release; the exported symbols are recorded in
// tests/libraries/boxloom.exports.

#include <cmaf/box/isobmff/sampleflags.h>
#include <cmaf/muxer/codec.h>
#include <cmaf/muxer/crypto.h>
#include <cmaf/muxer/mediahandler.h>
#include <cmaf/muxer/subsample.h>
#include <cmaf/muxer/timescale.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace {

using namespace cmaf::muxer;

// Under the Itanium C++ ABI of g++ and clang, a pointer to a data member
// holds the member's offset, and a pointer to a virtual function one more
// than the byte offset of its slot in the virtual table.
template <class Member>
ptrdiff_t Offset(Member pointer)
{
    ptrdiff_t offset = 0;
    static_assert(sizeof(pointer) == sizeof(offset));
    std::memcpy(&offset, &pointer, sizeof(offset));
    return offset;
}

template <class Function>
ptrdiff_t Slot(Function pointer)
{
    struct {
        ptrdiff_t address;
        ptrdiff_t adjustment;
    } representation{};
    static_assert(sizeof(pointer) == sizeof(representation));
    std::memcpy(&representation, &pointer, sizeof(representation));
    return (representation.address - 1) / static_cast<ptrdiff_t>(sizeof(void*));
}

// Never made: they name the handlers' protected members.
struct MediaProbe : MediaHandler {
    static ptrdiff_t Sample() { return Offset(&MediaProbe::sample_); }
    static ptrdiff_t Input() { return Offset(&MediaProbe::input_); }
    static ptrdiff_t InputSize() { return Offset(&MediaProbe::inputSize_); }
    static ptrdiff_t InputPosition() { return Offset(&MediaProbe::inputPosition_); }
    static ptrdiff_t Cryptables() { return Offset(&MediaProbe::cryptables_); }
    static ptrdiff_t CryptableBase() { return Offset(&MediaProbe::cryptableBase_); }
    static ptrdiff_t FrameSizeLimit() { return Offset(&MediaProbe::frameSizeLimit_); }
    static ptrdiff_t Protected() { return Offset(&MediaProbe::protected_); }
};

struct VideoProbe : VideoHandler {
    static ptrdiff_t CodecDataRecord() { return Offset(&VideoProbe::codecData_); }
    static ptrdiff_t ReorderDepth() { return Offset(&VideoProbe::reorderDepth_); }
};

struct AudioProbe : AudioHandler {
    static ptrdiff_t CodecDataRecord() { return Offset(&AudioProbe::codecData_); }
};

struct Recorded {
    const char* what;
    ptrdiff_t measured;
    ptrdiff_t recorded;
};

#define RECORDED(measure, recorded) (Recorded{#measure, static_cast<ptrdiff_t>(measure), (recorded)})

void ExpectAsRecorded(std::initializer_list<Recorded> table)
{
    for (const Recorded& entry : table) {
        EXPECT_EQ(entry.measured, entry.recorded)
            << entry.what << " changed: plug-ins built before lay it out otherwise (see the head of this file)";
    }
}

TEST(InterfaceLayout, HandlersKeepTheirSizesAndMembers)
{
    ExpectAsRecorded({
        RECORDED(sizeof(MediaHandler), 104),
        RECORDED(MediaProbe::Sample(), 8),
        RECORDED(MediaProbe::Input(), 32),
        RECORDED(MediaProbe::InputSize(), 40),
        RECORDED(MediaProbe::InputPosition(), 48),
        RECORDED(MediaProbe::Cryptables(), 56),
        RECORDED(MediaProbe::CryptableBase(), 80),
        RECORDED(MediaProbe::FrameSizeLimit(), 88),
        RECORDED(MediaProbe::Protected(), 96),
        // The bases' members begin in the tail padding of MediaHandler.
        RECORDED(sizeof(VideoHandler), 152),
        RECORDED(VideoProbe::CodecDataRecord(), 100),
        // The reorder depth since interface 4; a flag "presents in decode order" before.
        RECORDED(VideoProbe::ReorderDepth(), 148),
        RECORDED(sizeof(AudioHandler), 152),
        RECORDED(AudioProbe::CodecDataRecord(), 100),
        RECORDED(sizeof(Crypto), 8),
    });
}

TEST(InterfaceLayout, VirtualFunctionsKeepTheirSlots)
{
    ExpectAsRecorded({
        RECORDED(Slot(&MediaHandler::GetSample), 0),
        RECORDED(Slot(&MediaHandler::SetInput), 1),
        RECORDED(Slot(&MediaHandler::GetCodec), 2),
        RECORDED(Slot(&MediaHandler::GetCodecData), 3),
        RECORDED(Slot(&MediaHandler::SetupTrack), 4),
        RECORDED(Slot(&MediaHandler::GetDefaultSampleFlags), 5),
        RECORDED(Slot(&MediaHandler::GetSyncSampleFlags), 6),
        RECORDED(Slot(&MediaHandler::GetNonSyncSampleFlags), 7),
        RECORDED(Slot(&MediaHandler::ProcessFrame), 8),
        RECORDED(Slot(&MediaHandler::BuildFrame), 9),
        RECORDED(Slot(&MediaHandler::ListsCryptables), 10),
        RECORDED(Slot(&MediaHandler::ForgetLastFrame), 11),
        RECORDED(Slot(&MediaHandler::GetPictureAccess), 12),
        // The bases' overrides keep the slots above; their own follow.
        RECORDED(Slot(&VideoHandler::GetCodecData), 3),
        RECORDED(Slot(&VideoHandler::SetupTrack), 4),
        RECORDED(Slot(&VideoHandler::GetSampleEntry), 13),
        RECORDED(Slot(&AudioHandler::GetCodecData), 3),
        RECORDED(Slot(&AudioHandler::SetupTrack), 4),
        RECORDED(Slot(&AudioHandler::GetSampleEntry), 13),
        RECORDED(Slot(&Crypto::Init), 0),
        RECORDED(Slot(&Crypto::Release), 1),
        RECORDED(Slot(&Crypto::GetScheme), 2),
        RECORDED(Slot(&Crypto::IsEncrypting), 3),
        RECORDED(Slot(&Crypto::IsDecrypting), 4),
        RECORDED(Slot(&Crypto::ProtectHeader), 5),
        RECORDED(Slot(&Crypto::SetKey), 6),
        RECORDED(Slot(&Crypto::SetIV), 7),
        RECORDED(Slot(&Crypto::Encrypt), 8),
        RECORDED(Slot(&Crypto::Decrypt), 9),
        RECORDED(Slot(&Crypto::GetPerSampleIVSize), 10),
        RECORDED(Slot(&Crypto::GetSampleIV), 11),
        RECORDED(Slot(&Crypto::MapSubsamples), 12),
        RECORDED(Slot(&Crypto::EncryptSample), 13),
        RECORDED(Slot(&Crypto::DecryptSample), 14),
    });
}

TEST(InterfaceLayout, RecordsPassedAcrossKeepTheirSizes)
{
    ExpectAsRecorded({
        RECORDED(sizeof(CodecInfo), 48),
        RECORDED(sizeof(CodecData), 36),
        RECORDED(sizeof(VideoCodecData), 48),
        RECORDED(sizeof(AudioCodecData), 48),
        RECORDED(sizeof(Timescale), 8),
        RECORDED(sizeof(SampleFlags), 4),
        RECORDED(sizeof(CryptoInfo), 120),
        RECORDED(sizeof(PsshInfo), 80),
        RECORDED(sizeof(Cryptable), 8),
        RECORDED(sizeof(SubsampleInfo), 8),
    });
}

} // namespace
