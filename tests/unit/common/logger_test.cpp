/*
 * Tests the file logger by running it in a fresh temporary directory for each test and reading
 * back the files it writes. The fixture's settings give the fixed short header "[T][t][INFO] ", so
 * expected text can be spelled out. Printed runs one print step against a new logger in its own
 * subdirectory and returns the file without that header. The tests cover record headers and level
 * names, time formatting, the level gate, value formatting, indentation and wrapping of
 * continuation lines, roll-over by size and on opening, console echo, and the re-entrant lock.
 */
#include "qv/common/util/logger.h"

#include "../../support/boundedwait.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <regex>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace qv::common::util;

// One mebibyte, 2^20 bytes; maxSizeMiB counts in these units.
constexpr std::uint64_t kMiB = 1048576;
// Header of an INFO record with the time text "T" and the name "t".
const std::string kHeader = "[T][t][INFO] ";
// Continuation lines start with this many blanks, so they line up under the first line's text.
const std::string kHeaderBlanks(kHeader.size(), ' ');
// The stamp a moved-aside file gets when its last write time is KnownLocalTime: the date and the
// time of day, then microseconds.
const std::string kStamp = "20240102_101112_123456";

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, const std::string& contents) {
    std::ofstream(path, std::ios::binary) << contents;
}

// 2024-01-02 10:11:12.123456 local time.
std::chrono::system_clock::time_point KnownLocalTime() {
    std::tm local{};
    local.tm_year = 2024 - 1900;
    local.tm_mon = 0;
    local.tm_mday = 2;
    local.tm_hour = 10;
    local.tm_min = 11;
    local.tm_sec = 12;
    local.tm_isdst = -1;
    // tm_isdst = -1 lets mktime work out daylight saving, so the result is that local wall-clock
    // time in any season. The added microseconds supply the sub-second digits the time tests
    // expect.
    return std::chrono::system_clock::from_time_t(std::mktime(&local)) + std::chrono::microseconds(123456);
}

void SetLastWriteToKnownTime(const fs::path& path) {
    // file_clock::from_sys converts the time to the clock the filesystem uses. The roll-over tests
    // then expect kStamp in the moved-aside name.
    fs::last_write_time(path, std::chrono::file_clock::from_sys(KnownLocalTime()));
}

std::size_t CountFiles(const fs::path& directory) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(directory), fs::directory_iterator()));
}

// A user type whose Print writes "sample", used to check that Printable values are inserted
// through Print.
struct Sample : Printable<Sample> {
    Logger& Print(Logger& logger) const override { return logger << "sample"; }
};

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "logger_test_XXXXXX").string();
        // mkdtemp replaces the X characters in place and creates the directory, so each test gets
        // its own root.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
    }

    void TearDown() override { fs::remove_all(root); }

    // Records of these settings start with kHeader.
    LoggerSettings Settings(const std::string& folder = "logs") const {
        LoggerSettings settings;
        settings.directory = root / folder;
        settings.baseName = "trace";
        settings.name = "t";
        // With a one-character time text and no sub-second digits, the header is exactly kHeader.
        settings.timeFormat = "T";
        settings.microseconds = false;
        return settings;
    }

    // The file a fresh logger writes after running print, header stripped.
    std::string Printed(const std::function<void(Logger&)>& print, LoggerSettings settings) {
        // Each run gets a new numbered directory, so files from earlier cases in the same test
        // never mix in.
        settings.directory = root / std::to_string(++runs);
        {
            // The inner scope ends the logger's life before the file is read.
            Logger logger(settings);
            print(logger);
        }
        const std::string contents = ReadFile(settings.directory / "trace.log");
        EXPECT_EQ(contents.substr(0, kHeader.size()), kHeader);
        // min keeps substr in range when the file is shorter than a header; in that case the check
        // above has already failed.
        return contents.substr(std::min(kHeader.size(), contents.size()));
    }

    fs::path root;
    int runs = 0;
};

TEST_F(LoggerTest, RecordsCarryTimeNameAndLevelSeparatedByNewlines) {
    const struct {
        std::uint32_t level;
        std::string levelName;
    } levels[] = {{LOG_VERBOSE, "VERB"}, {LOG_DEBUG, "DEBG"}, {LOG_INFO, "INFO"}, {LOG_WARNING, "WARN "}, {LOG_ERROR, "ERR "}};
    LoggerSettings settings = Settings();
    // A VERBOSE threshold lets every level through.
    settings.thresholdLevel = LOG_VERBOSE;
    std::string expected;
    {
        Logger logger(settings);
        for (const auto& [level, levelName] : levels) {
            logger.SetRecordLevel(level);
            // Flush ends the record, so the next insertion starts a new header.
            logger << "level " << level << Flush;
            // Records are separated by a newline, with none before the first record or after the
            // last.
            expected += std::string(expected.empty() ? "" : "\n") + "[T][t][" + levelName + "] level " + std::to_string(level);
        }
    }
    EXPECT_EQ(ReadFile(settings.directory / "trace.log"), expected);
}

