// Feeds arbitrary bytes to the AV1 plug-in's handler in either direction,
// to its 'av01' and 'av1C' readers and to its OBU readers. The plug-in's
// objects are linked in, so nothing is loaded. Memory, each frame and the
// samples together must stay within a fixed multiple of the bytes handed
// in. The clean errors of malformed input are caught; anything else is a
// finding.
//
// Input: byte 0 chooses the case, its low seven bits % 3; its top bit
// chooses wide pieces (handlerinput.h): 4-byte lengths and sample sizes,
// 2-byte sample counts, and units that repeat a pattern a 4-byte count of
// times, such as a unit of a million tiny OBUs.
// - 0: muxing. The rest is temporal units, each a length and that many
//   bytes (cut short at the end of the input). Each must grow the sample
//   buffer by the size it returns, a refused one not at all; then the
//   samples are built back into frames by a handler made from the muxing
//   handler's entry, written and read back.
// - 1: demuxing. A length and that many bytes of an 'av01' entry, a count
//   and that many sample sizes (top bit: key frame), then the media data the
//   frames are built from.
// - 2: each piece, split as the temporal units are, through the LEB128,
//   uvlc, OBU header and sequence header readers, and the sequence header
//   check.

#include "av1handler.h"
#include "av1sampleentry.h"
#include "leb128.h"
#include "obuheader.h"
#include "obusequenceheader.h"
#include "uvlc.h"
#include "handlerinput.h"

#include <cmaf/box/boxfactory.h>
#include <cmaf/muxer/cmafheader.h>
#include <qv/common/io/bytearraystream.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

namespace {

using namespace cmaf::muxer;
using cmaf::box::av1::AV1SampleEntry;
using qv::common::io::ByteArrayInputStream;
using qv::common::io::ByteArrayOutputStream;
using namespace handler_input;

// Each frame is its sample behind a temporal delimiter.
void BuildFrames(AV1Handler& handler, Bytes mediaData, const std::vector<SampleToBuild>& samples,
                 const Budget& budget)
{
    handler.SetInput(mediaData.data(), static_cast<uint32_t>(mediaData.size()));
    for (const SampleToBuild& sample : samples) {
        Clean([&] {
            const uint8_t* frame = nullptr;
            uint32_t frameSize = 0;
            handler.BuildFrame(frame, frameSize, sample.size, sample.key);
            Check(frameSize == sample.size + 2 && frame[0] == 0x12 && frame[1] == 0x00, "frame is not its sample");
            budget.Out(frameSize);
        });
    }
    handler.Reset();
}

// Writes the entry and reads it back, as a file would carry it.
std::unique_ptr<AV1SampleEntry> Reread(const AV1SampleEntry& entry)
{
    ByteArrayOutputStream out(0);
    out << entry;
    const auto written = out.GetData();
    const std::vector<uint8_t> bytes(written.begin(), written.end());
    ByteArrayInputStream in(bytes.data(), bytes.size());
    auto read = std::make_unique<AV1SampleEntry>(cmaf::box::isobmff::ReadSingleBox<AV1SampleEntry>(in));
    Check(read->GetSize() == bytes.size(), "entry reads back to another size");
    return read;
}

void Mux(Reader input, Budget& budget)
{
    VideoCodecData video;
    video.width = 128;
    video.height = 96;
    AV1Handler muxing(&video);
    std::vector<SampleToBuild> samples;
    while (!input.Empty()) {
        const std::vector<uint8_t> unit = input.Unit();
        budget.In(unit.size());
        // Never raises, whatever the bytes.
        static_cast<void>(muxing.GetPictureAccess(unit.data(), static_cast<uint32_t>(unit.size())));
        const uint64_t before = muxing.GetSample().second;
        uint64_t appended = 0;
        Clean([&] {
            const uint32_t size = muxing.ProcessFrame(unit.data(), static_cast<uint32_t>(unit.size()));
            samples.push_back({size, samples.size() % 2 == 0});
            appended = size;
        });
        // A refused unit leaves nothing behind.
        Check(muxing.GetSample().second == before + appended, "sample bytes differ from the size returned");
    }
    CMAFHeader header;
    Clean([&] { muxing.SetupTrack(header); });
    const auto [data, size] = muxing.GetSample();
    budget.Out(size);
    const std::vector<uint8_t> chunk(data, data + size);
    const auto entry = std::static_pointer_cast<AV1SampleEntry>(muxing.GetSampleEntry());
    if (entry) {
        const std::unique_ptr<AV1SampleEntry> read = Reread(*entry);
        AV1Handler demuxing(*read);
        BuildFrames(demuxing, chunk, samples, budget);
    }
    muxing.Reset();
}

void Demux(Reader input, Budget& budget)
{
    const Bytes description = input.Piece();
    budget.In(description.size());
    std::unique_ptr<AV1SampleEntry> entry;
    Clean([&] {
        ByteArrayInputStream stream(description.data(), description.size());
        entry = std::make_unique<AV1SampleEntry>(cmaf::box::isobmff::ReadSingleBox<AV1SampleEntry>(stream));
    });
    if (!entry) {
        return;
    }
    Clean([&] { Reread(*entry); });
    AV1Handler demuxing(*entry);
    std::vector<SampleToBuild> samples(input.Count());
    for (SampleToBuild& sample : samples) {
        const auto [size, key] = input.SampleSize();
        sample = {size, key};
    }
    budget.In(input.Rest().size());
    BuildFrames(demuxing, input.Rest(), samples, budget);
}

template <class Syntax>
void ReadWithin(Bytes piece)
{
    Clean([&] {
        ByteArrayInputStream stream(piece.data(), piece.size());
        Syntax syntax;
        syntax.Read(stream);
        Check(stream.GetPosition() <= piece.size(), "read past the data");
        // The bits left in the last byte are dropped, as the handler does.
        if (const uint64_t left = stream.GetBufferedBits(); left != 0) {
            stream.SetBitMode(left);
            uint8_t rest = 0;
            stream >> rest;
        }
    });
}

void ParseSyntax(Reader input, Budget& budget)
{
    while (!input.Empty()) {
        const std::vector<uint8_t> piece = input.Unit();
        budget.In(piece.size());
        ReadWithin<Leb128>(piece);
        ReadWithin<Uvlc>(piece);
        ReadWithin<OBUHeader>(piece);
        ReadWithin<OBUSequenceHeader>(piece);
        Clean([&] { ParseSequenceHeader(OBUHeader(), piece); });
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const Reader input(Bytes(data, size).subspan(1), (data[0] & kWide) != 0);
    Budget budget;
    switch ((data[0] & 0x7Fu) % 3u) {
    case 0:
        Mux(input, budget);
        break;
    case 1:
        Demux(input, budget);
        break;
    default:
        ParseSyntax(input, budget);
        break;
    }
    budget.Finish();
    return 0;
}
