/*
 * Declares the 'pssh' full box, which holds a protection system's identifier, optional key
 * identifiers and opaque data for that system. One Fields template walks these fields in wire
 * order for any visitor, given either a const or a mutable box. The box's version decides whether
 * the key identifiers are on the wire at all.
 */
#pragma once

#include <cmaf/box/fields.h>
#include <cmaf/box/isobmff/box.h>
#include <qv/common/types/uuid.h>

#include <cstdint>
#include <vector>

namespace cmaf::box::cenc {

using isobmff::BoxType;
using isobmff::InputStream;
using isobmff::Logger;
using isobmff::OutputStream;
using qv::common::types::UUID;

// 'pssh': what one protection system needs to obtain the keys.
class BOXLOOM_API ProtectionSystemSpecificHeaderBox : public isobmff::FullBox {
public:
    static constexpr BoxType kType = BoxType::pssh;

    ProtectionSystemSpecificHeaderBox();
    explicit ProtectionSystemSpecificHeaderBox(uint32_t size);
    ProtectionSystemSpecificHeaderBox(const ProtectionSystemSpecificHeaderBox&) = default;
    ProtectionSystemSpecificHeaderBox(ProtectionSystemSpecificHeaderBox&&) noexcept = default;
    ProtectionSystemSpecificHeaderBox& operator=(const ProtectionSystemSpecificHeaderBox&) = default;
    ProtectionSystemSpecificHeaderBox& operator=(ProtectionSystemSpecificHeaderBox&&) = default;

    InputStream& Read(InputStream& stream) override;
    ~ProtectionSystemSpecificHeaderBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    const UUID& GetSystemID() const { return systemID_; }
    UUID& GetSystemID() { return systemID_; }
    const std::vector<UUID>& GetKIDs() const { return kids_; }
    std::vector<UUID>& GetKIDs() { return kids_; }
    const std::vector<uint8_t>& GetData() const { return data_; }
    std::vector<uint8_t>& GetData() { return data_; }

    void SetSystemID(const UUID& systemID) { systemID_ = systemID; }

    // Key identifiers are on the wire from version 1 on, so this makes the
    // box version 1, also with no identifiers. Returns count.
    uint32_t SetKIDs(const UUID* kids, uint32_t count);

    void SetData(const uint8_t* data, uint32_t length);

private:
    // Self is the box, const or not, and V is the visitor; each call on v handles one field in
    // wire order.
    template <class Self, class V>
    static void Fields(Self& self, V& v)
    {
        v("system id", self.systemID_);
        // A version-0 box has no key-id list on the wire, so any identifiers held in kids_ are
        // left out when it is written.
        if (self.GetVersion() != 0) {
            // A 32-bit count comes before the identifiers, which follow as one UUID each.
            v.List("key ids", self.kids_, fields::Count<uint32_t>);
        }
        // The data has a 32-bit length prefix and then its bytes, so 5 bytes take 9 on the wire.
        v.Bytes("data", self.data_, fields::Count<uint32_t>);
    }

    UUID systemID_;
    // These are on the wire only when the version is not 0.
    std::vector<UUID> kids_;
    std::vector<uint8_t> data_;
};

} // namespace cmaf::box::cenc
