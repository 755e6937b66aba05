/*
 * Levelled logging into a rolling file, optionally echoed to standard output, and the sink that
 * printable objects write into. A gated insertion checks the record level against the threshold,
 * then BeginRecord checks for rotation and, if a record is pending, writes the timestamped header;
 * text then goes through WriteText, which indents continuation lines under the header and wraps at
 * the configured column. Flush ends a record, so the next gated insertion opens a new one.
 * OpenLogFile runs at construction and on each rotation, moving any existing live file aside under
 * its last-write stamp before truncating a new one.
 */
#pragma once

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "qv/common/util/printable.h"

namespace qv::common::util {

// Levels order by number: a record is written when its level is at or above the threshold.
enum LogLevel : std::uint32_t {
    LOG_VERBOSE = 1,
    LOG_DEBUG = 2,
    LOG_INFO = 3,
    LOG_WARNING = 4,
    LOG_ERROR = 5,
};

struct LoggerSettings {
    std::filesystem::path directory{"."};
    std::string baseName{"log"};
    std::string name;
    bool echo = false;
    std::uint32_t thresholdLevel = LOG_INFO;
    bool dailyRotation = false;
    // Seconds after which the file rotates; zero or less turns this off.
    std::int64_t maxAgeSeconds = 0;
    // Size in whole MiB at which the file rotates; zero turns this off.
    std::uint64_t maxSizeMiB = 0;
    bool indentMode = true;
    // Column at which WriteText inserts a line break; zero turns wrapping off.
    std::uint64_t wrapColumn = 0;
    // Microseconds win when both flags are set; with neither set, no sub-second digits are
    // printed.
    bool microseconds = true;
    bool milliseconds = false;
    // The sub-second digits follow directly, so the separator ends the format.
    std::string timeFormat{"%Y-%m-%d %H:%M:%S."};
};

// Print target of every printable object and writer of levelled, rolling
// log files. Records read "[" time "][" name "][" level "] " text.
class Logger {
public:
    // Members are initialised in declaration order, which puts microseconds and milliseconds
    // before formatWidth, formatWidth before timeWidth and timeWidth before timeBuffer; the widths
    // depend on that order. With the default format, formatWidth is 20 and timeWidth 26.
    explicit Logger(const LoggerSettings& settings)
        : echo(settings.echo),
          thresholdLevel(settings.thresholdLevel),
          name(settings.name),
          dailyRotation(settings.dailyRotation),
          maxAgeSeconds(settings.maxAgeSeconds),
          maxSizeMiB(settings.maxSizeMiB),
          baseName(settings.baseName),
          directory(settings.directory),
          indentMode(settings.indentMode),
          wrapColumn(settings.wrapColumn),
          microseconds(settings.microseconds),
          milliseconds(settings.milliseconds),
          formatWidth(MeasureTimeFormat(settings.timeFormat)),
          timeWidth(formatWidth + SubSecondDigits()),
          timeFormat(settings.timeFormat),
          timeBuffer(timeWidth + 1) {
        // An existing file of the same name is moved aside before the new file is opened.
        OpenLogFile();
    }

    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Unknown levels print as four blanks.
    static std::string_view GetLevelName(std::uint32_t level) {
        switch (level) {
        case LOG_VERBOSE: return "VERB";
        case LOG_DEBUG: return "DEBG";
        case LOG_INFO: return "INFO";
        case LOG_WARNING: return "WARN ";
        case LOG_ERROR: return "ERR ";
        default: return "    ";
        }
    }

    void SetThresholdLevel(std::uint32_t level) { thresholdLevel = level; }
    // Level of the records that follow; each gated insertion compares it with the threshold, and
    // it holds until set again.
    void SetRecordLevel(std::uint32_t level) { recordLevel = level; }

    // Written to the file only: no echo, no indentation, no column count.
    Logger& operator<<(bool value) {
        if (PassesGate()) {
            BeginRecord();
            file << value;
        }
        return *this;
    }

    Logger& operator<<(std::string_view text) {
        if (PassesGate()) {
            BeginRecord();
            // Stops at the first NUL; when there is none, find gives npos and the whole text is
            // written.
            WriteText(text.substr(0, text.find('\0')));
        }
        return *this;
    }

