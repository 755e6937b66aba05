#pragma once

#include <cmaf/export.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace cmaf::muxer {

class CMAFHeader;

// A 16-byte AES-128 key or initialisation vector.
using AesBlock = std::array<uint8_t, 16>;

// One protection system whose 'pssh' box a protected track's header carries.
struct PsshInfo {
    // The system's UUID in the 36-character text form.
    std::string systemId;
    // Key identifiers in the same form; when present the box is version 1.
    std::vector<std::string> keyIds;
    // System-specific data, copied unchanged.
    std::vector<uint8_t> data;
};

// The protection settings of one track.
struct CryptoInfo {
    std::vector<PsshInfo> pssh;
    // Four-character code of the scheme: 'cenc' or 'cbcs'.
    uint32_t scheme = 0;
    AesBlock key{};
    AesBlock iv{};
};

// One protected byte range of a sample, counted from the sample's first byte.
struct Cryptable {
    uint32_t offset = 0;
    uint32_t size = 0;
};

// An encryption context for one scheme, one direction, one key and one IV,
// made by an encryption plug-in. The destructor is not virtual: only the
// plug-in that created a context destroys it.
class BOXLOOM_API Crypto {
public:
    // Records the direction, builds the 'pssh' boxes and arms the cipher.
    virtual void Init(const CryptoInfo& info, bool encrypt) = 0;
    // Called last, before the plug-in destroys the context.
    virtual void Release() = 0;
    virtual uint32_t GetScheme() const = 0;
    virtual bool IsEncrypting() const = 0;
    virtual bool IsDecrypting() const = 0;
    // Adds the 'pssh' boxes to 'moov' and, unless it is protected already,
    // a 'sinf' to the first sample entry.
    virtual void ProtectHeader(CMAFHeader& header) = 0;
    virtual void SetKey(const AesBlock& key) = 0;
    // Restarts the cipher mode from this IV.
    virtual void SetIV(const AesBlock& iv) = 0;
    // Both work in place over the ranges, in array order, carrying the cipher
    // state on from the previous call.
    virtual void Encrypt(uint8_t* sample, const Cryptable* ranges, uint32_t count) = 0;
    virtual void Decrypt(uint8_t* sample, const Cryptable* ranges, uint32_t count) = 0;

protected:
    Crypto() = default;
    Crypto(const Crypto&) = default;
    Crypto(Crypto&&) = default;
    Crypto& operator=(const Crypto&) = default;
    Crypto& operator=(Crypto&&) = default;
    ~Crypto() = default;
};

} // namespace cmaf::muxer
