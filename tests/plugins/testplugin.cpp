// A plug-in for the loading tests. Every test plug-in is built from this
// source; its definitions give it its identity and its variations:
//   LOOMTEST_ID                   10 to 35, distinct per plug-in
//   LOOMTEST_TYPE_FLAGS           type flags (default 1, media)
//   LOOMTEST_MIN_BOXLOOM_VERSION  minimum boxloom version (default 0)
//   LOOMTEST_INTERFACE            the interface number it states (default this library's)
//   LOOMTEST_CLAIMS_H264          also lists Codec::H264, 'avc1' and 'vmhd'
//   LOOMTEST_SHARED_KEYS          also lists the media header 'ltsh' and the scheme 'cenc'
//   LOOMTEST_BAD_EXTENSION        names the track-file extension kLoomTestBadExtensions[N]
//   LOOMTEST_ENTRY_IN_SETUP       its handler makes a visual sample entry in SetupTrack, keeps the
//                                 'moov' of every header it sets up, and writes the width and height
//                                 of the first frame's first four bytes into the entry and those
//                                 headers' 'tkhd'
//   LOOMTEST_WITHOUT_SIMPLE_NAME, LOOMTEST_WITHOUT_CODEC_LIST,
//   LOOMTEST_WITHOUT_MEDIA_HEADER_DESTROY, LOOMTEST_WITHOUT_INTERFACE  leave out that export

#include "testplugin.h"

#include <cmaf/box/isobmff/mediaheader.h>
#include <cmaf/box/isobmff/sample/sampleentry.h>
#include <cmaf/box/isobmff/sample/visualsampleentry.h>
#include <cmaf/common/types.h>
#include <cmaf/muxer/cmafheader.h>
#include <cmaf/muxer/crypto.h>
#include <cmaf/muxer/extensionentrypoints.h>
#include <cmaf/muxer/mediahandler.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#ifndef LOOMTEST_TYPE_FLAGS
#define LOOMTEST_TYPE_FLAGS 1
#endif
#ifndef LOOMTEST_MIN_BOXLOOM_VERSION
#define LOOMTEST_MIN_BOXLOOM_VERSION 0
#endif
#ifndef LOOMTEST_INTERFACE
#define LOOMTEST_INTERFACE cmaf::muxer::kBoxloomInterface
#endif

// Two macros so that LOOMTEST_ID is expanded before # applies: with LOOMTEST_ID 12,
// LOOMTEST_STRING gives "12", while LOOMTEST_TEXT(LOOMTEST_ID) would give "LOOMTEST_ID".
#define LOOMTEST_TEXT(value) #value
#define LOOMTEST_STRING(value) LOOMTEST_TEXT(value)