    // Labels are literals; without this they would convert to bool.
    Logger& operator<<(const char* text) {
        // A null pointer prints as empty text, which still writes a header if a record is pending.
        return *this << (text == nullptr ? std::string_view() : std::string_view(text));
    }

    // Every integer overload formats the number as text first, so a uint8_t prints as a number
    // rather than a character.
    Logger& operator<<(std::uint8_t value) { return PrintNumber(value); }
    Logger& operator<<(std::uint16_t value) { return PrintNumber(value); }
    Logger& operator<<(std::int16_t value) { return PrintNumber(value); }
    Logger& operator<<(std::int32_t value) { return PrintNumber(value); }
    Logger& operator<<(std::uint32_t value) { return PrintNumber(value); }
    Logger& operator<<(std::uint64_t value) { return PrintNumber(value); }
    Logger& operator<<(std::int64_t value) { return PrintNumber(value); }

    // Ungated and straight to the file, as the fixed-point prints expect.
    Logger& operator<<(float value) {
        file << value;
        return *this;
    }

    // Lets the free functions at the end (NewLine, Hex, Indent, Unindent, Flush) be chained with
    // <<.
    Logger& operator<<(Logger& (*manipulator)(Logger&)) { return manipulator(*this); }

    template <class T>
    Logger& operator<<(const Printable<T>& printable) {
        return printable.Print(*this);
    }

    void SetHexNext() { hexNext = true; }

    void Indent() {
        // Saturates at the largest value instead of wrapping to zero.
        if (indentLevel != std::numeric_limits<std::uint64_t>::max()) {
            ++indentLevel;
        }
    }

    void Unindent() {
        // Stops at zero.
        if (indentLevel != 0) {
            --indentLevel;
        }
    }

    // Ends the record: the next gated insertion starts a new one.
    void Flush() {
        file.flush();
        recordPending = true;
        indentLevel = 0;
        column = 0;
    }

    // Re-entrant: a locked print may print children that lock again.
    void Lock() { mutex.lock(); }
    void Unlock() { mutex.unlock(); }

    // Brackets "[", "][", "][", "] " and a four-character level name.
    std::uint64_t GetHeaderWidth() const { return timeWidth + 11 + name.size(); }

    std::string_view FormatTime(std::chrono::system_clock::time_point now) {
        const auto [seconds, micros] = SplitSeconds(now);
        const std::tm local = LocalTime(seconds);
        // strftime leaves the buffer undefined when the text does not fit.
        std::size_t length = std::strftime(timeBuffer.data(), formatWidth + 1, timeFormat.c_str(), &local);
        // When the text did not fit, length is 0 and the terminator empties the buffer, leaving
        // only the sub-second digits.
        timeBuffer[length] = '\0';
        // Room for the sub-second digits: 6, 3 or 0.
        const std::uint64_t room = timeWidth - formatWidth;
        if (room != 0) {
            char* digits = timeBuffer.data() + length;
            // The limit of room + 1 covers the digits and the terminator; 42517 microseconds print
            // as "042517", or as "042" in millisecond mode.
            const int written = microseconds ? std::snprintf(digits, room + 1, "%06lld", micros)
                                             : std::snprintf(digits, room + 1, "%03lld", micros / 1000);
            // snprintf returns the length it would have written, so the count is clamped to the
            // room the buffer has.
            length += std::min<std::uint64_t>(room, static_cast<std::uint64_t>(written));
        }
        return {timeBuffer.data(), length};
    }

private:
    static constexpr std::uint64_t kBytesPerMiB = 1048576;
    static constexpr std::uint64_t kMicrosecondDigits = 6;
    static constexpr std::uint64_t kMillisecondDigits = 3;
    static constexpr std::uint64_t kBlanksPerIndentLevel = 4;

    struct SplitTime {
        std::time_t seconds;
        long long microseconds;
    };

