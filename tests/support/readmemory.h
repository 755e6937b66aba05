// What a box class takes on the heap as it reads, counted by the test
// binary's own operator new (liveheap.cpp): the box read in the forms that
// make the most entries, children or units of its bytes, within a read
// budget as a chunk's boxes are. A reader that allocates without charging
// the budget shows as a heap past the budget's bound.

#pragma once

#include "liveheap.h"

#include <cmaf/box/boxfactory.h>
#include <cmaf/box/readbudget.h>
#include <cmaf/common/types.h>
#include <qv/common/exceptions/qvexception.h>
#include <qv/common/io/bitstream.h>
#include <qv/common/io/bytearraystream.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace testing_support::read_memory {

using Bytes = std::vector<uint8_t>;
using cmaf::box::ReadBudget;
// Reads the body of a box whose header was just read from the stream.
using ReadFunction = std::unique_ptr<cmaf::box::isobmff::Box> (*)(qv::common::io::InputStream& stream,
                                                                  const cmaf::box::isobmff::BoxHeader& header);

using Bytes = std::vector<uint8_t>;
using cmaf::box::ReadBudget;

inline constexpr uint64_t kBodyBytes = 32 * 1024;
inline constexpr uint64_t kMostPerByte = 8;
// Beside the budget's own allowance: the box object the table reads into
// and the exception a refusal raises.
inline constexpr uint64_t kAllowance = 16 * 1024;
inline constexpr uint64_t kUncharged = 16 * 1024;

inline void PutBigEndian(Bytes& bytes, uint64_t at, uint64_t value, unsigned width)
{
    for (unsigned byte = 0; byte < width; ++byte) {
        bytes.at(at + byte) = static_cast<uint8_t>(value >> (8 * (width - 1 - byte)));
    }
}

struct Shape {
    std::string name;
    Bytes body;
};

// Empty boxes of every type the readers know, one after another after the
// prefix: the most children a container can hold in its bytes.
inline Shape EmptyChildren(const std::vector<uint32_t>& types, uint64_t prefix)
{
    Bytes body(prefix, 0);
    while (body.size() + 8 <= kBodyBytes) {
        for (const uint32_t type : types) {
            if (body.size() + 8 > kBodyBytes) {
                break;
            }
            body.insert(body.end(), {0, 0, 0, 8});
            for (int shift = 24; shift >= 0; shift -= 8) {
                body.push_back(static_cast<uint8_t>(type >> shift));
            }
        }
    }
    return {"EmptyChildrenAfter" + std::to_string(prefix), body};
}

// Empty boxes of one type, as many as fit: for a container, the most
// children of a type it keeps (as itself, or raw when it does not know it).
inline Shape RepeatedEmpty(uint32_t type)
{
    Bytes body;
    while (body.size() + 8 <= kBodyBytes) {
        body.insert(body.end(), {0, 0, 0, 8});
        for (int shift = 24; shift >= 0; shift -= 8) {
            body.push_back(static_cast<uint8_t>(type >> shift));
        }
    }
    return {"RepeatedEmpty" + qv::common::io::FourccToString(type), body};
}

// Zeros, with a count at the offset naming as many entries as fit in what
// follows it at one in `per` bytes: the longest list of empty entries.
inline Shape Counted(uint64_t offset, unsigned width, uint64_t per)
{
    Bytes body(kBodyBytes, 0);
    const uint64_t most = (uint64_t{1} << (8 * width)) - 1;
    PutBigEndian(body, offset, std::min(most, (kBodyBytes - offset - width) / per), width);
    return {"Count" + std::to_string(8 * width) + "At" + std::to_string(offset) + "Per" + std::to_string(per), body};
}

