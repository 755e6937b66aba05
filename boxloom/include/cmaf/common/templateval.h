#pragma once

#include <cmaf/export.h>
#include <qv/common/io/bitstream.h>
#include <qv/common/io/readwrite.h>
#include <qv/common/util/logger.h>
#include <qv/common/util/printable.h>

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace cmaf::common {

// A fixed-point number held as its raw stored integer T, with N integer bits
// and the rest fraction. Each instance offers only the operations its fields
// use. Conversions treat the raw integer as unsigned.
template <std::unsigned_integral T, unsigned N>
class TemplateVal : public qv::common::io::Readable<TemplateVal<T, N>>,
                    public qv::common::io::Writable<TemplateVal<T, N>>,
                    public qv::common::util::Printable<TemplateVal<T, N>> {
    static_assert(N <= 8 * sizeof(T));

    static constexpr unsigned kFractionBits = 8 * sizeof(T) - N;

    template <class S, unsigned M>
    static constexpr bool kIs = std::same_as<T, S> && N == M;

    static constexpr bool k16_16 = kIs<uint32_t, 16>;
    static constexpr bool k2_30 = kIs<uint32_t, 2>;
    static constexpr bool k8_8 = kIs<uint16_t, 8>;
    static constexpr bool k16_0 = kIs<uint16_t, 16>;
    static constexpr bool k32_0 = kIs<uint32_t, 32>;
    static constexpr bool kFromFloat = k16_16 || k8_8;

public:
    TemplateVal()
        requires k32_0
    = default;

    TemplateVal(int32_t integer)
        requires(k16_16 || k2_30)
        : value(Shifted(static_cast<uint32_t>(integer)))
    {
    }

    TemplateVal(uint16_t integer)
        requires k16_0
        : value(integer)
    {
    }

    TemplateVal(float number)
        requires kFromFloat
        : value(FloatToRaw(number))
    {
    }

    TemplateVal(uint16_t integer, uint16_t fraction)
        requires k16_16
        : value(static_cast<T>(Shifted(integer) | fraction))
    {
    }

    TemplateVal(uint8_t integer, uint8_t fraction)
        requires k8_8
        : value(static_cast<T>(Shifted(integer) | fraction))
    {
    }

    TemplateVal(uint16_t integer, uint8_t fraction)
        requires k16_0
        : value(static_cast<T>(integer | fraction))
    {
    }

    TemplateVal(const TemplateVal&) = default;
    TemplateVal& operator=(const TemplateVal&) = default;

    TemplateVal(TemplateVal&& other) noexcept : value(other.value) { ClearMovedFrom(other); }

    TemplateVal& operator=(TemplateVal&& other) noexcept
    {
        value = other.value;
        if (this != &other) {
            ClearMovedFrom(other);
        }
        return *this;
    }

    TemplateVal& operator=(int32_t integer)
        requires(k16_16 || k2_30)
    {
        value = Shifted(static_cast<uint32_t>(integer));
        return *this;
    }

    TemplateVal& operator=(uint32_t integer)
        requires k16_16
    {
        value = Shifted(integer);
        return *this;
    }

    TemplateVal& operator=(uint16_t integer)
        requires(k16_0 || k32_0)
    {
        value = integer;
        return *this;
    }

    TemplateVal& operator=(float number)
        requires kFromFloat
    {
        value = FloatToRaw(number);
        return *this;
    }

    float ToFloat() const { return static_cast<float>(value) / static_cast<float>(uint64_t{1} << kFractionBits); }

    operator float() const
        requires kFromFloat
    {
        return ToFloat();
    }

    T GetInteger() const
        requires(k16_16 || k16_0 || k32_0)
    {
        return IntegerPart();
    }

    operator T() const
        requires(k16_16 || k16_0 || k32_0)
    {
        return IntegerPart();
    }

    static constexpr uint64_t GetSize() { return sizeof(T); }

    qv::common::io::InputStream& Read(qv::common::io::InputStream& stream) override { return stream >> value; }

    qv::common::io::OutputStream& Write(qv::common::io::OutputStream& stream) const override
    {
        return stream << value;
    }

    qv::common::util::Logger& Print(qv::common::util::Logger& logger) const override
    {
        return logger << ToFloat() << " (raw 0x" << qv::common::util::Hex << value << ")";
    }

    T value{};

private:
    // Unconstrained, so that clang, which instantiates the bodies of
    // unsatisfied members in the library's explicit instantiations, compiles
    // both callers for every layout.
    T IntegerPart() const { return static_cast<T>(static_cast<uint64_t>(value) >> kFractionBits); }

    static constexpr T Shifted(uint64_t integer) { return static_cast<T>(integer << kFractionBits); }

    // Scales in single precision and rounds halves away from zero; a negative
    // number keeps its two's complement. Results beyond the signed range of
    // the conversion saturate instead of overflowing.
    static T FloatToRaw(float number)
    {
        using Wide = std::conditional_t<sizeof(T) == 2, int32_t, int64_t>;
        constexpr float kScale = static_cast<float>(uint64_t{1} << kFractionBits);
        constexpr float kLowest = static_cast<float>(std::numeric_limits<Wide>::min());
        const float scaled = std::round(number * kScale);
        if (std::isnan(scaled)) {
            return 0;
        }
        if (scaled <= kLowest) {
            return static_cast<T>(std::numeric_limits<Wide>::min());
        }
        if (scaled >= -kLowest) {
            return static_cast<T>(std::numeric_limits<Wide>::max());
        }
        return static_cast<T>(static_cast<Wide>(scaled));
    }

    static void ClearMovedFrom(TemplateVal& other)
    {
        if constexpr (kFromFloat) {
            other.value = 0;
        }
    }
};

using Fixed16_16 = TemplateVal<uint32_t, 16>;
using Fixed2_30 = TemplateVal<uint32_t, 2>;
using Fixed8_8 = TemplateVal<uint16_t, 8>;
using Fixed16_0 = TemplateVal<uint16_t, 16>;
using Fixed32_0 = TemplateVal<uint32_t, 32>;

// Compiled once, into libboxloom.so, which exports them: a plug-in whose boxes
// hold these fields takes their code from there instead of from copies the
// compiler may leave half made (a virtual call's thunk without its body).
extern template class BOXLOOM_API TemplateVal<uint32_t, 16>;
extern template class BOXLOOM_API TemplateVal<uint32_t, 2>;
extern template class BOXLOOM_API TemplateVal<uint16_t, 8>;
extern template class BOXLOOM_API TemplateVal<uint16_t, 16>;
extern template class BOXLOOM_API TemplateVal<uint32_t, 32>;

} // namespace cmaf::common
