#pragma once

#include <cmaf/export.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace cmaf::muxer {

// The sampling-frequency index of MPEG-4 audio, as AudioSpecificConfig and
// the ADTS header carry it.
enum class SamplingFrequency : uint8_t {
    Hz96000 = 0,
    Hz88200 = 1,
    Hz64000 = 2,
    Hz48000 = 3,
    Hz44100 = 4,
    Hz32000 = 5,
    Hz24000 = 6,
    Hz22050 = 7,
    Hz16000 = 8,
    Hz12000 = 9,
    Hz11025 = 10,
    Hz8000 = 11,
    Hz7350 = 12,
};

// The frequency in Hz; 1 for a value outside the table.
BOXLOOM_API uint32_t SamplingFrequencyToValue(SamplingFrequency frequency);

// The index nearest to the frequency by the MPEG-4 audio thresholds. 7350 Hz
// is never returned.
BOXLOOM_API SamplingFrequency ValueToSamplingFrequency(uint32_t hertz);

// A tick lasts numerator / denominator seconds.
class BOXLOOM_API Timescale {
public:
    Timescale(uint32_t numerator, uint32_t denominator);

    // One tick per audio sample: {1, frequency}.
    explicit Timescale(SamplingFrequency frequency);

    Timescale(const Timescale&) = default;
    Timescale(Timescale&&) = default;
    Timescale& operator=(const Timescale&) = default;
    Timescale& operator=(Timescale&&) = default;

    // Converts a count of `from` ticks into ticks of this timescale, truncated
    // toward zero. Exact in 128-bit arithmetic; a result beyond 64 bits
    // saturates. A zero `from` denominator or zero numerator here raises
    // std::invalid_argument instead of dividing by zero.
    int64_t Rescale(const Timescale& from, int64_t value) const;

    // The number of ticks in a duration, truncated toward zero. Durations
    // beyond 64 bits saturate and a NaN gives 0, so no double reaches an
    // integer it does not fit.
    int64_t ToTicks(double seconds) const
    {
        const double ticks = seconds * denominator / numerator;
        if (std::isnan(ticks)) {
            return 0;
        }
        constexpr double limit = 0x1p63;
        if (ticks >= limit) {
            return std::numeric_limits<int64_t>::max();
        }
        if (ticks <= -limit) {
            return std::numeric_limits<int64_t>::min();
        }
        return static_cast<int64_t>(ticks);
    }

    uint32_t numerator;
    uint32_t denominator;
};

} // namespace cmaf::muxer
