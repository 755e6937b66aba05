// A host of the accelerator layer alone: a picture's rows copied into pitched
// device memory and back.
#include <qv/accel/runtime.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Turns any status other than Success into an exception that names the step and the runtime's name
// for the error; the name stays "?" if GetErrorName leaves it unset.
void Check(qv::accel::Status status, const char* what)
{
    if (status != qv::accel::Status::Success) {
        const char* name = "?";
        qv::accel::GetErrorName(status, &name);
        throw std::runtime_error(std::string(what) + " failed: " + name);
    }
}

// Allocates pitched device memory for height rows of width bytes, with 4 as the element size,
// copies the rows up and back down, and returns the bytes that came back. The device pitch may be
// wider than width, so each copy states both pitches, and the host side is packed at width bytes a
// row.
std::vector<uint8_t> RoundTrip(const std::vector<uint8_t>& rows, size_t width, size_t height)
{
    using qv::accel::MemoryKind;
    qv::accel::DevicePtr device = 0;
    size_t pitch = 0;
    Check(qv::accel::MemAllocPitch(&device, &pitch, width, height, 4), "allocation");
    std::vector<uint8_t> back(rows.size());
    const qv::accel::Copy2D up{.sourceHost = rows.data(),
                               .sourcePitch = width,
                               .destinationKind = MemoryKind::Device,
                               .destinationDevice = device,
                               .destinationPitch = pitch,
                               .widthInBytes = width,
                               .height = height};
    const qv::accel::Copy2D down{.sourceKind = MemoryKind::Device,
                                 .sourceDevice = device,
                                 .sourcePitch = pitch,
                                 .destinationHost = back.data(),
                                 .destinationPitch = width,
                                 .widthInBytes = width,
                                 .height = height};
    // The download runs only after a successful upload. Either way the device memory is freed
    // before the copy status is checked, so a failed copy still releases it, and a failed release
    // is the error reported.
    qv::accel::Status status = qv::accel::Memcpy2D(up);
    if (status == qv::accel::Status::Success) {
        status = qv::accel::Memcpy2D(down);
    }
    Check(qv::accel::MemFree(device), "release");
    Check(status, "copy");
    return back;
}

} // namespace

int main()
{
    constexpr size_t kWidth = 48;
    constexpr size_t kHeight = 8;
    std::vector<uint8_t> rows(kWidth * kHeight);
    for (size_t i = 0; i < rows.size(); ++i) {
        // The product wraps modulo 256, so neighbouring bytes and rows differ and a shifted or
        // repeated row would show: i = 37 gives 259, stored as 3.
        rows[i] = static_cast<uint8_t>(i * 7);
    }
    qv::accel::Context context = nullptr;
    try {
        Check(qv::accel::Init(0), "runtime start");
        Check(qv::accel::CtxCreate(&context, qv::accel::kContextBlockingSync, 0), "context creation");
        // The comparison is taken while the context is live, and a mismatch is reported only after
        // the context has been released without error.
        const bool same = RoundTrip(rows, kWidth, kHeight) == rows;
        Check(qv::accel::CtxDestroy(context), "context release");
        if (!same) {
            throw std::runtime_error("the rows came back changed");
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "qvaccel host: %s\n", error.what());
        return 1;
    }
    std::printf("qvaccel: rows copied through device memory and back\n");
    return 0;
}