    template <class Duration>
    static SplitTime SplitSeconds(std::chrono::sys_time<Duration> time) {
        const auto micros = std::chrono::floor<std::chrono::microseconds>(time).time_since_epoch();
        const auto seconds = std::chrono::floor<std::chrono::seconds>(micros);
        // Flooring keeps the remainder non-negative before the epoch as well: a quarter second
        // before it gives seconds -1 and 750000 microseconds.
        return {static_cast<std::time_t>(seconds.count()), static_cast<long long>((micros - seconds).count())};
    }

    static std::tm LocalTime(std::time_t seconds) {
        std::tm local{};
        // A conversion that fails yields a zeroed tm.
        if (localtime_r(&seconds, &local) == nullptr) {
            return std::tm{};
        }
        return local;
    }

    static std::int64_t CurrentSeconds() {
        const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        return static_cast<std::int64_t>(now.time_since_epoch().count());
    }

    static int WeekdayOf(std::int64_t seconds) { return LocalTime(static_cast<std::time_t>(seconds)).tm_wday; }

    // Width of the format as printed at construction time; every timestamp is assumed to be this
    // wide.
    static std::uint64_t MeasureTimeFormat(const std::string& format) {
        const std::tm local = LocalTime(static_cast<std::time_t>(CurrentSeconds()));
        char text[256];
        return std::strftime(text, sizeof text, format.c_str(), &local);
    }

    std::uint64_t SubSecondDigits() const {
        if (microseconds) {
            return kMicrosecondDigits;
        }
        return milliseconds ? kMillisecondDigits : 0;
    }

    template <class T>
    static std::string FormatNumber(T value, bool hex) {
        // Twenty-four characters hold any 64-bit decimal value with its sign.
        char digits[24];
        if (!hex) {
            return {digits, std::to_chars(digits, digits + sizeof digits, value).ptr};
        }
        // A negative value shows the two's complement of its own width.
        const std::string text(digits, std::to_chars(digits, digits + sizeof digits,
                                                     static_cast<std::make_unsigned_t<T>>(value), 16).ptr);
        // Pads to two digits per byte: 10 as uint8_t gives "0a", and -1 as int16_t gives "ffff".
        return std::string(2 * sizeof(T) - text.size(), '0') + text;
    }

    // The flag is spent even when the gate then drops the number.
    template <class T>
    Logger& PrintNumber(T value) {
        const std::string text = FormatNumber(value, hexNext);
        hexNext = false;
        return *this << std::string_view(text);
    }

    // With threshold INFO (3), records at INFO, WARNING and ERROR pass and DEBUG records are
    // dropped.
    bool PassesGate() const { return thresholdLevel <= recordLevel; }

    void BeginRecord() {
        // Rotation comes before the header, so a record that triggers it starts the new file.
        CheckRotation();
        if (recordPending) {
            WriteHeader(recordLevel);
            // The column starts past the header, so wrapping counts the header on a record's first
            // line.
            column = GetHeaderWidth();
            recordPending = false;
        }
    }

    // Records are separated by a newline before each header, so a file has
    // none before its first record and none after its last.
    void WriteHeader(std::uint32_t level) {
        if (firstRecord) {
            firstRecord = false;
        } else {
            file << '\n';
        }
        file << HeaderText(level);
        if (echo) {
            // The console gets a newline before every header, the first one included.
            Echo("\n");
            Echo(HeaderText(level));
        }
    }

    std::string HeaderText(std::uint32_t level) {
        std::string header = "[";
        header.append(FormatTime(std::chrono::system_clock::now()));
        header.append("][").append(name).append("][").append(GetLevelName(level)).append("] ");
        return header;
    }