// The shapes, for a reader of boxes whose children may be of the types.
inline std::vector<Shape> Shapes(const std::vector<uint32_t>& types)
{
    std::vector<Shape> shapes;
    for (const uint8_t fill : {0x00, 0x01, 0xFF}) {
        shapes.push_back({"Filled" + std::to_string(fill), Bytes(kBodyBytes, fill)});
    }
    for (const uint64_t prefix : {0, 4, 8}) {
        shapes.push_back(EmptyChildren(types, prefix));
    }
    shapes.push_back(RepeatedEmpty(cmaf::common::Fourcc("zzzz")));
    for (const uint32_t type : types) {
        shapes.push_back(RepeatedEmpty(type));
    }
    // Version 1 with entries of a default length of one byte ('sgpd').
    Shape oneByteEntries = Counted(12, 4, 1);
    oneByteEntries.body[0] = 1;
    PutBigEndian(oneByteEntries.body, 8, 1, 4);
    oneByteEntries.name = "Version1OneByteEntries";
    shapes.push_back(oneByteEntries);
    // A configuration record of 22 bytes, then one array of empty units
    // ('hvcC').
    Shape emptyUnits = Counted(24, 2, 2);
    emptyUnits.body[22] = 1;
    emptyUnits.name = "ArrayOfEmptyUnits";
    shapes.push_back(emptyUnits);
    for (const uint64_t offset : {0, 4, 8, 12, 16, 20}) {
        for (const unsigned width : {1u, 2u, 4u}) {
            for (const uint64_t per : {1, 2, 3, 4, 6, 8}) {
                shapes.push_back(Counted(offset, width, per));
            }
        }
    }
    return shapes;
}

inline Bytes WholeBox(uint32_t type, const Bytes& body)
{
    Bytes box(8, 0);
    PutBigEndian(box, 0, 8 + body.size(), 4);
    PutBigEndian(box, 4, type, 4);
    box.insert(box.end(), body.begin(), body.end());
    return box;
}

// The most the heap held while the box was read within a budget of
// kMostPerByte times its bytes plus kAllowance; a refusal ends the read as
// any error of malformed input does.
inline int64_t PeakWhileReading(ReadFunction read, const Bytes& box)
{
    qv::common::io::ByteArrayInputStream stream(box.data(), box.size());
    const cmaf::box::isobmff::BoxHeader header = cmaf::box::isobmff::ReadBoxHeader(stream);
    const testing_support::LiveHeap heap;
    try {
        ReadBudget budget("Box");
        budget.SetMultiple(kMostPerByte, kAllowance);
        budget.AddBytes(box.size());
        read(stream, header);
    } catch (const qv::common::exceptions::QvException&) {
    } catch (const std::runtime_error&) {
    } catch (const std::out_of_range&) {
    } catch (const std::bad_variant_access&) {
    } catch (const std::invalid_argument&) {}
    return heap.GetPeak();
}

template <class T>
std::unique_ptr<cmaf::box::isobmff::Box> ReadAs(qv::common::io::InputStream& stream,
                                                const cmaf::box::isobmff::BoxHeader& header)
{
    return std::make_unique<T>(cmaf::box::isobmff::ReadBox<T>(stream, header));
}

// For the classes that serve many codes and take theirs at construction.
template <class T>
std::unique_ptr<cmaf::box::isobmff::Box> ReadAsTyped(qv::common::io::InputStream& stream,
                                                     const cmaf::box::isobmff::BoxHeader& header)
{
    auto box = std::make_unique<T>(header.type, header.size);
    cmaf::box::isobmff::ReadBoxBody(*box, stream, header);
    return box;
}

// Every shape of a box of the type, read by the function, holds no more
// heap than the budget allows.
inline void ExpectEveryShapeWithinTheBound(uint32_t type, ReadFunction read, const std::vector<uint32_t>& childTypes)
{
    const uint64_t bound = kMostPerByte * (8 + kBodyBytes) + kAllowance + kUncharged;
    for (const Shape& shape : Shapes(childTypes)) {
        const int64_t peak = PeakWhileReading(read, WholeBox(type, shape.body));
        EXPECT_LE(peak, static_cast<int64_t>(bound)) << qv::common::io::FourccToString(type) << " " << shape.name;
    }
}

} // namespace testing_support::read_memory
