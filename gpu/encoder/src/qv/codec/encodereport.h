#pragma once

#include <qv/accel/encode.h>
#include <qv/accel/report.h>

#include <iostream>
#include <string_view>

namespace qv::codec {

// "[NVENC:status] message. at "file" line" for a failed encode API call.
inline void ReportEncodeFailure(qv::accel::EncodeStatus status, std::string_view message, const char* file, int line)
{
    std::cerr << "[NVENC:" << static_cast<int32_t>(status) << "] " << message;
    qv::accel::WriteReportLocation(std::cerr, file, line);
}

}  // namespace qv::codec

#define GPUPRESS_REPORT_ENCODE_FAILURE(status, message) \
    ::qv::codec::ReportEncodeFailure((status), (message), __FILE__, __LINE__)
