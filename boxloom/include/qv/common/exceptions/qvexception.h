#pragma once

#include <exception>

namespace qv::common::exceptions {

// The error of malformed input, wrong state and failed stream reads. The
// message is always a literal of the program, so it is held by pointer.
class QvException : public std::exception {
public:
    QvException(int code, const char* message, const char* file, int line) noexcept
        : code(code), message(message), file(file), line(line) {}
    QvException(const QvException&) noexcept = default;
    QvException& operator=(const QvException&) noexcept = default;
    ~QvException() override = default;

    int code;
    const char* message;
    const char* file;
    int line;
};

} // namespace qv::common::exceptions

// Raises a QvException carrying the raising source's place.
#define QV_THROW(code, message) \
    throw ::qv::common::exceptions::QvException((code), (message), __FILE__, __LINE__)
