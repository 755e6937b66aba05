// Feeds arbitrary bytes to the V3C plug-in: its handler in either direction,
// made by the functions behind the plug-in's exports, and its boxes. Memory,
// each frame and the samples together must stay within a fixed multiple of
// the bytes handed in, and a demuxed frame may hold no more than its sample
// and the entry's units, within their bound. The clean errors of malformed
// input are caught; anything else is a finding.
//
// Input: byte 0 chooses the case, its low seven bits % 3; its top bit
// chooses wide pieces (handlerinput.h): 4-byte lengths and sample sizes,
// 2-byte sample counts, and frames that repeat a pattern a 4-byte count of
// times.
// - 0, muxing: the rest is frames, each a length and that many bytes (cut
//   short at the end of the input), muxed one by one into a 'v3eg' track;
//   its samples, built back by a handler made from the muxing entry, must
//   come back byte for byte.
// - 1, demuxing: a length and that many bytes of a 'v3e1' entry, a count and
//   that many sample sizes (top bit: key frame), then the media data the
//   frames are built from.
// - 2, boxes: the rest read as each V3C box and entry in turn; a box read
//   whole must write back what a second read of its bytes writes.

#include "handlerinput.h"

#include "atlassampleentry.h"
#include "atlastilesampleentry.h"
#include "bitstreamsampleentry.h"
#include "v3catlastileconfigurationbox.h"
#include "v3cconfigurationbox.h"
#include "v3chandler.h"
#include "v3cunitheaderbox.h"
#include "volumetricvisualmediaheaderbox.h"

#include <cmaf/box/boxfactory.h>
#include <cmaf/muxer/v3ccodec.h>
#include <qv/common/exceptions/qvexception.h>
#include <qv/common/io/bytearraystream.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

