#include <cmaf/box/readbudget.h>
#include <qv/common/exceptions/qvexception.h>

#include <limits>

namespace cmaf::box {

namespace {

thread_local ReadBudget* current = nullptr;

// What the heap adds to every allocation, beside the bytes asked for.
constexpr uint64_t kAllocationOverhead = 32;

} // namespace

ReadBudget::ReadBudget(uint64_t bytes, const char* message) : left_(bytes), message_(message), outer_(current)
{
    current = this;
}

ReadBudget::~ReadBudget()
{
    current = outer_;
}

void ReadBudget::Charge(uint64_t bytes)
{
    if (current != nullptr) {
        current->Spend(bytes);
    }
}

void ReadBudget::ChargeEntries(uint64_t count, uint64_t entryBytes)
{
    if (count == 0) {
        return;
    }
    constexpr uint64_t kMost = std::numeric_limits<uint64_t>::max() - kAllocationOverhead;
    Charge(entryBytes != 0 && count > kMost / entryBytes ? kMost : count * entryBytes + kAllocationOverhead);
}

void ReadBudget::Spend(uint64_t bytes)
{
    if (bytes > left_) {
        throw qv::common::exceptions::QvException(-1, message_, __FILE__, __LINE__);
    }
    left_ -= bytes;
    spent_ += bytes;
}

} // namespace cmaf::box
