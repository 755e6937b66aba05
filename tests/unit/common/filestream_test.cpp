/*
 * Tests the file-backed input and output streams against real files in a temporary directory made
 * for each test. The fixture creates that directory, writes input bytes into data.bin, and removes
 * everything after each test. The tests cover which paths Create refuses, big-endian typed writes,
 * and how the end of the data is reported through exceptions and IoResult statuses. They also
 * cover reads and skips of mixed sizes and failing writes.
 */
#include <qv/common/io/filestream.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

using qv::common::exceptions::QvException;
using qv::common::io::FileInputStream;
using qv::common::io::FileOutputStream;
using qv::common::io::IoResult;
namespace fs = std::filesystem;

class FileStream : public testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test name keep the directories of concurrent runs and separate
        // tests apart.
        directory_ = fs::temp_directory_path() /
            ("filestream_" + std::to_string(::getpid()) + "_" +
             testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(directory_);
    }

    void TearDown() override { fs::remove_all(directory_); }

    fs::path WriteFile(const std::vector<uint8_t>& bytes) const
    {
        const fs::path path = directory_ / "data.bin";
        // The temporary ofstream closes at the end of the statement, so the bytes are in the file
        // before the stream under test opens it.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return path;
    }

    fs::path directory_;
};

TEST_F(FileStream, CreateRefusesDirectoriesAndMissingInput)
{
    // Create returns nullptr for a directory, a missing input file and an empty path instead of
    // returning an unusable stream.
    EXPECT_EQ(FileInputStream::Create(directory_), nullptr);
    EXPECT_EQ(FileOutputStream::Create(directory_), nullptr);
    EXPECT_EQ(FileInputStream::Create(directory_ / "missing"), nullptr);
    EXPECT_EQ(FileOutputStream::Create(""), nullptr);
    EXPECT_EQ(FileInputStream::Create(""), nullptr);

    const auto created = FileOutputStream::Create(directory_ / "new.bin");
    ASSERT_NE(created, nullptr);
    EXPECT_TRUE(created->IsOpen());
    EXPECT_TRUE(fs::exists(directory_ / "new.bin"));
}

TEST_F(FileStream, TypedWriteStoresBigEndian)
{
    const fs::path path = directory_ / "out.bin";
    {
        FileOutputStream out(path);
        out << uint32_t{256};
    }
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // 256 is 0x00000100, stored most significant byte first.
    EXPECT_EQ(bytes, (std::vector<char>{0, 0, 1, 0}));
}

TEST_F(FileStream, EndOfFileIsReportedOnceThenReadsAreSilent)
{
    FileInputStream in(WriteFile({0, 0, 0, 1, 0, 0, 0, 2}));
    uint32_t first = 0;
    uint32_t second = 0;
    in >> first >> second;
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    // Reading exactly up to the last byte does not set IsEof; only a read that finds no data does.
    EXPECT_FALSE(in.IsEof());

    uint32_t third = 9;
    try {
        in >> third;
        FAIL() << "no error";
    } catch (const QvException& error) {
        // The first read past the end throws with code 4. Later reads, as below, return without
        // error and leave the target as it was.
        EXPECT_EQ(error.code, 4);
        EXPECT_STREQ(error.message, "Read error");
    }
    uint32_t fourth = 9;
    in >> fourth;
    EXPECT_EQ(fourth, 9u);
}

TEST_F(FileStream, ShortReadReturnsWhatIsLeftWithEndStatus)
{
    FileInputStream in(WriteFile({1, 2, 3, 4, 5, 6}));
    uint8_t skip[2];
    ASSERT_EQ(in.ReadBytes(skip, 2), (IoResult{2, 0}));
    uint8_t target[6] = {};
    // Only 4 of the 6 bytes remain after skipping 2. The count says how many arrived and status 4
    // marks the end.
    EXPECT_EQ(in.ReadBytes(target, 6), (IoResult{4, 4}));
    EXPECT_EQ(target[3], 6);
}

// Small reads come from the bytes read ahead, large ones go straight to the
// destination and read ahead behind it, skips pass over both: whatever the
// mix, the bytes arrive in file order and the end is reported once reached.
TEST_F(FileStream, MixedReadsAndSkipsDeliverTheFileInOrder)
{
    std::vector<uint8_t> content(100000);
    for (size_t index = 0; index < content.size(); ++index) {
        // The byte pattern shifts every 251 bytes, so a block delivered from the wrong offset
        // shows up as a mismatch.
        content[index] = static_cast<uint8_t>(index * 7 + index / 251);
    }
    FileInputStream in(WriteFile(content));
    struct Step {
        uint64_t count;
        bool skip;
    };
    // Sizes just under, at and over 4096, plus large skips, mix the cases named above. Together
    // the steps consume 92310 of the 100000 bytes.
    const std::vector<Step> steps = {{8, false},     {5000, false}, {3, false},    {4096, false}, {1, false},
                                     {4095, false},  {70000, true}, {10, false},   {3000, true},  {4097, false},
                                     {2000, false}};
    uint64_t position = 0;
    for (const Step& step : steps) {
        std::vector<uint8_t> bytes(step.count);
        // A null destination makes ReadBytes skip the bytes instead of copying them.
        const IoResult result = in.ReadBytes(step.skip ? nullptr : bytes.data(), step.count);
        ASSERT_EQ(result, (IoResult{step.count, 0})) << "at " << position;
        if (!step.skip) {
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), content.begin() + static_cast<ptrdiff_t>(position)))
                << "at " << position;
        }
        position += step.count;
        EXPECT_FALSE(in.IsEof());
    }
    std::vector<uint8_t> rest(content.size());
    const IoResult last = in.ReadBytes(rest.data(), rest.size());
    // Asking for more than is left returns the remaining 7690 bytes with status 4.
    EXPECT_EQ(last, (IoResult{content.size() - position, 4}));
    EXPECT_TRUE(std::equal(rest.begin(), rest.begin() + static_cast<ptrdiff_t>(last.count),
                           content.begin() + static_cast<ptrdiff_t>(position)));
    EXPECT_TRUE(in.IsEof());
    // Once the stream is at the end, even a skip returns nothing, with status 4.
    EXPECT_EQ(in.ReadBytes(nullptr, 10), (IoResult{0, 4}));
}

TEST_F(FileStream, PeekIsUnsupported)
{
    FileInputStream in(WriteFile({1}));
    EXPECT_FALSE(in.CanPeek());
    uint8_t byte = 0;
    EXPECT_THROW(in.Peek(&byte, 1), QvException);
}

TEST_F(FileStream, FailedWriteReportsStatusTwo)
{
    // The parent directories do not exist, so the stream cannot open and its writes report status
    // 2.
    FileOutputStream unopened(directory_ / "no" / "such" / "dir" / "file.bin");
    EXPECT_FALSE(unopened.IsOpen());
    const uint8_t byte = 1;
    EXPECT_EQ(unopened.WriteBytes(&byte, 1).status, 2);

    // Writes to /dev/full fail for lack of space. The existence check lets the test run where the
    // device is absent.
    if (fs::exists("/dev/full")) {
        FileOutputStream full("/dev/full");
        const std::vector<uint8_t> large(1 << 20, 0);
        EXPECT_EQ(full.WriteBytes(large.data(), large.size()).status, 2);
        EXPECT_TRUE(full.HasFailed());
    }
}

} // namespace
