#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>

#include <cstdint>
#include <vector>

namespace cmaf::box::cenc {

using isobmff::BoxType;
using isobmff::InputStream;
using isobmff::Logger;
using isobmff::OutputStream;

// 'senc': the initialisation vector of each sample and, with subsample
// encryption, its clear and protected byte ranges. IVs are 8 bytes.
class BOXLOOM_API SampleEncryptionBox : public isobmff::FullBox {
public:
    static constexpr BoxType kType = BoxType::senc;
    static constexpr uint32_t kUseSubSampleEncryption = 0x2;

    struct SubsampleInfo {
        uint16_t bytesOfClearData = 0;
        uint32_t bytesOfProtectedData = 0;

        bool operator==(const SubsampleInfo&) const = default;

        template <class Self, class V>
        static void Fields(Self& self, V& v)
        {
            v("bytes of clear data", self.bytesOfClearData);
            v("bytes of protected data", self.bytesOfProtectedData);
        }
    };

    struct SampleInfo {
        uint64_t initializationVector = 0;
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

private:
    bool UsesSubSampleEncryption() const { return (GetFlags() & kUseSubSampleEncryption) != 0; }

    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        const bool withSubsamples = self.UsesSubSampleEncryption();
        v.List("samples", self.samples_, fields::Count<uint32_t>, [withSubsamples](auto& sample, auto& sv) {
            sv("initialization vector", fields::AsHex(sample.initializationVector));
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

    std::vector<SampleInfo> samples_;
};

} // namespace cmaf::box::cenc