namespace {

using namespace cmaf::muxer;
using cmaf::box::isobmff::BoxType;
using cmaf::box::isobmff::MediaHeader;
using cmaf::box::isobmff::MovieBox;
using cmaf::box::isobmff::SampleEntry;
using cmaf::box::isobmff::VisualSampleEntry;
using cmaf::common::Fourcc;

static_assert(LOOMTEST_ID >= 10 && LOOMTEST_ID <= 35, "two decimal digits and one letter per plug-in");

// Built once when the library loads. GetExtensionIdentifier hands out kIdentifier.c_str(), which
// stays valid because the string lives for as long as the library does.
const std::string kIdentifier = LoomTestIdentifier(LOOMTEST_ID);
const LoomTestKeys kKeys = LoomTestKeysOf(LOOMTEST_ID);

// The plug-in's own codec always comes first. The optional entries follow it, so the list has one
// or two members.
const CodecInfo kCodecs[] = {
    kKeys.codec,
#ifdef LOOMTEST_CLAIMS_H264
    Codec::H264,
#endif
};

const uint32_t kSampleEntryTypes[] = {
    kKeys.sampleEntryType,
#ifdef LOOMTEST_CLAIMS_H264
    Fourcc("avc1"),
#endif
};

// With both definitions the list holds three types in this order: the plug-in's own, 'vmhd', then
// 'ltsh'.
const uint32_t kMediaHeaderTypes[] = {
    kKeys.mediaHeaderType,
#ifdef LOOMTEST_CLAIMS_H264
    Fourcc("vmhd"),
#endif
#ifdef LOOMTEST_SHARED_KEYS
    Fourcc("ltsh"),
#endif
};

const uint32_t kSchemes[] = {
    kKeys.scheme,
#ifdef LOOMTEST_SHARED_KEYS
    Fourcc("cenc"),
#endif
};

// Tallies of the calls and objects made and destroyed through this plug-in's exports.
// LoomTestGetCounts hands out this object's address.
LoomTestCounts counts;

// Hands out a pointer to the namespace-scope array, which stays valid while the library is loaded,
// and its element count, which the template deduces.
template <std::size_t Size>
void List(const uint32_t (&codes)[Size], const uint32_t** types, uint32_t* count)
{
    *types = codes;
    *count = Size;
}

template <std::size_t Size>
bool Lists(const uint32_t (&codes)[Size], uint32_t code)
{
    return std::find(std::begin(codes), std::end(codes), code) != std::end(codes);
}

#ifdef LOOMTEST_ENTRY_IN_SETUP
using EntryBase = VisualSampleEntry;
#else
using EntryBase = SampleEntry;
#endif

// Built on VisualSampleEntry only with LOOMTEST_ENTRY_IN_SETUP, where the handler needs width and
// height setters. SetProtectedType is overridden to do nothing.
class TestEntry final : public EntryBase {
public:
    TestEntry(uint32_t type, uint32_t size) : EntryBase(static_cast<BoxType>(type), size) {}
    void SetProtectedType() override {}
};

#ifdef LOOMTEST_ENTRY_IN_SETUP
// A handler written to the media handler's contract: SetupTrack makes the
// sample entry, and the first frame's leading bytes give the picture size of
// the entry and of every header set up before that frame, which it reaches
// through the raw pointers it kept, unchecked, as such a handler may.
class TestHandler final : public VideoHandler {
public:
    CodecInfo GetCodec() const override { return kKeys.codec; }

    // Runs once per header. The entry is made on the first call and the same shared entry is added
    // to every header, so a picture size set later reaches all of them. If a first frame has
    // already been processed, the header's 'tkhd' gets the size at once; otherwise its movie box
    // waits for that frame.
    void SetupTrack(CMAFHeader& header) override
    {
        ++counts.setupCalls;
        VideoHandler::SetupTrack(header);
        if (!entry_) {
            entry_ = std::make_shared<TestEntry>(kKeys.sampleEntryType, 0);
        }
        AddSampleEntry(header, entry_);
        if (configured_) {
            DescribePicture(header.GetMovieBox());
        } else {
            awaitingPicture_.push_back(&header.GetMovieBox());
        }
    }

    // The first frame since configuration was cleared reads two big-endian 16-bit values: leading
    // bytes 01 40 00 F0 give width 320 and height 240. Every waiting header is then described and
    // the list is emptied. Each frame's bytes are appended to sample_, and the whole size is
    // reported as consumed.
    uint32_t ProcessFrame(const uint8_t* data, uint32_t size) override
    {
        // Remembers whether this frame did the configuring, so ForgetLastFrame undoes only that.
        configuredByLastFrame_ = !configured_;
        if (!configured_) {
            entry_->SetWidth(static_cast<uint16_t>(data[0] << 8 | data[1]));
            entry_->SetHeight(static_cast<uint16_t>(data[2] << 8 | data[3]));
            for (MovieBox* movie : awaitingPicture_) {
                DescribePicture(*movie);
            }
            awaitingPicture_.clear();
            configured_ = true;
        }
        sample_.insert(sample_.end(), data, data + size);
        return size;
    }

    // The track sets its headers up again for the next first frame.
    void ForgetLastFrame() override
    {
        // The size returns to zero and the next frame configures again. Any 'tkhd' sizes already
        // written keep their values.
        if (configuredByLastFrame_) {
            entry_->SetWidth(0);
            entry_->SetHeight(0);
            configured_ = false;
        }
    }