TEST_F(LoggerTest, UnknownLevelNameIsFourBlanks) {
    // 0 and 6 get a blank name as wide as "INFO".
    EXPECT_EQ(Logger::GetLevelName(0), "    ");
    EXPECT_EQ(Logger::GetLevelName(6), "    ");
}

TEST_F(LoggerTest, TimeTextEndsWithTheDigitsOfItsSubSecondSetting) {
    const struct {
        bool microseconds;
        bool milliseconds;
        std::string expected;
    } cases[] = {
        {true, false, "2024-01-02 10:11:12.123456"},
        {true, true, "2024-01-02 10:11:12.123456"},
        {false, true, "2024-01-02 10:11:12.123"},
        {false, false, "2024-01-02 10:11:12."},
    };
    // Microseconds win when both settings are on. With neither, the format's trailing dot is left
    // without digits.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        LoggerSettings settings = Settings();
        settings.timeFormat = "%Y-%m-%d %H:%M:%S.";
        settings.microseconds = c.microseconds;
        settings.milliseconds = c.milliseconds;
        Logger logger(settings);
        EXPECT_EQ(logger.FormatTime(KnownLocalTime()), c.expected);
        // The header adds 12 characters to the time text: 2 brackets around it, "[t]", "[INFO]"
        // and a blank. With the fixture's "T" this gives 13, the size of kHeader.
        EXPECT_EQ(logger.GetHeaderWidth(), c.expected.size() + 11 + 1);
    }
}

TEST_F(LoggerTest, DefaultHeaderHoldsLocalTimeWithMicroseconds) {
    LoggerSettings settings = Settings();
    settings.timeFormat = LoggerSettings().timeFormat;
    settings.microseconds = true;
    {
        Logger logger(settings);
        logger << "x";
    }
    // The default time format yields the date, the time and six fraction digits.
    const std::regex layout(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{6}\]\[t\]\[INFO\] x)");
    EXPECT_TRUE(std::regex_match(ReadFile(settings.directory / "trace.log"), layout));
}

TEST_F(LoggerTest, GateDropsTextBoolAndNumbersButNotFloats) {
    LoggerSettings settings = Settings();
    settings.thresholdLevel = LOG_WARNING;
    {
        Logger logger(settings);
        // At the INFO record level, below the WARNING threshold, the text, the bool and the number
        // are dropped, but 2.5 is still written.
        logger << "dropped" << true << Hex << std::uint32_t{255} << NewLine << 2.5f;
        // Raising the record level to the threshold lets the next insertion open a record with a
        // WARN header.
        logger.SetRecordLevel(LOG_WARNING);
        logger << std::uint32_t{255};
    }
    // The float goes out although no record is open; the dropped number used up Hex.
    EXPECT_EQ(ReadFile(settings.directory / "trace.log"), "2.5[T][t][WARN ] 255");
}

TEST_F(LoggerTest, InsertionsFormatTheirValues) {
    // Hex pads to the type's full width, two digits per byte, and prints negative values as their
    // two's complement bits. It applies only to the next integer but outlasts text, bools and
    // floats in between. Bools print as 0 or 1, and text stops at a zero character.
    const struct {
        std::string name;
        std::function<void(Logger&)> print;
        std::string expected;
    } cases[] = {
        {"uint8 decimal", [](Logger& l) { l << std::uint8_t{65}; }, "65"},
        {"uint8 hex", [](Logger& l) { l << Hex << std::uint8_t{65}; }, "41"},
        {"uint8 largest", [](Logger& l) { l << std::uint8_t{255}; }, "255"},
        {"uint16 hex", [](Logger& l) { l << Hex << std::uint16_t{16}; }, "0010"},
        {"int16 decimal", [](Logger& l) { l << std::int16_t{-1}; }, "-1"},
        {"int16 hex", [](Logger& l) { l << Hex << std::int16_t{-1}; }, "ffff"},
        {"int32 hex", [](Logger& l) { l << Hex << std::int32_t{-1}; }, "ffffffff"},
        {"uint32 hex", [](Logger& l) { l << Hex << std::uint32_t{0xabc}; }, "00000abc"},
        {"uint64 hex", [](Logger& l) { l << Hex << std::uint64_t{1}; }, "0000000000000001"},
        {"uint64 largest", [](Logger& l) { l << std::numeric_limits<std::uint64_t>::max(); }, "18446744073709551615"},
        {"int64 hex", [](Logger& l) { l << Hex << std::int64_t{-2}; }, "fffffffffffffffe"},
        {"int64 smallest", [](Logger& l) { l << std::numeric_limits<std::int64_t>::min(); }, "-9223372036854775808"},
        {"hex is one-shot", [](Logger& l) { l << Hex << std::uint8_t{10} << " " << std::uint8_t{10}; }, "0a 10"},
        {"hex survives text, bool and float",
         [](Logger& l) { l << Hex << "a" << true << 2.5f << std::uint8_t{65}; }, "a12.541"},
        {"literal label", [](Logger& l) { l << "size: " << std::uint32_t{7}; }, "size: 7"},
        {"character pointer", [](Logger& l) { const char* text = "abc"; l << text; }, "abc"},
        {"text ends at zero", [](Logger& l) { l << std::string_view("ab\0cd", 5); }, "ab"},
        {"bool", [](Logger& l) { l << false; }, "0"},
        {"printable", [](Logger& l) { l << Sample{}; }, "sample"},
        {"new line", [](Logger& l) { l << "a" << NewLine << "b"; }, "a\nb"},
    };
    LoggerSettings settings = Settings();
    // With indent mode off, NewLine writes no header blanks after itself.
    settings.indentMode = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Printed(c.print, settings), c.expected);
    }
}