namespace {

using namespace cmaf::muxer;
using qv::common::exceptions::QvException;
using Bytes = std::span<const uint8_t>;
using ByteVector = std::vector<uint8_t>;

struct HandlerDeleter {
    void operator()(MediaHandler* handler) const { DestroyV3CHandler(handler); }
};
using HandlerPtr = std::unique_ptr<MediaHandler, HandlerDeleter>;

void Check(bool condition)
{
    handler_input::Check(condition, "V3C check failed");
}

// Builds each sample back and compares it with what was muxed.
void BuildBack(cmaf::box::isobmff::SampleEntry& entry, const ByteVector& samples, const std::vector<uint32_t>& sizes,
               const handler_input::Budget& budget)
{
    const HandlerPtr handler(CreateV3CHandlerFromSampleEntry(&entry));
    Check(handler != nullptr);
    handler->SetInput(samples.data(), static_cast<uint32_t>(samples.size()));
    uint64_t offset = 0;
    for (const uint32_t size : sizes) {
        const uint8_t* frame = nullptr;
        uint32_t frameSize = 0;
        handler->BuildFrame(frame, frameSize, size, true);
        const auto& descriptor = *reinterpret_cast<const V3CFrameDescriptor*>(frame);
        Check(frameSize == kV3CFrameDescriptorSize && descriptor.size == size);
        budget.Out(descriptor.size);
        Check(std::equal(descriptor.data, descriptor.data + size, samples.begin() + static_cast<std::ptrdiff_t>(offset)));
        offset += size;
    }
}

void Mux(handler_input::Reader input, handler_input::Budget& budget)
{
    const V3CCodecData codecData;
    const HandlerPtr handler(CreateV3CHandlerFromCodecData(&codecData));
    std::vector<uint32_t> sizes;
    while (!input.Empty()) {
        const ByteVector frame = input.Unit();
        budget.In(frame.size());
        const V3CFrameDescriptor descriptor{1, frame.data(), static_cast<uint32_t>(frame.size()), 0};
        try {
            sizes.push_back(handler->ProcessFrame(reinterpret_cast<const uint8_t*>(&descriptor), sizeof(descriptor)));
        } catch (const QvException&) {
        }
    }
    const auto [data, size] = handler->GetSample();
    budget.Out(size);
    uint64_t total = 0;
    for (const uint32_t sampleSize : sizes) {
        total += sampleSize;
    }
    Check(total == size);
    if (!sizes.empty()) {
        const ByteVector samples(data, data + size);
        BuildBack(*static_cast<V3CHandler&>(*handler).GetSampleEntry(), samples, sizes, budget);
    }
}

void Demux(handler_input::Reader input, handler_input::Budget& budget)
{
    const Bytes entryBytes = input.Piece();
    budget.In(entryBytes.size());
    qv::common::io::ByteArrayInputStream entryStream(entryBytes.data(), entryBytes.size());
    std::unique_ptr<cmaf::box::v3c::V3E1SampleEntry> entry;
    try {
        entry = std::make_unique<cmaf::box::v3c::V3E1SampleEntry>(
            cmaf::box::isobmff::ReadSingleBox<cmaf::box::v3c::V3E1SampleEntry>(entryStream));
    } catch (const QvException&) {
        entry = std::make_unique<cmaf::box::v3c::V3E1SampleEntry>();
    }
    const HandlerPtr handler(CreateV3CHandlerFromSampleEntry(entry.get()));
    Check(handler != nullptr);
    // Every frame gets the entry's units back, so a bound on them is all
    // that keeps the frames in proportion to the samples.
    const auto& configuration = entry->GetV3CConfigurationBox();
    const uint64_t setupBytes = std::min(
        SetupBytesOf(configuration.GetV3CParameterSets(), configuration.GetSetupUnitArrays()), kMostSetupBytes);
    std::vector<std::pair<uint32_t, bool>> samples(input.Count());
    for (auto& sample : samples) {
        sample = input.SampleSize();
    }
    const Bytes mediaData = input.Rest();
    budget.In(mediaData.size());
    handler->SetInput(mediaData.data(), static_cast<uint32_t>(mediaData.size()));
    for (const auto& [size, key] : samples) {
        const uint8_t* frame = nullptr;
        uint32_t frameSize = 0;
        try {
            handler->BuildFrame(frame, frameSize, size, key);
            const uint32_t frameBytes = reinterpret_cast<const V3CFrameDescriptor*>(frame)->size;
            budget.Out(frameBytes);
            Check(frameBytes <= size + setupBytes);
        } catch (const QvException&) {
        }
    }
}

template <class T>
void ReadWriteRead(Bytes input)
{
    ByteVector first;
    try {
        qv::common::io::ByteArrayInputStream stream(input.data(), input.size());
        const T box = cmaf::box::isobmff::ReadSingleBox<T>(stream);
        qv::common::io::ByteArrayOutputStream out(0);
        out << box;
        first.assign(out.GetData().begin(), out.GetData().end());
        Check(first.size() == box.GetSize());
    } catch (const QvException&) {
        return;
    } catch (const std::runtime_error&) {
        return;
    }
    qv::common::io::ByteArrayInputStream again(first.data(), first.size());
    const T reread = cmaf::box::isobmff::ReadSingleBox<T>(again);
    qv::common::io::ByteArrayOutputStream out(0);
    out << reread;
    Check(ByteVector(out.GetData().begin(), out.GetData().end()) == first);
}

void Boxes(Bytes input)
{
    using namespace cmaf::box::v3c;
    ReadWriteRead<V3CConfigurationBox>(input);
    ReadWriteRead<V3CAtlasTileConfigurationBox>(input);
    ReadWriteRead<V3CUnitHeaderBox>(input);
    ReadWriteRead<VolumetricVisualMediaHeaderBox>(input);
    ReadWriteRead<V3E1SampleEntry>(input);
    ReadWriteRead<V3EGSampleEntry>(input);
    ReadWriteRead<AtlasTileSampleEntry>(input);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const Bytes input(data + 1, size - 1);
    const handler_input::Reader reader(input, (data[0] & handler_input::kWide) != 0);
    handler_input::Budget budget;
    try {
        switch ((data[0] & 0x7Fu) % 3) {
        case 0:
            Mux(reader, budget);
            break;
        case 1:
            Demux(reader, budget);
            break;
        default:
            budget.In(input.size());
            Boxes(input);
            break;
        }
    } catch (const QvException&) {
    }
    budget.Finish();
    return 0;
}
