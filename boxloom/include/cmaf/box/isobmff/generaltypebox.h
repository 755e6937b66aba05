/*
 * Holds the brand layout: a major brand, a minor version, then compatible brands up to the end of
 * the box. The box type is passed to the constructor, so each subtype only fixes its type;
 * FileTypeBox and TrackTypeBox are the two declared here. All accessors are virtual, and the
 * non-const getters return references for edits in place.
 */
#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>

#include <initializer_list>
#include <vector>

namespace cmaf::box::isobmff {

using common::Types::BrandType;

// The brand layout shared by 'ftyp', 'ttyp' and 'styp'.
class BOXLOOM_API GeneralTypeBox : public Box {
public:
    // Takes the type as an argument rather than a fixed kType, because one layout serves several
    // box types.
    explicit GeneralTypeBox(BoxType type);
    GeneralTypeBox(BoxType type, uint32_t size);
    GeneralTypeBox(const GeneralTypeBox&) = default;
    GeneralTypeBox(GeneralTypeBox&& other) noexcept;
    GeneralTypeBox& operator=(const GeneralTypeBox&) = default;
    GeneralTypeBox& operator=(GeneralTypeBox&& other);

    InputStream& Read(InputStream& stream) override;
    ~GeneralTypeBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    virtual BrandType GetMajorBrand() const { return majorBrand_; }
    virtual BrandType& GetMajorBrand() { return majorBrand_; }
    virtual uint32_t GetMinorVersion() const { return minorVersion_; }
    virtual uint32_t& GetMinorVersion() { return minorVersion_; }
    virtual const std::vector<BrandType>& GetCompatibleBrands() const { return compatibleBrands_; }
    virtual std::vector<BrandType>& GetCompatibleBrands() { return compatibleBrands_; }
    virtual void SetMajorBrand(BrandType brand) { majorBrand_ = brand; }
    virtual void SetMinorVersion(uint32_t version) { minorVersion_ = version; }
    virtual void AddCompatibleBrand(BrandType brand) { compatibleBrands_.push_back(brand); }
    virtual void SetCompatibleBrands(const std::vector<BrandType>& brands) { compatibleBrands_ = brands; }
    virtual void SetCompatibleBrands(std::initializer_list<BrandType> brands) { compatibleBrands_.assign(brands); }

private:
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        v("major brand", self.majorBrand_);
        v("minor version", self.minorVersion_);
        // Reading replaces the brands rather than adding to them.
        if constexpr (V::kReading) {
            self.compatibleBrands_.clear();
        }
        // There is no count field, so the number of brands follows from the payload size left
        // after the two fixed fields.
        v.List("compatible brands", self.compatibleBrands_, fields::ToEnd);
    }

    // A new box starts with BrandType::none, minor version 0 and no compatible brands.
    BrandType majorBrand_ = BrandType::none;
    uint32_t minorVersion_ = 0;
    std::vector<BrandType> compatibleBrands_;
};

// The 'ftyp' box; it adds nothing but its type.
class BOXLOOM_API FileTypeBox : public GeneralTypeBox {
public:
    static constexpr BoxType kType = BoxType::ftyp;

    FileTypeBox() : GeneralTypeBox(kType) {}
    explicit FileTypeBox(uint32_t size) : GeneralTypeBox(kType, size) {}
};

// The 'ttyp' box, with the same layout as FileTypeBox.
class BOXLOOM_API TrackTypeBox : public GeneralTypeBox {
public:
    static constexpr BoxType kType = BoxType::ttyp;

    TrackTypeBox() : GeneralTypeBox(kType) {}
    explicit TrackTypeBox(uint32_t size) : GeneralTypeBox(kType, size) {}
};

} // namespace cmaf::box::isobmff
