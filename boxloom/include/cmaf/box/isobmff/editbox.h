/*
 * Wraps at most one edit list for a track; an empty ZeroOrOne stands for a track with no edits.
 * Unlike the boxes with a Fields list, it declares only the Read, Write, size and print overrides.
 */
#pragma once

#include <cmaf/box/boxfactory.h>
#include <cmaf/box/isobmff/box.h>
#include <cmaf/box/isobmff/editlistbox.h>
#include <cmaf/export.h>

#include <cstdint>

namespace cmaf::box::isobmff {

// 'edts': holds the track's edit list, if any.
class BOXLOOM_API EditBox : public Box {
public:
    static constexpr BoxType kType = BoxType::edts;

    EditBox();
    explicit EditBox(uint32_t size);
    EditBox(const EditBox&) = default;
    EditBox(EditBox&& other) noexcept = default;
    EditBox& operator=(const EditBox&) = default;
    EditBox& operator=(EditBox&& other) = default;

    InputStream& Read(InputStream& stream) override;
    ~EditBox() override;
    uint64_t GetContentSize() const override;
    OutputStream& Write(OutputStream& stream) const override;
    Logger& Print(Logger& logger) const override;

    const ZeroOrOne<EditListBox>& GetEditListBox() const { return editList_; }
    ZeroOrOne<EditListBox>& GetEditListBox() { return editList_; }
    // Fills the holder with a copy of the given list, replacing any list it held.
    void SetEditListBox(const EditListBox& box) { editList_ = box; }

private:
    ZeroOrOne<EditListBox> editList_;
};

} // namespace cmaf::box::isobmff
