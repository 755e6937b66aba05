#pragma once

#include <cmaf/export.h>
#include <cmaf/muxer/subsample.h>

#include <array>
#include <cstdint>
#include <stdexcept>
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
    // The pattern of a decrypting 'cbcs' context, from the file's 'tenc' (as
    // a demuxed track reports it):
    // encrypted and clear 16-byte blocks in turn; 0:0 decrypts every whole
    // block. Encrypting contexts always write 1:9.
    uint8_t cryptByteBlock = 0;
    uint8_t skipByteBlock = 0;
    // What a demuxed track's 'tenc' says besides its pattern: the bytes of
    // IV each sample carries (0, 8 or 16), the constant IV (0, 8 or 16
    // bytes) and default_KID as 36-character lower-case text. A muxing track
    // ignores them: its context derives them from the scheme, the IV and the
    // first key ID of the first 'pssh' entry.
    uint8_t perSampleIVSize = 0;
    std::vector<uint8_t> constantIV;
    std::string defaultKeyId;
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
    // The IV the samples' IVs derive from; the next sample is sample 0 again.
    virtual void SetIV(const AesBlock& iv) = 0;
    // Both work in place over the ranges of the track's next sample, as
    // EncryptSample does with the samples counted since SetIV.
    virtual void Encrypt(uint8_t* sample, const Cryptable* ranges, uint32_t count) = 0;
    virtual void Decrypt(uint8_t* sample, const Cryptable* ranges, uint32_t count) = 0;

    // Per-sample protection, which other readers can undo: every sample has
    // its own IV (or the constant IV) and a subsample map in 'senc'. A
    // context made before these existed raises std::logic_error for each.

    // Bytes of IV each sample carries in 'senc': 8 for 'cenc', 0 for 'cbcs',
    // whose samples all use the constant IV.
    virtual uint8_t GetPerSampleIVSize() const { NotOffered(); }
    // The IV of sample n of the track, counted from 0; its first
    // GetPerSampleIVSize() bytes go into the sample's 'senc' entry.
    virtual AesBlock GetSampleIV(uint64_t /*sampleIndex*/) const { NotOffered(); }
    // The 'senc' subsample entries of a sample of sampleSize bytes whose
    // protected ranges these are; they add up to sampleSize. Raises
    // std::invalid_argument for ranges that overlap or run past the sample.
    virtual std::vector<SubsampleInfo> MapSubsamples(const Cryptable* /*ranges*/, uint32_t /*count*/,
                                                     uint32_t /*sampleSize*/) const
    {
        NotOffered();
    }
    // Encrypts the ranges of sample n in place under that sample's IV; the
    // cipher starts afresh for every sample whatever came before.
    virtual void EncryptSample(uint8_t* /*sample*/, const Cryptable* /*ranges*/, uint32_t /*count*/,
                               uint64_t /*sampleIndex*/)
    {
        NotOffered();
    }
    // Decrypts a sample in place as its file describes it: the subsample map
    // from 'senc' (none: the whole sample is protected) and the sample's IV of
    // ivSize 8 or 16 bytes (the 'senc' IV, else the constant IV of 'tenc').
    // A map that runs past the sample raises std::invalid_argument and leaves
    // the sample as it was.
    virtual void DecryptSample(uint8_t* /*sample*/, uint32_t /*sampleSize*/, const SubsampleInfo* /*subsamples*/,
                               uint32_t /*count*/, const uint8_t* /*iv*/, uint32_t /*ivSize*/)
    {
        NotOffered();
    }

protected:
    [[noreturn]] static void NotOffered()
    {
        throw std::logic_error("The encryption context does not offer per-sample protection");
    }

    Crypto() = default;
    Crypto(const Crypto&) = default;
    Crypto(Crypto&&) = default;
    Crypto& operator=(const Crypto&) = default;
    Crypto& operator=(Crypto&&) = default;
    ~Crypto() = default;
};

} // namespace cmaf::muxer
