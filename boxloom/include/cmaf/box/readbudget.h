#pragma once

#include <cmaf/export.h>

#include <cstdint>

namespace cmaf::box {

// The memory that the boxes read on this thread may still take. A reader of
// untrusted input opens one around the boxes it reads; while it is open,
// each box charges what it is about to build (list entries, byte payloads,
// children kept in lists, boxes kept raw) before building it, and a charge
// that would pass what is left raises QvException (-1) with the budget's
// message. Memory then follows what boxes become, not the bytes they
// declare: a box of a few bytes may hold many objects. Without an open
// budget a charge does nothing.
class BOXLOOM_API ReadBudget {
public:
    ReadBudget(uint64_t bytes, const char* message);
    ~ReadBudget();
    ReadBudget(const ReadBudget&) = delete;
    ReadBudget& operator=(const ReadBudget&) = delete;

    uint64_t GetSpent() const { return spent_; }

    // Charges the innermost budget open on this thread.
    static void Charge(uint64_t bytes);
    // Charges count entries of entryBytes each, and the allocation that
    // holds them.
    static void ChargeEntries(uint64_t count, uint64_t entryBytes);

private:
    void Spend(uint64_t bytes);

    uint64_t left_;
    uint64_t spent_ = 0;
    const char* message_;
    ReadBudget* outer_;
};

// A list that grows as its entries arrive holds up to twice their room,
// beside the storage it outgrew, which the heap may keep: four times its
// entries, which a growing list is charged.
inline constexpr uint64_t kGrowingListFactor = 4;

} // namespace cmaf::box
