#pragma once

#include <exception>
#include <memory>
#include <string>
#include <utility>

namespace qv::common::exceptions {

// The error of malformed input, wrong state and failed stream reads. A
// literal message is held by pointer; a message composed at the raise site
// (one that names a box) is kept alive by the error and shared by its copies.
class QvException : public std::exception {
public:
    QvException(int code, const char* message, const char* file, int line) noexcept
        : code(code), message(message), file(file), line(line) {}
    QvException(int code, std::string composed, const char* file, int line)
        : code(code), file(file), line(line), composed_(std::make_shared<const std::string>(std::move(composed)))
    {
        message = composed_->c_str();
    }
    QvException(const QvException&) noexcept = default;
    QvException& operator=(const QvException&) noexcept = default;
    ~QvException() override = default;

    // The message, so that a host catching std::exception sees it.
    const char* what() const noexcept override { return message != nullptr ? message : ""; }

    int code;
    const char* message = nullptr;
    const char* file;
    int line;

private:
    std::shared_ptr<const std::string> composed_;
};

} // namespace qv::common::exceptions

// Raises a QvException carrying the raising source's place.
#define QV_THROW(code, message) \
    throw ::qv::common::exceptions::QvException((code), (message), __FILE__, __LINE__)