    void BuildFrame(const uint8_t*&, uint32_t&, uint32_t, bool) override {}
    std::shared_ptr<SampleEntry> GetSampleEntry() override { return entry_; }

private:
    void DescribePicture(MovieBox& movie) const
    {
        movie.GetTrackBox().GetTrackHeaderBox().SetWidth(entry_->GetWidth());
        movie.GetTrackBox().GetTrackHeaderBox().SetHeight(entry_->GetHeight());
    }

    std::shared_ptr<TestEntry> entry_;
    // Movie boxes of headers set up before the first frame. The handler does not own them.
    std::vector<MovieBox*> awaitingPicture_;
    bool configured_ = false;
    bool configuredByLastFrame_ = false;
};
#else
// Without LOOMTEST_ENTRY_IN_SETUP the handler reports no bytes consumed and has no sample entry.
class TestHandler final : public VideoHandler {
public:
    CodecInfo GetCodec() const override { return kKeys.codec; }
    uint32_t ProcessFrame(const uint8_t*, uint32_t) override { return 0; }
    void BuildFrame(const uint8_t*&, uint32_t&, uint32_t, bool) override {}
    std::shared_ptr<SampleEntry> GetSampleEntry() override { return nullptr; }
};
#endif

// A crypto context that only reports the scheme it was made for. It neither encrypts nor decrypts,
// and every operation does nothing.
class TestContext final : public Crypto {
public:
    explicit TestContext(uint32_t scheme) : scheme_(scheme) {}
    void Init(const CryptoInfo&, bool) override {}
    void Release() override {}
    uint32_t GetScheme() const override { return scheme_; }
    bool IsEncrypting() const override { return false; }
    bool IsDecrypting() const override { return false; }
    void ProtectHeader(CMAFHeader&) override {}
    void SetKey(const AesBlock&) override {}
    void SetIV(const AesBlock&) override {}
    void Encrypt(uint8_t*, const Cryptable*, uint32_t) override {}
    void Decrypt(uint8_t*, const Cryptable*, uint32_t) override {}

private:
    uint32_t scheme_;
};

// Both handler factories go through here, so handlersCreated counts handlers made from codec data
// and from sample entries alike. Their arguments are ignored.
MediaHandler* CreateHandler()
{
    ++counts.handlersCreated;
    return new TestHandler();
}

} // namespace

BOXLOOM_EXTENSION_EXPORT uint32_t GetExtensionTypeFlags()
{
    return LOOMTEST_TYPE_FLAGS;
}

BOXLOOM_EXTENSION_EXPORT const char* GetExtensionIdentifier()
{
    return kIdentifier.c_str();
}

BOXLOOM_EXTENSION_EXPORT const char* GetExtensionDisplayName()
{
    // Literal concatenation: with LOOMTEST_ID 12 this is "Loading test plug-in 12".
    return "Loading test plug-in " LOOMTEST_STRING(LOOMTEST_ID);
}

#ifndef LOOMTEST_WITHOUT_SIMPLE_NAME
BOXLOOM_EXTENSION_EXPORT const char* GetExtensionSimpleName()
{
    // With LOOMTEST_ID 12 this is "loomtest12".
    return "loomtest" LOOMTEST_STRING(LOOMTEST_ID);
}
#endif

BOXLOOM_EXTENSION_EXPORT uint64_t GetExtensionVersion()
{
    return 1;
}

BOXLOOM_EXTENSION_EXPORT uint64_t GetMinBoxloomVersion()
{
    return LOOMTEST_MIN_BOXLOOM_VERSION;
}

#ifndef LOOMTEST_WITHOUT_INTERFACE
BOXLOOM_EXTENSION_EXPORT uint32_t GetBoxloomInterface()
{
    // By default this is the kBoxloomInterface of the headers the plug-in was built against.
    return LOOMTEST_INTERFACE;
}
#endif

