/*
 * Tracks how much heap memory a read may hold, per thread. Each ReadBudget makes itself the
 * thread's current budget when constructed and restores the outer one when destroyed, so budgets
 * must end in reverse order of creation. The static Allocate, Fits and Release act on the
 * innermost budget only, and do nothing when none is open. Room is the lesser of a fixed limit
 * and, when a factor is set, an allowance earned per byte read, less what is held. Exceeding it
 * throws an exception whose text names the bound hit and by how much.
 */
#include <cmaf/box/readbudget.h>
#include <qv/common/exceptions/qvexception.h>

#include <algorithm>
#include <utility>

namespace cmaf::box {

namespace {

// Innermost open budget on this thread; null means nothing is charged.
thread_local ReadBudget* current = nullptr;

constexpr uint64_t kMiB = uint64_t{1} << 20;

uint64_t SaturatingAdd(uint64_t a, uint64_t b)
{
    // Compared against kUnlimited - b so the sum never wraps; for example a = kUnlimited - 1 and b
    // = 5 gives kUnlimited.
    return a > ReadBudget::kUnlimited - b ? ReadBudget::kUnlimited : a + b;
}

uint64_t SaturatingMultiply(uint64_t a, uint64_t b)
{
    // b == 0 is tested first to avoid dividing by zero; any product past kUnlimited clamps to it.
    return b != 0 && a > ReadBudget::kUnlimited / b ? ReadBudget::kUnlimited : a * b;
}

// 62,452
std::string Grouped(uint64_t value)
{
    const std::string digits = std::to_string(value);
    std::string grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before each digit that has a multiple of three digits after it: 62452 has
        // five digits, so one comma goes before index 2, giving 62,452.
        if (i != 0 && (digits.size() - i) % 3 == 0) {
            grouped += ',';
        }
        grouped += digits[i];
    }
    return grouped;
}

// 64 MiB, or 1,500,000 bytes
std::string SizeText(uint64_t bytes)
{
    // Zero prints as bytes, not MiB; 3145728 prints as 3 MiB, and 1500000 as 1,500,000 bytes.
    if (bytes != 0 && bytes % kMiB == 0) {
        return Grouped(bytes / kMiB) + " MiB";
    }
    return Grouped(bytes) + " bytes";
}

} // namespace

ReadBudget::ReadBudget(std::string unit) : unit_(std::move(unit)), outer_(current)
{
    current = this;
}

ReadBudget::~ReadBudget()
{
    current = outer_;
}

void ReadBudget::SetLimit(Limit limit)
{
    limit_ = limit;
}

void ReadBudget::SetMultiple(uint64_t factor, uint64_t allowance)
{
    factor_ = factor;
    allowance_ = allowance;
    // Earned is recomputed from bytes already read, so a multiple set late still counts them:
    // factor 4, allowance 1000 and 500 bytes read give 3000.
    earned_ = SaturatingAdd(allowance, SaturatingMultiply(factor, read_));
}

// A unit read inside another (a fragment's chunks) is part of it.
void ReadBudget::AddBytes(uint64_t bytes)
{
    // Every enclosing budget gets the bytes, and earns on them at its own factor.
    for (ReadBudget* budget = this; budget != nullptr; budget = budget->outer_) {
        budget->read_ = SaturatingAdd(budget->read_, bytes);
        budget->earned_ = SaturatingAdd(budget->earned_, SaturatingMultiply(budget->factor_, bytes));
    }
}

uint64_t ReadBudget::GetRoom() const
{
    // A factor of 0 means only the limit bounds the room. For example, limit 1000, factor 2,
    // earned 600 and held 200 leave room 400.
    const uint64_t bound = std::min(limit_.bytes, factor_ == 0 ? kUnlimited : earned_);
    // If held_ is already past the bound, for example after a tighter SetLimit, the room is zero
    // rather than a wrapped value.
    return bound > held_ ? bound - held_ : 0;
}

void ReadBudget::Allocate(uint64_t bytes)
{
    if (current != nullptr) {
        // Only the innermost budget is charged here; outer budgets are not.
        current->Charge(ReadBudget::HeapBytes(bytes));
    }
}

bool ReadBudget::Fits(uint64_t bytes)
{
    // With no budget open, anything fits.
    return current == nullptr || ReadBudget::HeapBytes(bytes) <= current->GetRoom();
}

void ReadBudget::Release(uint64_t bytes)
{
    if (current != nullptr) {
        current->Credit(ReadBudget::HeapBytes(bytes));
    }
}

void ReadBudget::Charge(uint64_t bytes)
{
    if (bytes > GetRoom()) {
        // Refuse throws, so held_ is never raised past the room.
        Refuse(bytes);
    }
    held_ += bytes;
    peak_ = std::max(peak_, held_);
}

// Storage taken before the budget opened may be freed while it is: the
// budget holds what the read added, never less than nothing.
void ReadBudget::Credit(uint64_t bytes)
{
    held_ -= std::min(held_, bytes);
}

void ReadBudget::Refuse(uint64_t bytes) const
{
    // Saturates so a box of unknown size, taken as kUnlimited, still yields a message.
    const uint64_t wanted = SaturatingAdd(held_, bytes);
    // The fixed limit is blamed when the total passes it; otherwise the earned multiple is.
    const bool overLimit = wanted > limit_.bytes;
    std::string why;
    if (overLimit) {
        why = "past the " + SizeText(limit_.bytes) + " left to it by " + std::string(limit_.source);
    } else {
        why = "its boxes would take more than " + std::to_string(factor_) + " times its " + Grouped(read_) +
              " bytes plus " + SizeText(allowance_);
    }
    // A box of unknown size would take without end.
    if (wanted != kUnlimited) {
        // The excess is measured against the bound that was blamed: a 64 MiB limit and 65 MiB
        // wanted gives "by 1 MiB".
        why += ", by " + SizeText(wanted - (overLimit ? limit_.bytes : earned_));
    }
    throw qv::common::exceptions::QvException(-1, unit_ + " exceeds the memory limit: " + why, __FILE__, __LINE__);
}

} // namespace cmaf::box
