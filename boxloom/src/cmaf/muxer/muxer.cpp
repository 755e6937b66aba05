/*
 * Implements OutputFailure, an exception that copies a QvException's state and adds the output it
 * concerns, a callback handle and the exception that caused it.
 */
#include <cmaf/muxer/muxer.h>

#include <utility>

namespace cmaf::muxer {

// The output string is held in shared const storage, so copying the failure shares the text
// instead of copying it.
OutputFailure::OutputFailure(const qv::common::exceptions::QvException& error, std::string output,
                             CallbackHandle callback, std::exception_ptr cause)
    : QvException(error),
      output_(std::make_shared<const std::string>(std::move(output))),
      callback_(callback),
      cause_(std::move(cause))
{
}

OutputFailure::OutputFailure(const OutputFailure&) noexcept = default;
OutputFailure& OutputFailure::operator=(const OutputFailure&) noexcept = default;
OutputFailure::~OutputFailure() = default;

const std::string& OutputFailure::GetOutput() const
{
    return *output_;
}

CallbackHandle OutputFailure::GetCallback() const
{
    return callback_;
}

std::exception_ptr OutputFailure::GetCause() const
{
    return cause_;
}

} // namespace cmaf::muxer
