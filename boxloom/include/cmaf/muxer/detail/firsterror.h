#pragma once

#include <cstddef>
#include <exception>
#include <utility>

namespace cmaf::muxer {

// Runs operations that must all run even when one fails (closing every
// track, feeding every output) and keeps the first error, with where it
// came from, to be raised afterwards.
template <class Source = std::nullptr_t>
class FirstError {
public:
    template <class Operation>
    void Try(Operation&& operation, Source source = {})
    {
        try {
            operation();
        } catch (...) {
            Keep(std::current_exception(), source);
        }
    }

    void Keep(std::exception_ptr error, Source source = {})
    {
        if (!error_) {
            error_ = std::move(error);
            source_ = source;
        }
    }

    bool Failed() const { return static_cast<bool>(error_); }
    std::exception_ptr Error() const { return error_; }
    Source ErrorSource() const { return source_; }

    void Rethrow() const
    {
        if (error_) {
            std::rethrow_exception(error_);
        }
    }

private:
    std::exception_ptr error_;
    Source source_{};
};

} // namespace cmaf::muxer
