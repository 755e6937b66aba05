#pragma once

#include <cmaf/box/boxfactory.h>
#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/box/isobmff/protectionschemeinformationbox.h>
#include <cmaf/export.h>

#include <cstdint>
#include <type_traits>

namespace cmaf::box::isobmff {

// What every entry of a sample description has: the data reference index and,
// for a protected track, the 'sinf' written as the entry's last child.
class BOXLOOM_API SampleEntry : public Box {
public:
    explicit SampleEntry(BoxType type);
    SampleEntry(BoxType type, uint32_t size);
    SampleEntry(const SampleEntry& other);
    SampleEntry(SampleEntry&& other) noexcept;
    SampleEntry& operator=(const SampleEntry& other);
    SampleEntry& operator=(SampleEntry&& other);

    // The rest of the header, the reserved bytes and the data reference index;
    // the children are read by the subclasses.
    InputStream& Read(InputStream& stream) override;
    ~SampleEntry() override;
    uint64_t GetContentSize() const override;
    // Replaces the type by the protected code of the entry's class.
    virtual void SetProtectedType() = 0;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    uint16_t GetDataReferenceIndex() const { return dataReferenceIndex_; }
    uint16_t& GetDataReferenceIndex() { return dataReferenceIndex_; }
    void SetDataReferenceIndex(uint16_t index) { dataReferenceIndex_ = index; }

    const ZeroOrOne<ProtectionSchemeInformationBox>& GetProtectionSchemeInformationBox() const { return sinf_; }
    ZeroOrOne<ProtectionSchemeInformationBox>& GetProtectionSchemeInformationBox() { return sinf_; }

    // Stores a copy of the box and switches the entry to its protected type.
    void SetProtectionSchemeInformationBox(const ProtectionSchemeInformationBox& box);

    // The child handler for the types an entry does not read itself: a 'sinf'
    // is stored, any other child is kept among the unrecognised children.
    // The window spans the child's body.
    void ReadProtectionSchemeInformationBox(InputStream& window, const BoxHeader& header);

    OutputStream& WriteProtectionSchemeInformationBox(OutputStream& stream) const;

protected:
    // The six reserved bytes and the data reference index.
    template <class Self, class V>
    static void EntryFields(Self& self, V& v)
    {
        v("reserved", fields::Reserved<uint32_t>(0));
        v("reserved", fields::Reserved<uint16_t>(0));
        v("data_reference_index", self.dataReferenceIndex_);
    }

    // The 'sinf' comes after a subclass's own children and is not printed.
    template <class Self, class V>
    static void ProtectionField(Self& self, V& v)
    {
        if constexpr (V::kReading) {
            v.OnOtherChild([&self](InputStream& window, const BoxHeader& header) {
                self.ReadProtectionSchemeInformationBox(window, header);
            });
        } else if constexpr (!std::is_same_v<V, fields::FieldPrinter>) {
            v.Child("protection scheme information", self.sinf_);
        }
    }

private:
    uint16_t dataReferenceIndex_ = 1;
    ZeroOrOne<ProtectionSchemeInformationBox> sinf_;
};

} // namespace cmaf::box::isobmff
