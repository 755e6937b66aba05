// Every box type the library reads, in the forms that make the most objects
// of their bytes, holds no more heap than its read budget allows
// (tests/support/readmemory.h).

#include "../../fuzz/boxdispatch.h"
#include "../../support/readmemory.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

namespace {

std::vector<uint32_t> KnownTypes()
{
    // The type code of each reader in the fuzz dispatch table, in table order; every check
    // receives the list as the set of known types.
    std::vector<uint32_t> types;
    for (const boxfuzz::BoxReaderEntry& entry : boxfuzz::BoxReaders()) {
        types.push_back(static_cast<uint32_t>(entry.type));
    }
    return types;
}

class BoxReadMemory : public testing::TestWithParam<boxfuzz::BoxReaderEntry> {};

TEST_P(BoxReadMemory, EveryShapeStaysWithinTheBudgetsBound)
{
    // Static, so the list is built once and shared by all parameters.
    static const std::vector<uint32_t> types = KnownTypes();
    testing_support::read_memory::ExpectEveryShapeWithinTheBound(static_cast<uint32_t>(GetParam().type),
                                                                 GetParam().read, types);
}

INSTANTIATE_TEST_SUITE_P(EveryReader, BoxReadMemory, testing::ValuesIn(boxfuzz::BoxReaders()),
                         [](const testing::TestParamInfo<boxfuzz::BoxReaderEntry>& info) {
                             // gtest names allow only letters, digits and '_', so other characters
                             // of the four-character code become '_'. The index keeps two entries
                             // with the same code apart.
                             std::string name = qv::common::io::FourccToString(static_cast<uint32_t>(info.param.type));
                             for (char& letter : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(letter))) {
                                     letter = '_';
                                 }
                             }
                             return name + "_" + std::to_string(info.index);
                         });

} // namespace