TEST_F(LoggerTest, ContinuationLinesAreIndentedPastTheHeader) {
    // Each indentation level adds four blanks after the header blanks.
    const std::string oneLevel(4, ' ');
    // In indent mode a newline is followed by the header blanks plus the indentation, but only
    // once another character comes, so a trailing newline stands alone. Unindent at zero stays at
    // zero, and Flush drops the indentation back to zero.
    const struct {
        std::string name;
        bool indentMode;
        std::function<void(Logger&)> print;
        std::string expected;
    } cases[] = {
        {"level 0", true, [](Logger& l) { l << "a\nb"; }, "a\n" + kHeaderBlanks + "b"},
        {"level 2", true, [](Logger& l) { l << Indent << Indent << "a\nb"; },
         "a\n" + kHeaderBlanks + oneLevel + oneLevel + "b"},
        {"unindent at 0 stays 0", true, [](Logger& l) { l << Unindent << "a" << NewLine << "b"; },
         "a\n" + kHeaderBlanks + "b"},
        {"flush resets the level", true, [](Logger& l) { l << Indent << Flush << "a\nb"; },
         "a\n" + kHeaderBlanks + "b"},
        {"no blanks before a character comes", true, [](Logger& l) { l << "a" << NewLine; }, "a\n"},
        {"indent mode off", false, [](Logger& l) { l << Indent << "a\nb"; }, "a\nb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoggerSettings settings = Settings();
        settings.indentMode = c.indentMode;
        EXPECT_EQ(Printed(c.print, settings), c.expected);
    }
}

TEST_F(LoggerTest, LongLinesWrapAtTheWrapColumn) {
    const std::string twenty = "0123456789ABCDEFGHIJ";
    // Once a line reaches the wrap column a newline is written, and the blanks come only before
    // the next character. In the first case the 13-character header plus "abcdefg" reaches 20,
    // then each later line takes 20 characters after the blanks. In the last case "ABCDEFGHIJ"
    // fills a line exactly, so the output ends with a bare newline.
    const struct {
        std::uint64_t wrapColumn;
        std::string text;
        std::string expected;
    } cases[] = {
        // The header counts on the first line, the indentation on later ones does not.
        {20, "abcdefg" + twenty + "xy", "abcdefg\n" + kHeaderBlanks + twenty + "\n" + kHeaderBlanks + "xy"},
        // Not past the header: the first line is never broken, later ones are.
        {kHeader.size(), twenty + twenty, twenty + twenty},
        {10, "a\n" + twenty, "a\n" + kHeaderBlanks + "0123456789\n" + kHeaderBlanks + "ABCDEFGHIJ\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        LoggerSettings settings = Settings();
        settings.wrapColumn = c.wrapColumn;
        EXPECT_EQ(Printed([&](Logger& l) { l << c.text; }, settings), c.expected);
    }
}

TEST_F(LoggerTest, RollsOverOnceTheFileHoldsTheSizeLimit) {
    // Each case writes a file of exactly bytes, then starts one more record to see whether the
    // file is moved aside first.
    const struct {
        std::string baseName;
        std::uint64_t maxSizeMiB;
        std::uint64_t bytes;
        std::string movedAside;  // empty: no roll-over
    } cases[] = {
        {"trace", 1, kMiB - 1, ""},
        {"trace", 1, kMiB, "trace_" + kStamp + ".log"},
        {"trace.v1", 1, kMiB, "trace.v1_" + kStamp + ".log"},
        {"trace", 0, kMiB, ""},
    };
    // One byte under the limit keeps a single file, reaching the limit moves the file aside, and
    // with a limit of 0 a full MiB does not roll over. With baseName trace.v1 the live file is
    // still trace.log, but the aside name keeps trace.v1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.baseName + " " + std::to_string(c.bytes));
        LoggerSettings settings = Settings(std::to_string(++runs));
        settings.baseName = c.baseName;
        settings.maxSizeMiB = c.maxSizeMiB;
        settings.indentMode = false;
        const fs::path live = settings.directory / "trace.log";
        Logger logger(settings);
        // The header counts toward the size, so it is subtracted to make the file exactly c.bytes
        // long.
        logger << std::string(c.bytes - logger.GetHeaderWidth(), 'a') << Flush;
        ASSERT_EQ(fs::file_size(live), c.bytes);
        // Pins the modification time so that the aside name ends in kStamp.
        SetLastWriteToKnownTime(live);

        logger << "next" << Flush;

        if (c.movedAside.empty()) {
            EXPECT_EQ(CountFiles(settings.directory), 1u);
            // Without roll-over, the new record follows the old text after a newline.
            EXPECT_EQ(ReadFile(live).substr(c.bytes), "\n" + kHeader + "next");
        } else {
            EXPECT_EQ(CountFiles(settings.directory), 2u);
            EXPECT_EQ(fs::file_size(settings.directory / c.movedAside), c.bytes);
            // After roll-over the live file holds only the new record, with no leading newline.
            EXPECT_EQ(ReadFile(live), kHeader + "next");
        }
    }
}

TEST_F(LoggerTest, OpeningMovesAnExistingFileAsideUnderItsStamp) {
    const struct {
        std::string baseName;
        std::string movedAside;
    } cases[] = {
        {"trace", "trace_" + kStamp + ".log"},
        {"trace.v1", "trace.v1_" + kStamp + ".log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.baseName);
        LoggerSettings settings = Settings(std::to_string(++runs));
        settings.baseName = c.baseName;
        const fs::path live = settings.directory / "trace.log";
        fs::create_directories(settings.directory);
        // A file left over from before, whose last write time is then set to KnownLocalTime.
        WriteFile(live, "old");
        SetLastWriteToKnownTime(live);

        // Constructing the logger moves the existing file aside and starts an empty live file.
        Logger logger(settings);

        EXPECT_EQ(ReadFile(settings.directory / c.movedAside), "old");
        EXPECT_EQ(fs::file_size(live), 0u);
        EXPECT_EQ(CountFiles(settings.directory), 2u);
    }
}

TEST_F(LoggerTest, OpeningCreatesMissingDirectories) {
    LoggerSettings settings = Settings();
    settings.directory = root / "a" / "b" / "c";
    Logger logger(settings);
    // The constructor creates all three missing directory levels and the live file.
    EXPECT_TRUE(fs::is_regular_file(settings.directory / "trace.log"));
}

TEST_F(LoggerTest, EchoRepeatsHeadersAndTextButNotBools) {
    LoggerSettings settings = Settings();
    settings.echo = true;
    // Captures the console output that the echo setting produces.
    testing::internal::CaptureStdout();
    {
        Logger logger(settings);
        // The bool reaches the file as 1 but is not echoed to the console.
        logger << "a" << true << Flush << "b";
    }
    // The console gets a newline before every header, the file none before its first.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n" + kHeader + "a\n" + kHeader + "b");
    EXPECT_EQ(ReadFile(settings.directory / "trace.log"), kHeader + "a1\n" + kHeader + "b");
}

// Each step on a thread of its own, so that a lock that is not re-entrant,
// or stays held, fails the test instead of hanging it.
using ConcurrentLoggerLock = LoggerTest;

TEST_F(ConcurrentLoggerLock, IsReentrantAndFreeOnceBalanced) {
    // Shared ownership gives each step's lambda its own reference, so the logger lives as long as
    // any thread still running a step.
    const auto logger = std::make_shared<Logger>(Settings());
    EXPECT_TRUE(testing_support::EndsWithin(testing_support::kHangLimit, [logger] {
        logger->Lock();
        logger->Lock();
        logger->Unlock();
        logger->Unlock();
    })) << "a second Lock on the thread that holds the lock waits for itself";
    // This step runs on a new thread, so it can take the lock only if the first step released it
    // completely.
    EXPECT_TRUE(testing_support::EndsWithin(testing_support::kHangLimit, [logger] {
        logger->Lock();
        logger->Unlock();
    })) << "the lock stays held once every Lock has its Unlock";
}

} // namespace
