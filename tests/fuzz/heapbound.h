// The heap a read of untrusted input may hold, counted by the fuzz binary's
// own operator new (tests/support/liveheap.cpp): what a reader promises for
// the units it reads, a multiple of their bytes and an allowance, and what
// the caller keeps beside them. A read past it is a finding.

#pragma once

#include "../support/liveheap.h"

#include <cmaf/muxer/detail/cmafunitreader.h>
#include <qv/common/exceptions/qvexception.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <variant>

namespace heap_bound {

inline int64_t ForUnitsOf(uint64_t bytes)
{
    using cmaf::muxer::CMAFUnitReader;
    return static_cast<int64_t>(CMAFUnitReader::kMostMemoryPerByte * bytes + CMAFUnitReader::kMemoryAllowance);
}

inline void Check(const testing_support::LiveHeap& heap, int64_t bound, const char* what)
{
    if (heap.GetPeak() > bound) {
        std::fprintf(stderr, "finding: %s held %lld heap bytes, more than %lld\n", what,
                     static_cast<long long>(heap.GetPeak()), static_cast<long long>(bound));
        std::abort();
    }
}

// Runs the action; the clean errors of malformed input end it quietly.
template <class Action>
void Cleanly(Action action)
{
    try {
        action();
    } catch (const qv::common::exceptions::QvException&) {
    } catch (const std::runtime_error&) {
    } catch (const std::out_of_range&) {
    } catch (const std::bad_variant_access&) {
    } catch (const std::invalid_argument&) {}
}

} // namespace heap_bound
