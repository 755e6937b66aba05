#include "decodefixture.h"

#include <qv/codec/decoder.h>

#include <gtest/gtest.h>

#include <sched.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace decode_fixture;

// Limits the calling thread, and every thread it starts from then on
// (FFmpeg's among them), to the first count of the CPUs it may use; FFmpeg
// sizes its threads by the CPUs the thread may use. The limit goes with the
// object.
class CpuLimit {
public:
    explicit CpuLimit(int count)
    {
        CPU_ZERO(&original_);
        EXPECT_EQ(sched_getaffinity(0, sizeof(original_), &original_), 0);
        cpu_set_t limited;
        CPU_ZERO(&limited);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
            if (CPU_ISSET(cpu, &original_)) {
                CPU_SET(cpu, &limited);
                ++taken;
            }
        }
        applied_ = CPU_COUNT(&limited);
        EXPECT_EQ(sched_setaffinity(0, sizeof(limited), &limited), 0);
    }
    CpuLimit(const CpuLimit&) = delete;
    CpuLimit& operator=(const CpuLimit&) = delete;
    ~CpuLimit() { sched_setaffinity(0, sizeof(original_), &original_); }

    // Fewer than asked on a machine with fewer CPUs.
    int Applied() const { return applied_; }

private:
    cpu_set_t original_;
    int applied_ = 0;
};

struct Stream {
    const char* label;
    bool hevc;
    std::vector<Unit> (*units)();
};

const Stream kStreams[] = {
    {"H264", false, H264Units},
    {"Hevc", true, HevcUnits},
    {"H264NoReorderDepthStated", false, NoVuiUnits},
    {"H264SplicedToBFrames", false, H264SpliceUnits},
    {"HevcSplicedToBFramesAndTwiceTheSize", true, HevcSpliceUnits},
};

struct HostCase {
    int cpus;
    uint32_t ring;
    bool lowLatency;
    Stream stream;
};

class DecoderSingleThreadHost : public DecoderTest, public ::testing::WithParamInterface<HostCase> {};

// A host on one thread takes the pictures after each Decode call. Whatever
// the CPU count, the end of the stream shows no more pictures than the ring
// holds: every picture comes out in display order, no call fails and nothing
// is reported, so no display waited for a buffer only to give up. Every ring
// here holds the streams' reorder depth and the display delay, also where
// the depth is not stated and the level's most is 3 pictures, and where a
// spliced stream raises it.
TEST_P(DecoderSingleThreadHost, TakesEveryPictureWithoutAFailedCall)
{
    const HostCase& host = GetParam();
    const CpuLimit limit(host.cpus);
    SCOPED_TRACE("on " + std::to_string(limit.Applied()) + " CPUs");
    ASSERT_TRUE(Initialize(host.stream.hevc ? 1 : 0, host.ring, host.lowLatency));
    const std::vector<Unit> units = host.stream.units();
    testing::internal::CaptureStderr();
    const Decoded decoded = DecodeAll(*decoder_, units);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(decoded.failures.empty());
    EXPECT_EQ(Timestamps(decoded.pictures), DisplayOrder(units));
}

std::vector<HostCase> HostCases()
{
    std::vector<HostCase> cases;
    for (const int cpus : {1, 2, 8}) {
        for (const uint32_t ring : {4U, 6U, 8U}) {
            for (const bool lowLatency : {false, true}) {
                for (const Stream& stream : kStreams) {
                    cases.push_back({cpus, ring, lowLatency, stream});
                }
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Hosts, DecoderSingleThreadHost, ::testing::ValuesIn(HostCases()), [](const auto& info) {
    const HostCase& host = info.param;
    return std::string(host.stream.label) + "Cpus" + std::to_string(host.cpus) + "Ring" + std::to_string(host.ring) +
           (host.lowLatency ? "LowLatency" : "Default");
});

}  // namespace
