#include <cmaf/muxer/timescale.h>

#include <array>
#include <limits>
#include <stdexcept>

namespace cmaf::muxer {

namespace {

// value × d × fn needs up to 127 bits; 64-bit arithmetic would overflow.
__extension__ typedef __int128 Int128;

constexpr std::array<uint32_t, 13> kFrequencies = {
    96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350,
};

// The lowest frequency that still maps to index i (ISO/IEC 14496-3); lower
// than every threshold gives 8000 Hz.
constexpr std::array<uint32_t, 11> kThresholds = {
    92017, 75132, 55426, 46009, 37566, 27713, 23004, 18783, 13856, 11502, 9391,
};

int64_t Saturate(Int128 value)
{
    constexpr int64_t lowest = std::numeric_limits<int64_t>::min();
    constexpr int64_t highest = std::numeric_limits<int64_t>::max();
    if (value > highest) {
        return highest;
    }
    if (value < lowest) {
        return lowest;
    }
    return static_cast<int64_t>(value);
}

} // namespace

uint32_t SamplingFrequencyToValue(SamplingFrequency frequency)
{
    const auto index = static_cast<std::size_t>(frequency);
    return index < kFrequencies.size() ? kFrequencies[index] : 1;
}

SamplingFrequency ValueToSamplingFrequency(uint32_t hertz)
{
    std::size_t index = 0;
    while (index < kThresholds.size() && hertz < kThresholds[index]) {
        ++index;
    }
    return static_cast<SamplingFrequency>(index);
}

Timescale::Timescale(uint32_t numerator, uint32_t denominator) : numerator(numerator), denominator(denominator) {}

Timescale::Timescale(SamplingFrequency frequency) : Timescale(1, SamplingFrequencyToValue(frequency)) {}

int64_t Timescale::Rescale(const Timescale& from, int64_t value) const
{
    // A 32-bit product of the divisors could wrap, even to zero.
    const uint64_t divisor = uint64_t{from.denominator} * numerator;
    if (divisor == 0) {
        throw std::invalid_argument("Rescale with a zero timescale");
    }
    // Every frame's times are rescaled: most fit 64 bits, where division
    // costs a fraction of 128-bit division.
    constexpr auto kLargest = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    const uint64_t factor = uint64_t{denominator} * from.numerator;
    int64_t product = 0;
    if (factor <= kLargest && !__builtin_mul_overflow(value, static_cast<int64_t>(factor), &product) &&
        divisor <= kLargest) {
        return product / static_cast<int64_t>(divisor);
    }
    const Int128 dividend = Int128{value} * denominator * from.numerator;
    return Saturate(dividend / static_cast<Int128>(divisor));
}

} // namespace cmaf::muxer
