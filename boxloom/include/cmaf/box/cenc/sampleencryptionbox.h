#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/muxer/subsample.h>

#include <cstdint>
#include <vector>

namespace cmaf::box::cenc {

using isobmff::BoxType;
using isobmff::InputStream;
using isobmff::Logger;
using isobmff::OutputStream;

// 'senc': the initialisation vector of each sample and, with subsample
// encryption, its clear and protected byte ranges. The IV size is not in the
// box but in the track's 'tenc' (0, 8 or 16 bytes), so a read box keeps its
// bytes and reads its samples from them once it is told the size; until
// then, or when they do not fit that size, it has none and writes the bytes
// it read.
class BOXLOOM_API SampleEncryptionBox : public isobmff::FullBox {
public:
    static constexpr BoxType kType = BoxType::senc;
    static constexpr uint32_t kUseSubSampleEncryption = 0x2;

    using SubsampleInfo = muxer::SubsampleInfo;

    struct SampleInfo {
        // As many bytes as the box's IV size.
        std::vector<uint8_t> initializationVector;
        std::vector<SubsampleInfo> subsamples;

        bool operator==(const SampleInfo&) const = default;
    };

    SampleEncryptionBox();
    explicit SampleEncryptionBox(uint32_t size);
    SampleEncryptionBox(const SampleEncryptionBox&) = default;
    SampleEncryptionBox(SampleEncryptionBox&&) noexcept = default;
    SampleEncryptionBox& operator=(const SampleEncryptionBox&) = default;
    SampleEncryptionBox& operator=(SampleEncryptionBox&&) = default;

    InputStream& Read(InputStream& stream) override;
    ~SampleEncryptionBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    const std::vector<SampleInfo>& GetSamples() const { return samples_; }
    std::vector<SampleInfo>& GetSamples() { return samples_; }

    // Sets the flags to the subsample flag alone, or clears them.
    void SetUseSubSampleEncryption(bool use) { SetFlags(use ? kUseSubSampleEncryption : 0); }

    uint8_t GetPerSampleIVSize() const { return perSampleIVSize_; }

    // 0, 8 or 16, from the track's 'tenc'; other sizes raise. A read box whose
    // samples were not read with this size reads them from its bytes, and
    // raises when they do not fill the box exactly.
    void SetPerSampleIVSize(uint8_t size);

    // Whether the samples describe the box: false for a read box not yet
    // told its IV size, or whose bytes do not fit it.
    bool HasParsedSamples() const { return parsed_; }

private:
    bool UsesSubSampleEncryption() const { return (GetFlags() & kUseSubSampleEncryption) != 0; }

    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        const bool withSubsamples = self.UsesSubSampleEncryption();
        const uint8_t ivSize = self.perSampleIVSize_;
        v.List("samples", self.samples_, fields::Count<uint32_t>, [withSubsamples, ivSize](auto& sample, auto& sv) {
            if constexpr (std::is_same_v<std::decay_t<decltype(sv)>, fields::FieldWriter>) {
                CheckIVSize(sample.initializationVector.size(), ivSize);
            }
            sv.Bytes("initialization vector", sample.initializationVector, fields::Exactly(ivSize));
            if (withSubsamples) {
                if constexpr (!std::decay_t<decltype(sv)>::kReading) {
                    CheckSubsampleCount(sample.subsamples.size());
                }
                sv.List("subsamples", sample.subsamples, fields::Count<uint16_t>);
            }
        });
    }

    // The count is 16 bits on the wire; more would be written truncated.
    static void CheckSubsampleCount(uint64_t count);
    // Every IV written has the box's IV size, so the box reads back.
    static void CheckIVSize(uint64_t size, uint8_t ivSize);

    // Reads the samples from the kept bytes with the current IV size.
    void ParseSamples();

    std::vector<SampleInfo> samples_;
    uint8_t perSampleIVSize_ = 8;
    // The bytes after version and flags of a read box.
    std::vector<uint8_t> payload_;
    bool parsed_ = true;
};

} // namespace cmaf::box::cenc
