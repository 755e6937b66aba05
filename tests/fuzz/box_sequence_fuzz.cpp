// Reads arbitrary bytes as a sequence of boxes through every box class. Each
// box that reads must end where its header said, write exactly the bytes its
// size reports, and print; the clean errors of malformed input are caught,
// anything else is a finding.

#include "boxdispatch.h"
#include "heapbound.h"

#include <cmaf/box/readbudget.h>
#include <qv/common/exceptions/qvexception.h>
#include <qv/common/io/bytearraystream.h>
#include <qv/common/util/logger.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <stdexcept>
#include <stdlib.h>
#include <string>
#include <system_error>
#include <variant>

namespace {

using boxfuzz::Box;
using boxfuzz::BoxHeader;
using qv::common::exceptions::QvException;
using qv::common::io::ByteArrayInputStream;
using qv::common::io::ByteArrayOutputStream;
using qv::common::util::Logger;

// A logger in a directory of its own whose threshold drops every record, so
// the print paths run without writing much.
class QuietLogger {
public:
    QuietLogger() : directory_(MakeDirectory()), logger_(Settings(directory_)) {}

    ~QuietLogger()
    {
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }

    Logger& Get() { return logger_; }

private:
    static std::filesystem::path MakeDirectory()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "box_sequence_fuzz.XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        return pattern;
    }

    static qv::common::util::LoggerSettings Settings(const std::filesystem::path& directory)
    {
        qv::common::util::LoggerSettings settings;
        settings.directory = directory;
        settings.baseName = "boxes";
        settings.thresholdLevel = std::numeric_limits<uint32_t>::max();
        return settings;
    }

    std::filesystem::path directory_;
    Logger logger_;
};

Logger& PrintTarget()
{
    static QuietLogger logger;
    return logger.Get();
}

[[noreturn]] void Finding(const char* what, const BoxHeader& header)
{
    std::fprintf(stderr, "finding: %s in box '%s'\n", what,
                 qv::common::io::FourccToString(static_cast<uint32_t>(header.type)).c_str());
    std::abort();
}

// A box that read must have consumed exactly its declared size.
void CheckEnd(const ByteArrayInputStream& stream, const BoxHeader& header)
{
    if (!header.RunsToEnd() && stream.GetPosition() != header.declaredSize) {
        Finding("read did not end where the box ends", header);
    }
}

void CheckWrite(const Box& box, const BoxHeader& header)
{
    ByteArrayOutputStream written(0);
    written << box;
    if (written.GetData().size() != box.GetSize()) {
        Finding("GetSize() differs from the bytes written", header);
    }
}

// Beside what its reading may hold, the box object the target keeps.
constexpr int64_t kBoxObjectBytes = int64_t{64} << 10;

// Reads the box at the start of the bytes with one reader of its type,
// within a read budget as a reader of untrusted input reads, and holding
// no more heap than the budget allows; then writes and prints it.
void ReadWith(boxfuzz::BoxReadFunction read, const uint8_t* data, uint64_t size, const BoxHeader& header)
{
    ByteArrayInputStream stream(data, size);
    cmaf::box::isobmff::ReadBoxHeader(stream);
    std::unique_ptr<Box> box;
    const testing_support::LiveHeap heap;
    heap_bound::Cleanly([&] {
        cmaf::box::ReadBudget budget("Box");
        budget.SetMultiple(cmaf::muxer::CMAFUnitReader::kMostMemoryPerByte,
                           cmaf::muxer::CMAFUnitReader::kMemoryAllowance);
        budget.AddBytes(size);
        box = read(stream, header);
    });
    heap_bound::Check(heap, heap_bound::ForUnitsOf(size) + kBoxObjectBytes, "a box read");
    if (!box) {
        return;
    }
    heap_bound::Cleanly([&] {
        CheckEnd(stream, header);
        CheckWrite(*box, header);
        PrintTarget() << *box << qv::common::util::Flush;
    });
}

bool ReadHeader(const uint8_t* data, uint64_t size, BoxHeader& header)
{
    ByteArrayInputStream stream(data, size);
    try {
        header = cmaf::box::isobmff::ReadBoxHeader(stream);
    } catch (const QvException&) {
        return false;
    }
    return true;
}

// The next box starts after this one, when its size says where.
bool HasNext(const BoxHeader& header, uint64_t remaining)
{
    return !header.RunsToEnd() && header.declaredSize >= header.headerBytes && header.declaredSize <= remaining;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint64_t offset = 0;
    while (offset < size) {
        const uint64_t remaining = size - offset;
        BoxHeader header;
        if (!ReadHeader(data + offset, remaining, header)) {
            break;
        }
        for (const boxfuzz::BoxReadFunction read : boxfuzz::ReadersOf(header.type)) {
            ReadWith(read, data + offset, remaining, header);
        }
        if (!HasNext(header, remaining)) {
            break;
        }
        offset += header.declaredSize;
    }
    return 0;
}
