// Reads arbitrary bytes as a sequence of boxes through every box class. Each
// box that reads must end where its header said, write exactly the bytes its
// size reports, and print; the clean errors of malformed input are caught,
// anything else is a finding.

#include "boxdispatch.h"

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

// What a box may become in memory while it reads, as a reader of untrusted
// input allows it: a fixed multiple of its bytes and a little more. A box
// that charges less than it builds shows as an allocation past the fuzzer's
// limits.
constexpr uint64_t kMostMemoryPerByte = 8;
constexpr uint64_t kMemoryAllowance = uint64_t{1} << 20;

// Reads the box at the start of the bytes with one reader of its type,
// then writes and prints it.
void ReadWith(boxfuzz::BoxReadFunction read, const uint8_t* data, uint64_t size, const BoxHeader& header)
{
    ByteArrayInputStream stream(data, size);
    cmaf::box::isobmff::ReadBoxHeader(stream);
    cmaf::box::ReadBudget budget("Box");
    budget.SetMultiple(kMostMemoryPerByte, kMemoryAllowance);
    budget.AddBytes(size);
    try {
        const std::unique_ptr<Box> box = read(stream, header);
        CheckEnd(stream, header);
        CheckWrite(*box, header);
        PrintTarget() << *box << qv::common::util::Flush;
    } catch (const QvException&) {
    } catch (const std::runtime_error&) {
    } catch (const std::out_of_range&) {
    } catch (const std::bad_variant_access&) {
    } catch (const std::invalid_argument&) {
    }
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
