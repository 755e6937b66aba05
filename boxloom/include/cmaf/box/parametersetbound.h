#pragma once

#include <cmaf/box/boundedstream.h>
#include <cmaf/common/types.h>
#include <qv/common/exceptions/qvexception.h>

#include <cstdint>
#include <string>

namespace cmaf::box {

// The most bytes the parameter sets of an 'avcC' or 'hvcC' may take, each
// with the start code it is handed out behind, so that empty units count
// too. A parameter set with every optional table (scaling lists, VUI, HRD)
// stays near a kilobyte and a stream carries a few, so real records stay
// well under this; since the sets go in front of every key frame read, the
// bound keeps the bytes handed out within a fixed multiple of those read.
inline constexpr uint64_t kMostParameterSetBytes = 16 * 1024;
inline constexpr uint64_t kParameterSetStartCodeBytes = 4;

// Counts a record's parameter sets one at a time, as they are read or
// gathered, and raises QvException (-1) "Parameter sets beyond any real
// stream's (over 16384 bytes with their start codes): '<box>'" at the first
// that passes the bound: a reader that adds each set as it reads it stops
// before a record of many small sets becomes many objects.
class ParameterSetTally {
public:
    explicit ParameterSetTally(common::Types::BoxType box) : box_(box) {}

    void Add(uint64_t unitBytes)
    {
        const uint64_t room = kMostParameterSetBytes - bytes_;
        if (kParameterSetStartCodeBytes > room || unitBytes > room - kParameterSetStartCodeBytes) {
            Refuse();
        }
        bytes_ += kParameterSetStartCodeBytes + unitBytes;
    }

private:
    [[noreturn]] void Refuse() const
    {
        const std::string message = "Parameter sets beyond any real stream's (over " +
                                    std::to_string(kMostParameterSetBytes) + " bytes with their start codes)";
        QV_THROW(-1, NamingBox(message.c_str(), box_));
    }

    common::Types::BoxType box_;
    uint64_t bytes_ = 0;
};

} // namespace cmaf::box
