#pragma once

// Encryption contexts made by the cloakmod plug-in, loaded by name into the
// process-wide registry once for every suite of this executable.

#include <cmaf/muxer/crypto.h>
#include <cmaf/muxer/detail/extensionmanager.h>
#include <cmaf/muxer/extensions.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace crypto_testing {

using cmaf::muxer::AesBlock;
using cmaf::muxer::CryptoInfo;
using cmaf::muxer::CryptoPtr;
using cmaf::muxer::PsshInfo;
using Bytes = std::vector<uint8_t>;

inline constexpr uint32_t kCenc = 0x63656E63;
inline constexpr uint32_t kCbcs = 0x63626373;

inline Bytes Hex(const std::string& text)
{
    Bytes bytes;
    std::string digits;
    for (const char c : text) {
        if (c != ' ') {
            digits.push_back(c);
        }
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

inline AesBlock Block(const std::string& text)
{
    const Bytes bytes = Hex(text);
    AesBlock block{};
    std::copy(bytes.begin(), bytes.end(), block.begin());
    return block;
}

inline void LoadCloakmod()
{
    static const bool loaded = [] {
        const char* names[] = {"cloakmod"};
        cmaf::muxer::LoadCMAFExtensions(names, 1);
        return true;
    }();
    (void)loaded;
}

// A context from the registry, as the engine makes it.
inline CryptoPtr MakeContext(const CryptoInfo& info, bool encrypt)
{
    LoadCloakmod();
    return cmaf::muxer::ExtensionManager::GetInstance()->CreateCryptoContext(info, encrypt);
}

inline CryptoInfo Settings(uint32_t scheme, const AesBlock& key, const AesBlock& iv)
{
    CryptoInfo info;
    info.scheme = scheme;
    info.key = key;
    info.iv = iv;
    return info;
}

// The key and the first test vectors of AES-128 in NIST SP 800-38A.
inline const AesBlock kNistKey = Block("2b7e151628aed2a6abf7158809cf4f3c");
inline const Bytes kNistPlain = Hex("6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
                                    "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");
inline const AesBlock kNistCtrCounter = Block("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
inline const Bytes kNistCtrCipher = Hex("874d6191b620e3261bef6864990db6ce 9806f66b7970fdff8617187bb9fffdff"
                                        "5ae4df3edbd5d35e5b4f09020db03eab 1e031dda2fbe03d1792170a0f3009cee");
inline const AesBlock kNistCbcIV = Block("000102030405060708090a0b0c0d0e0f");
inline const Bytes kNistCbcCipher = Hex("7649abac8119b246cee98e9b12e9197d 5086cb9b507219ee95db113a917678b2"
                                        "73bed6b8e3c1743b7116e69e22229516 3ff1caa1681fac09120eca307586e1a7");

// Bytes 0, 1, 2, ... wrapping at 251, so no two nearby blocks are equal.
inline Bytes Counting(size_t size)
{
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(i % 251);
    }
    return bytes;
}

} // namespace crypto_testing
