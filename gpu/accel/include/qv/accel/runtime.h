#pragma once

#include <qv/accel/export.h>

#include <cstddef>
#include <cstdint>

// The accelerator runtime the GPU libraries call: contexts with a per-thread
// context stack, streams, pitched memory and 2-D copies. Its one backend is
// software, so "device memory" is host memory and stream work is finished by
// the time a call returns.
namespace qv::accel {

// Every call returns one of these; 0 is success, every other value a failure.
enum class Status : int32_t {
    Success = 0,
    InvalidValue = 1,
    OutOfMemory = 2,
    NotInitialized = 3,
    NoDevice = 100,
    InvalidDevice = 101,
    InvalidContext = 201,
    InvalidHandle = 400,
    Unknown = 999,
};

struct ContextRecord;
struct StreamRecord;
using Context = ContextRecord*;
using Stream = StreamRecord*;
using DevicePtr = uint64_t;

// Context creation flag: waits block the thread instead of spinning.
inline constexpr uint32_t kContextBlockingSync = 4;
// Stream creation flag: the stream does not wait for the default stream.
inline constexpr uint32_t kStreamNonBlocking = 1;
// Rows of a pitched allocation start at multiples of this many bytes.
inline constexpr size_t kPitchAlignment = 256;
// One device is served: ordinal 0.
inline constexpr int32_t kDeviceCount = 1;

enum class MemoryKind : uint8_t { Host, Device };

// A copy of height rows of widthInBytes bytes between two pitched buffers.
struct Copy2D {
    MemoryKind sourceKind = MemoryKind::Host;
    const void* sourceHost = nullptr;
    DevicePtr sourceDevice = 0;
    size_t sourcePitch = 0;
    MemoryKind destinationKind = MemoryKind::Host;
    void* destinationHost = nullptr;
    DevicePtr destinationDevice = 0;
    size_t destinationPitch = 0;
    size_t widthInBytes = 0;
    size_t height = 0;
};

QV_ACCEL_API Status Init(uint32_t flags);

// Creates a context on the device and makes it current on the calling thread.
QV_ACCEL_API Status CtxCreate(Context* context, uint32_t flags, int32_t device);
// Releases the context's streams and memory and takes it off the calling
// thread's stack.
QV_ACCEL_API Status CtxDestroy(Context context);
QV_ACCEL_API Status CtxPushCurrent(Context context);
// context may be null when the caller does not want the popped handle.
QV_ACCEL_API Status CtxPopCurrent(Context* context);
// Null when the calling thread's stack is empty.
QV_ACCEL_API Status CtxGetCurrent(Context* context);

// Streams and memory belong to the calling thread's current context.
QV_ACCEL_API Status StreamCreate(Stream* stream, uint32_t flags);
QV_ACCEL_API Status StreamDestroy(Stream stream);
QV_ACCEL_API Status StreamSynchronize(Stream stream);

QV_ACCEL_API Status MemAllocPitch(DevicePtr* address, size_t* pitch, size_t widthInBytes, size_t height,
    uint32_t elementSize);
QV_ACCEL_API Status MemFree(DevicePtr address);

// Device ranges are checked against the allocation they start in.
QV_ACCEL_API Status Memcpy2D(const Copy2D& copy);
QV_ACCEL_API Status Memcpy2DAsync(const Copy2D& copy, Stream stream);

// The texts are static; an unknown status gives InvalidValue and null.
QV_ACCEL_API Status GetErrorName(Status status, const char** name);
QV_ACCEL_API Status GetErrorString(Status status, const char** text);

// Failure injection for tests: the calls the runtime counts, by function.
enum class Call : uint8_t {
    Init,
    CtxCreate,
    CtxDestroy,
    CtxPushCurrent,
    CtxPopCurrent,
    CtxGetCurrent,
    StreamCreate,
    StreamDestroy,
    StreamSynchronize,
    MemAllocPitch,
    MemFree,
    Memcpy2D,
    Memcpy2DAsync,
};

// The nth call of the function from now on (1 is the next) returns status
// without doing anything. One armed failure per function; arming again
// replaces it.
QV_ACCEL_API void InjectFailure(Call call, uint32_t nth, Status status);
QV_ACCEL_API void ClearInjectedFailures();

}  // namespace qv::accel
