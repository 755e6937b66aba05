#pragma once

#include <qv/accel/runtime.h>

#include <iostream>
#include <string_view>

// The report forms of the GPU libraries: one line on the standard error
// stream per failed call, flushed so that lines survive a crash that follows.
namespace qv::accel {

// Tail of every call report: where the failing call stands in the sources.
inline void WriteReportLocation(std::ostream& out, const char* file, int line)
{
    out << ". at \"" << file << "\" " << line << std::endl;
}

// "[name] description. at "file" line" for a failed runtime or decode call.
inline void ReportFailure(Status status, const char* file, int line)
{
    const char* name = nullptr;
    const char* description = nullptr;
    GetErrorName(status, &name);
    GetErrorString(status, &description);
    std::cerr << '[';
    if (name != nullptr) {
        std::cerr << name;
    } else {
        std::cerr << static_cast<int32_t>(status);
    }
    std::cerr << "] " << (description != nullptr ? description : "unknown error");
    WriteReportLocation(std::cerr, file, line);
}

// Reports a failed call; true when it succeeded.
inline bool Succeeded(Status status, const char* file, int line)
{
    if (status != Status::Success) {
        ReportFailure(status, file, line);
        return false;
    }
    return true;
}

// A fixed text on a line of its own.
inline void ReportText(std::string_view text)
{
    std::cerr << text << std::endl;
}

}  // namespace qv::accel

#define QV_ACCEL_REPORT_FAILURE(status) ::qv::accel::ReportFailure((status), __FILE__, __LINE__)
#define QV_ACCEL_SUCCEEDED(call) ::qv::accel::Succeeded((call), __FILE__, __LINE__)