    // The console through stdio, so that no stream objects need setting up
    // when the library loads.
    static void Echo(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

    void Emit(std::string_view text) {
        file << text;
        if (echo) {
            Echo(text);
        }
    }

    void WriteText(std::string_view text) {
        if (!indentMode) {
            Emit(text);
            return;
        }
        // Header width plus four blanks per level: a 40-wide header at indent level 2 gives 48
        // blanks.
        indentString.assign(GetHeaderWidth() + kBlanksPerIndentLevel * indentLevel, ' ');
        for (const char character : text) {
            if (column == 0 && !recordPending) {
                // A line start inside a record gets the indentation, so continuation lines line up
                // under the first line's text.
                Emit(indentString);
            }
            Emit(std::string_view(&character, 1));
            column = character == '\n' ? 0 : column + 1;
            if (wrapColumn != 0 && column == wrapColumn) {
                Emit("\n");
                column = 0;
            }
        }
    }

    void CheckRotation() {
        if (dailyRotation) {
            // A change of local weekday since the file opened starts a new file.
            const int weekday = WeekdayOf(CurrentSeconds());
            if (weekday != openWeekday) {
                OpenLogFile();
                openWeekday = weekday;
            }
        }
        // Integer division, so a limit of 2 rotates once the file reaches 2097152 bytes.
        if (maxSizeMiB != 0 && std::filesystem::file_size(filePath) / kBytesPerMiB >= maxSizeMiB) {
            OpenLogFile();
        }
        if (maxAgeSeconds > 0 && CurrentSeconds() - openTime >= maxAgeSeconds) {
            OpenLogFile();
        }
    }

    void OpenLogFile() {
        if (file.is_open()) {
            file.flush();
            file.close();
        }
        if (!std::filesystem::exists(directory)) {
            std::filesystem::create_directories(directory);
        }
        // replace_extension swaps any extension the base name has, so "app.v2" gives "app.log".
        filePath = (directory / baseName).replace_extension(".log");
        if (std::filesystem::exists(filePath)) {
            // The old file takes the name base_YYYYMMDD_HHMMSS_micros.log, built from its
            // last-write time.
            std::filesystem::rename(filePath, MovedAsidePath());
        }
        file.open(filePath, std::ios::out | std::ios::trunc);
        openTime = CurrentSeconds();
        openWeekday = WeekdayOf(openTime);
        // The new file starts without a leading newline.
        firstRecord = true;
    }

    // Built onto the whole base name rather than through its extension, so a
    // base name with a dot can never map onto the live file's name.
    std::filesystem::path MovedAsidePath() const {
        return directory / (baseName + "_" + LastWriteStamp() + ".log");
    }

    std::string LastWriteStamp() const {
        // Converts the file clock's time to system time so that the local-time split applies.
        const auto written = std::chrono::file_clock::to_sys(std::filesystem::last_write_time(filePath));
        const auto [seconds, micros] = SplitSeconds(written);
        const std::tm local = LocalTime(seconds);
        char stamp[64];
        const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S_", &local);
        std::snprintf(stamp + length, sizeof stamp - length, "%06lld", micros);
        return stamp;
    }

    bool echo;
    std::uint32_t thresholdLevel;
    std::uint32_t recordLevel = LOG_INFO;
    // Recursive, so the same thread can take the lock again while it holds it.
    std::recursive_mutex mutex;
    std::string name;
    bool hexNext = false;
    bool dailyRotation;
    std::int64_t maxAgeSeconds;
    std::uint64_t maxSizeMiB;
    std::string baseName;
    std::filesystem::path directory;
    std::filesystem::path filePath;
    std::ofstream file;
    std::int64_t openTime = 0;
    int openWeekday = 0;
    bool indentMode;
    std::uint64_t wrapColumn;
    std::string indentString;
    std::uint64_t indentLevel = 0;
    std::uint64_t column = 0;
    bool microseconds;
    bool milliseconds;
    std::uint64_t formatWidth;
    std::uint64_t timeWidth;
    std::string timeFormat;
    // One extra byte holds the terminator after timeWidth characters.
    std::vector<char> timeBuffer;
    bool firstRecord = true;
    // True at start, so the first gated insertion writes a header.
    bool recordPending = true;
};

inline Logger& NewLine(Logger& logger) {
    // Goes through the level gate and the indentation like any other text, so the next line is
    // indented under the header.
    return logger << std::string_view("\n");
}

inline Logger& Hex(Logger& logger) {
    logger.SetHexNext();
    return logger;
}

inline Logger& Indent(Logger& logger) {
    logger.Indent();
    return logger;
}

inline Logger& Unindent(Logger& logger) {
    logger.Unindent();
    return logger;
}

inline Logger& Flush(Logger& logger) {
    // The next gated insertion opens a new record with a fresh header, at indent level zero.
    logger.Flush();
    return logger;
}

} // namespace qv::common::util
