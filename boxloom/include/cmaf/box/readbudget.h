#pragma once

#include <cmaf/export.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace cmaf::box {

// The heap memory that reading one unit of untrusted input (a chunk, a
// header, a box) may take. A reader opens one around the unit; while it is
// open on this thread, every allocation the boxes make as they read is
// charged to it before it is made (Allocate, or Reserve and Append for the
// lists they grow) and credited when it is freed (Release), so that it
// holds what the read really took, heap overhead included. A charge that
// would pass one of its bounds raises QvException (-1): "<Unit> exceeds the
// memory limit: " and which bound, and by how much. Without an open budget
// nothing is charged.
class BOXLOOM_API ReadBudget {
public:
    static constexpr uint64_t kUnlimited = std::numeric_limits<uint64_t>::max();

    // The most a unit may hold at once, and what set it, as a refusal says
    // it: "the limit set with SetMemoryLimit". The text is a literal's.
    struct Limit {
        uint64_t bytes;
        std::string_view source;
    };
    static constexpr Limit kNoLimit = {kUnlimited, "no limit"};

    // unit names what is read in the error ("Chunk").
    explicit ReadBudget(std::string unit);
    ~ReadBudget();
    ReadBudget(const ReadBudget&) = delete;
    ReadBudget& operator=(const ReadBudget&) = delete;

    // The most the unit may hold at once, set by the host.
    void SetLimit(Limit limit);
    // The unit may also hold no more than factor times the bytes it has
    // read (AddBytes) plus allowance.
    void SetMultiple(uint64_t factor, uint64_t allowance);
    void AddBytes(uint64_t bytes);

    // The bytes read so far.
    uint64_t GetBytes() const { return read_; }
    // What the allocations charged and not released hold now, and at most.
    uint64_t GetHeld() const { return held_; }
    uint64_t GetPeak() const { return peak_; }
    // What may still be allocated before a bound is passed.
    uint64_t GetRoom() const;

    // One allocation of bytes, about to be made or just freed, charged to
    // the budget opened last on this thread: a unit read inside another (a
    // fragment's chunks) answers for what it allocates itself.
    static void Allocate(uint64_t bytes);
    static void Release(uint64_t bytes);
    // Whether Allocate(bytes) would pass no bound; true without a budget.
    static bool Fits(uint64_t bytes);
    // What the heap takes for an allocation of bytes, as a budget charges
    // it: its size word beside them, rounded to 16 bytes, and 32 bytes at
    // least.
    static constexpr uint64_t HeapBytes(uint64_t bytes)
    {
        constexpr uint64_t kSmallest = 32;
        if (bytes == 0 || bytes > kUnlimited - kSmallest) {
            return bytes == 0 ? 0 : kUnlimited;
        }
        const uint64_t withSize = bytes + 8 + 15;
        return withSize - withSize % 16 < kSmallest ? kSmallest : withSize - withSize % 16;
    }

    // Gives a list room for capacity entries, charging the new storage
    // before it is taken and crediting the storage it leaves.
    template <class List>
    static void Reserve(List& list, uint64_t capacity)
    {
        const uint64_t before = list.capacity();
        if (capacity <= before) {
            return;
        }
        Allocate(capacity * sizeof(typename List::value_type));
        list.reserve(capacity);
        Release(before * sizeof(typename List::value_type));
    }

    // Adds an entry made of args to a list and returns it; a full list
    // doubles its room through Reserve. A list without room to reserve (a
    // deque) is charged each entry and a node's two links.
    template <class List, class... Args>
    static typename List::reference Append(List& list, Args&&... args)
    {
        if constexpr (requires { list.capacity(); }) {
            if (list.size() == list.capacity()) {
                Reserve(list, list.empty() ? 1 : 2 * list.capacity());
            }
        } else {
            Allocate(sizeof(typename List::value_type) + 2 * sizeof(void*));
        }
        // A list may give push_back a meaning of its own (FirstOfMany).
        if constexpr (sizeof...(Args) == 1 && (std::is_same_v<std::decay_t<Args>, typename List::value_type> && ...)) {
            list.push_back(std::forward<Args>(args)...);
            return list.back();
        } else {
            return list.emplace_back(std::forward<Args>(args)...);
        }
    }

private:
    void Charge(uint64_t bytes);
    void Credit(uint64_t bytes);
    [[noreturn]] void Refuse(uint64_t bytes) const;

    std::string unit_;
    Limit limit_ = kNoLimit;
    uint64_t factor_ = 0;
    uint64_t earned_ = 0;
    uint64_t allowance_ = 0;
    uint64_t read_ = 0;
    uint64_t held_ = 0;
    uint64_t peak_ = 0;
    ReadBudget* outer_;
};

} // namespace cmaf::box
