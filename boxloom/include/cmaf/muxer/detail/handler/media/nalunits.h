#pragma once

#include <cmaf/export.h>
#include <cmaf/muxer/crypto.h>

#include <cstdint>
#include <span>
#include <vector>

// What the H.264 and HEVC handlers share: Annex B access units split into
// NAL units, length-prefixed samples built from them and turned back, and
// the payload of a NAL unit with its emulation prevention bytes removed.
namespace cmaf::muxer::nal {

// One NAL unit of an access unit: its type by the codec's rule, the position
// of its first byte (the NAL unit header) and its size without start code.
struct NALUnit {
    uint8_t type = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
};

// A codec's rule for the type of a unit from its first byte.
using TypeRule = uint8_t (*)(uint8_t header);

// A codec's rule for which units are protected, from their first byte.
using ProtectionRule = bool (*)(uint8_t header);

// Splits an Annex B access unit. It must begin with 00 00 01 or 00 00 00 01;
// every later 00 00 01 ends the unit before it, and zero bytes in front of a
// start code belong to it, not to the unit. A missing first start code or a
// start code with no unit behind it raises std::runtime_error
// "Invalid nal header". Nothing outside the access unit is read.
BOXLOOM_API std::vector<NALUnit> SplitAccessUnit(std::span<const uint8_t> accessUnit, TypeRule typeOf);

// Appends the units, each behind its size as four big-endian bytes, to the
// end of `sample`, and replaces `ranges` by those of the protected units:
// from the byte behind the unit's first byte to its end, counted from the
// first byte appended. Returns the number of bytes appended. A result that
// would not fit 32 bits raises std::runtime_error with `error`.
BOXLOOM_API uint32_t AppendLengthPrefixed(std::vector<uint8_t>& sample, std::vector<Cryptable>& ranges,
                                          std::span<const uint8_t> accessUnit, std::span<const NALUnit> units,
                                          ProtectionRule isProtected, const char* error);

// Appends the NAL units of a length-prefixed sample (prefixes of
// `lengthSize` bytes, 1 to 4) to `frame`, each behind 00 00 00 01, and
// appends to `ranges` those of the protected units, counted from the first
// byte of `frame`. An empty unit, or a prefix or unit that runs past the
// sample, raises std::runtime_error with `error`.
BOXLOOM_API void AppendAnnexB(std::vector<uint8_t>& frame, std::vector<Cryptable>& ranges,
                              std::span<const uint8_t> sample, uint32_t lengthSize, ProtectionRule isProtected,
                              const char* error);

// Appends one unit behind 00 00 00 01.
BOXLOOM_API void AppendWithStartCode(std::vector<uint8_t>& frame, std::span<const uint8_t> unit);

// The unit's bytes with every 03 that follows 00 00 inside the unit dropped.
BOXLOOM_API std::vector<uint8_t> RemoveEmulationPrevention(std::span<const uint8_t> unit);

} // namespace cmaf::muxer::nal