#ifndef LOOMTEST_WITHOUT_CODEC_LIST
BOXLOOM_EXTENSION_EXPORT void GetExtensionCodecs(const CodecInfo** codecs, uint32_t* count)
{
    *codecs = kCodecs;
    *count = std::size(kCodecs);
}
#endif

BOXLOOM_EXTENSION_EXPORT const char* GetExtensionTrackFileExtension()
{
#ifdef LOOMTEST_BAD_EXTENSION
    // LOOMTEST_BAD_EXTENSION is an index into kLoomTestBadExtensions from testplugin.h.
    return kLoomTestBadExtensions[LOOMTEST_BAD_EXTENSION];
#else
    return kLoomTestTrackFileExtension;
#endif
}

BOXLOOM_EXTENSION_EXPORT void GetExtensionSampleEntryTypes(const uint32_t** types, uint32_t* count)
{
    List(kSampleEntryTypes, types, count);
}

BOXLOOM_EXTENSION_EXPORT SampleEntry* CreateSampleEntryFromType(uint32_t type, uint32_t size)
{
    // An unlisted type gives nullptr and is not counted.
    if (!Lists(kSampleEntryTypes, type)) {
        return nullptr;
    }
    ++counts.entriesCreated;
    return new TestEntry(type, size);
}

BOXLOOM_EXTENSION_EXPORT MediaHandler* CreateMediaHandlerFromCodecData(const void*)
{
    return CreateHandler();
}

BOXLOOM_EXTENSION_EXPORT MediaHandler* CreateMediaHandlerFromSampleEntry(SampleEntry*)
{
    return CreateHandler();
}

BOXLOOM_EXTENSION_EXPORT void DestroyMediaHandler(MediaHandler* handler)
{
    // A handler that is not a TestHandler, or a null one, since dynamic_cast of null gives null,
    // is counted as foreign and not deleted.
    auto* own = dynamic_cast<TestHandler*>(handler);
    if (own == nullptr) {
        ++counts.foreignHandlers;
        return;
    }
    ++counts.handlersDestroyed;
    delete own;
}

BOXLOOM_EXTENSION_EXPORT void GetMediaTypeHeaderTypes(const uint32_t** types, uint32_t* count)
{
    List(kMediaHeaderTypes, types, count);
}

// Unlike sample entries, a header is made for any type, whether listed or not.
BOXLOOM_EXTENSION_EXPORT MediaHeader* CreateMediaTypeHeaderFromType(uint32_t type, uint32_t size)
{
    ++counts.headersCreated;
    return new MediaHeader(static_cast<BoxType>(type), size);
}

#ifndef LOOMTEST_WITHOUT_MEDIA_HEADER_DESTROY
// Frees, within this library, a header made by CreateMediaTypeHeaderFromType.
BOXLOOM_EXTENSION_EXPORT void DestroyMediaTypeHeader(MediaHeader* header)
{
    ++counts.headersDestroyed;
    delete header;
}
#endif

BOXLOOM_EXTENSION_EXPORT Crypto* CreateCryptoContext(uint32_t scheme)
{
    // An unlisted scheme gives nullptr and is not counted.
    if (!Lists(kSchemes, scheme)) {
        return nullptr;
    }
    ++counts.contextsCreated;
    return new TestContext(scheme);
}

// Expects a context made by CreateCryptoContext, since the pointer is cast to TestContext before
// deletion.
BOXLOOM_EXTENSION_EXPORT void DestroyCryptoContext(Crypto* context)
{
    ++counts.contextsDestroyed;
    context->Release();
    delete static_cast<TestContext*>(context);
}

BOXLOOM_EXTENSION_EXPORT void GetSupportedCryptoScheme(const uint32_t** schemes, uint32_t* count)
{
    List(kSchemes, schemes, count);
}

BOXLOOM_EXTENSION_EXPORT const LoomTestKeys* LoomTestGetKeys()
{
    return &kKeys;
}

// Gives the address of the live tallies, so a caller sees every later change.
BOXLOOM_EXTENSION_EXPORT const LoomTestCounts* LoomTestGetCounts()
{
    return &counts;
}
