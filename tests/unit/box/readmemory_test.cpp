// What every box class takes on the heap as it reads, counted by the test
// binary's own operator new: each type the readers know, in the forms that
// make the most entries, children or units of its bytes, read within a read
// budget as a chunk's boxes are. A reader that allocates without charging
// the budget shows as a heap past the budget's bound.

#include "../../fuzz/boxdispatch.h"
#include "../../support/liveheap.h"

#include <cmaf/box/readbudget.h>
#include <qv/common/exceptions/qvexception.h>
#include <qv/common/io/bytearraystream.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using cmaf::box::ReadBudget;

constexpr uint64_t kBodyBytes = 32 * 1024;
constexpr uint64_t kMostPerByte = 8;
// Beside the budget's own allowance: the box object the table reads into
// and the exception a refusal raises.
constexpr uint64_t kAllowance = 16 * 1024;
constexpr uint64_t kUncharged = 16 * 1024;

void PutBigEndian(Bytes& bytes, uint64_t at, uint64_t value, unsigned width)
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
Shape EmptyChildren(uint64_t prefix)
{
    Bytes body(prefix, 0);
    while (body.size() + 8 <= kBodyBytes) {
        for (const boxfuzz::BoxReaderEntry& entry : boxfuzz::BoxReaders()) {
            if (body.size() + 8 > kBodyBytes) {
                break;
            }
            const auto type = static_cast<uint32_t>(entry.type);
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
Shape RepeatedEmpty(uint32_t type)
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
Shape Counted(uint64_t offset, unsigned width, uint64_t per)
{
    Bytes body(kBodyBytes, 0);
    const uint64_t most = (uint64_t{1} << (8 * width)) - 1;
    PutBigEndian(body, offset, std::min(most, (kBodyBytes - offset - width) / per), width);
    return {"Count" + std::to_string(8 * width) + "At" + std::to_string(offset) + "Per" + std::to_string(per), body};
}

std::vector<Shape> Shapes()
{
    std::vector<Shape> shapes;
    for (const uint8_t fill : {0x00, 0x01, 0xFF}) {
        shapes.push_back({"Filled" + std::to_string(fill), Bytes(kBodyBytes, fill)});
    }
    for (const uint64_t prefix : {0, 4, 8}) {
        shapes.push_back(EmptyChildren(prefix));
    }
    shapes.push_back(RepeatedEmpty(cmaf::common::Fourcc("zzzz")));
    for (const boxfuzz::BoxReaderEntry& entry : boxfuzz::BoxReaders()) {
        shapes.push_back(RepeatedEmpty(static_cast<uint32_t>(entry.type)));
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

Bytes WholeBox(boxfuzz::BoxType type, const Bytes& body)
{
    Bytes box(8, 0);
    PutBigEndian(box, 0, 8 + body.size(), 4);
    PutBigEndian(box, 4, static_cast<uint32_t>(type), 4);
    box.insert(box.end(), body.begin(), body.end());
    return box;
}

// The most the heap held while the box was read within a budget of
// kMostPerByte times its bytes plus kAllowance; a refusal ends the read as
// any error of malformed input does.
int64_t PeakWhileReading(boxfuzz::BoxReadFunction read, const Bytes& box)
{
    qv::common::io::ByteArrayInputStream stream(box.data(), box.size());
    const boxfuzz::BoxHeader header = cmaf::box::isobmff::ReadBoxHeader(stream);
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

class BoxReadMemory : public testing::TestWithParam<boxfuzz::BoxReaderEntry> {};

TEST_P(BoxReadMemory, EveryShapeStaysWithinTheBudgetsBound)
{
    static const std::vector<Shape> shapes = Shapes();
    const uint64_t bound = kMostPerByte * (8 + kBodyBytes) + kAllowance + kUncharged;
    for (const Shape& shape : shapes) {
        const int64_t peak = PeakWhileReading(GetParam().read, WholeBox(GetParam().type, shape.body));
        EXPECT_LE(peak, static_cast<int64_t>(bound)) << shape.name;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryReader, BoxReadMemory, testing::ValuesIn(boxfuzz::BoxReaders()),
                         [](const testing::TestParamInfo<boxfuzz::BoxReaderEntry>& info) {
                             std::string name = qv::common::io::FourccToString(static_cast<uint32_t>(info.param.type));
                             for (char& letter : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(letter))) {
                                     letter = '_';
                                 }
                             }
                             return name + "_" + std::to_string(info.index);
                         });

} // namespace
