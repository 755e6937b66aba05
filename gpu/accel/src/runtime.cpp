/*
 * Emulates an accelerator driver API in host memory: contexts and streams are numbered handles,
 * and device allocations are zeroed host buffers whose addresses serve as device pointers. All
 * shared state lives in one process-wide Runtime behind one mutex, while each thread keeps its own
 * stack of current contexts. Every call but Init goes through Guarded, which first takes any
 * injected failure, then locks and refuses calls before Init. Streams and allocations belong to
 * the context current when they are made and go away with it; copies run at once, so streams only
 * need to exist.
 */
#include <qv/accel/runtime.h>

#include "failureinjection.h"

#include <array>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace qv::accel {
namespace {

// Handles are numbers that are never reused, so a stale handle held by any
// thread is refused instead of naming a newer object.
using HandleId = uintptr_t;

// Bounds one allocation; sizes may come from hostile stream headers.
constexpr size_t kMaxAllocationBytes = size_t{1} << 30;

struct Allocation {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
    // The context current at allocation; CtxDestroy frees allocations by this.
    HandleId owner = 0;
};

struct Runtime {
    std::mutex mutex;
    bool initialised = false;
    // One counter for contexts and streams, so no two handles of either kind coincide and none is
    // reused.
    HandleId lastHandle = 0;
    std::map<HandleId, int32_t> contexts;  // context to its device
    std::map<HandleId, HandleId> streams;  // stream to its context
    // Keyed by base address, the host address of bytes, so DeviceRange can find the block holding
    // any address.
    std::map<DevicePtr, Allocation> allocations;
};

Runtime& TheRuntime()
{
    static Runtime runtime;
    return runtime;
}

// Per thread, the top being that thread's current context; another thread's stack may still hold a
// context destroyed elsewhere.
thread_local std::vector<Context> contextStack;

// Sized for Call values up to Memcpy2DAsync.
FailureInjection<Call, static_cast<size_t>(Call::Memcpy2DAsync) + 1, Status> injection;

Status Injected(Call call) { return injection.Take(call); }

HandleId IdOf(Context context) { return reinterpret_cast<HandleId>(context); }
HandleId IdOf(Stream stream) { return reinterpret_cast<HandleId>(stream); }

// The calling thread's current context when it still exists, else 0.
HandleId CurrentContext(const Runtime& runtime)
{
    if (contextStack.empty()) {
        return 0;
    }
    const HandleId id = IdOf(contextStack.back());
    // A context destroyed by another thread may remain on this stack; it then counts as no
    // context.
    return runtime.contexts.contains(id) ? id : 0;
}

size_t RoundUpToPitch(size_t widthInBytes)
{
    // Rounds up to the next multiple of kPitchAlignment; a width already a multiple stays as it
    // is.
    return (widthInBytes + kPitchAlignment - 1) / kPitchAlignment * kPitchAlignment;
}

// Bytes that height rows of widthInBytes at pitch span, or 0 on overflow.
size_t SpannedBytes(size_t pitch, size_t widthInBytes, size_t height)
{
    // Refuses when (height - 1) * pitch + widthInBytes would pass the size_t limit; pitch is
    // nonzero because CopyRows has already required pitch >= width > 0. Pitch 512, width 300 and
    // height 4 span 3 * 512 + 300 = 1836 bytes, as the last row needs only its width.
    if (height - 1 > (std::numeric_limits<size_t>::max() - widthInBytes) / pitch) {
        return 0;
    }
    return (height - 1) * pitch + widthInBytes;
}

// The host address of device memory that holds span bytes from address.
uint8_t* DeviceRange(Runtime& runtime, DevicePtr address, size_t span)
{
    // upper_bound then prev picks the block with the greatest base at or below address: with a
    // 512-byte block at 4096, address 4352 is offset 256, so a span of 256 fits and 257 is
    // refused.
    auto following = runtime.allocations.upper_bound(address);
    if (following == runtime.allocations.begin()) {
        return nullptr;
    }
    auto& [base, allocation] = *std::prev(following);
    const uint64_t offset = address - base;
    // Written as span > size - offset so that offset + span cannot overflow.
    if (offset >= allocation.size || span > allocation.size - offset) {
        return nullptr;
    }
    return allocation.bytes.get() + offset;
}

Status CopyRows(Runtime& runtime, const Copy2D& copy)
{
    // Nothing to copy counts as success before any pointer is looked at.
    if (copy.widthInBytes == 0 || copy.height == 0) {
        return Status::Success;
    }
    if (copy.sourcePitch < copy.widthInBytes || copy.destinationPitch < copy.widthInBytes) {
        return Status::InvalidValue;
    }
    const size_t sourceSpan = SpannedBytes(copy.sourcePitch, copy.widthInBytes, copy.height);
    const size_t destinationSpan = SpannedBytes(copy.destinationPitch, copy.widthInBytes, copy.height);
    if (sourceSpan == 0 || destinationSpan == 0) {
        return Status::InvalidValue;
    }
    // Only device addresses are checked against allocations; host pointers are used as given once
    // non-null.
    const uint8_t* source = copy.sourceKind == MemoryKind::Device
        ? DeviceRange(runtime, copy.sourceDevice, sourceSpan)
        : static_cast<const uint8_t*>(copy.sourceHost);
    uint8_t* destination = copy.destinationKind == MemoryKind::Device
        ? DeviceRange(runtime, copy.destinationDevice, destinationSpan)
        : static_cast<uint8_t*>(copy.destinationHost);
    if (source == nullptr || destination == nullptr) {
        return Status::InvalidValue;
    }
    for (size_t row = 0; row < copy.height; ++row) {
        // memmove allows source and destination to overlap, as in a copy within one allocation.
        std::memmove(destination + row * copy.destinationPitch, source + row * copy.sourcePitch, copy.widthInBytes);
    }
    return Status::Success;
}

// Runs a call that needs Init and the runtime's lock, after its injection.
template <typename Body>
Status Guarded(Call call, Body&& body)
{
    // The injected failure is taken before the lock and the Init check, so it fires, and counts
    // down, even on calls that would fail anyway.
    if (const Status injected = Injected(call); injected != Status::Success) {
        return injected;
    }
    auto& runtime = TheRuntime();
    const std::lock_guard lock(runtime.mutex);
    if (!runtime.initialised) {
        return Status::NotInitialized;
    }
    return body(runtime);
}

struct StatusText {
    Status status;
    const char* name;
    const char* text;
};

constexpr std::array kStatusTexts{
    StatusText{Status::Success, "ACCEL_SUCCESS", "no error"},
    StatusText{Status::InvalidValue, "ACCEL_ERROR_INVALID_VALUE", "invalid argument"},
    StatusText{Status::OutOfMemory, "ACCEL_ERROR_OUT_OF_MEMORY", "out of memory"},
    StatusText{Status::NotInitialized, "ACCEL_ERROR_NOT_INITIALIZED", "initialization error"},
    StatusText{Status::NoDevice, "ACCEL_ERROR_NO_DEVICE", "no accelerator device is available"},
    StatusText{Status::InvalidDevice, "ACCEL_ERROR_INVALID_DEVICE", "invalid device ordinal"},
    StatusText{Status::InvalidContext, "ACCEL_ERROR_INVALID_CONTEXT", "invalid device context"},
    StatusText{Status::InvalidHandle, "ACCEL_ERROR_INVALID_HANDLE", "invalid resource handle"},
    StatusText{Status::Unknown, "ACCEL_ERROR_UNKNOWN", "unknown error"},
};

// field picks name or text from each entry; an unknown status sets *out to null and returns
// InvalidValue.
Status LookUpText(Status status, const char** out, const char* StatusText::*field)
{
    if (out == nullptr) {
        return Status::InvalidValue;
    }
    for (const auto& entry : kStatusTexts) {
        if (entry.status == status) {
            *out = entry.*field;
            return Status::Success;
        }
    }
    *out = nullptr;
    return Status::InvalidValue;
}

}  // namespace

Status Init(uint32_t flags)
{
    // Not Guarded, since this sets initialised; calling it again only sets the flag again.
    if (const Status injected = Injected(Call::Init); injected != Status::Success) {
        return injected;
    }
    if (flags != 0) {
        return Status::InvalidValue;
    }
    auto& runtime = TheRuntime();
    const std::lock_guard lock(runtime.mutex);
    runtime.initialised = true;
    return Status::Success;
}

Status CtxCreate(Context* context, uint32_t flags, int32_t device)
{
    return Guarded(Call::CtxCreate, [&](Runtime& runtime) {
        if (context == nullptr || (flags & ~kContextBlockingSync) != 0) {
            return Status::InvalidValue;
        }
        if (device < 0 || device >= kDeviceCount) {
            return Status::InvalidDevice;
        }
        // The new context also becomes current on the calling thread, as if pushed.
        const HandleId id = ++runtime.lastHandle;
        runtime.contexts.emplace(id, device);
        *context = reinterpret_cast<Context>(id);
        contextStack.push_back(*context);
        return Status::Success;
    });
}

Status CtxDestroy(Context context)
{
    return Guarded(Call::CtxDestroy, [&](Runtime& runtime) {
        const HandleId id = IdOf(context);
        if (runtime.contexts.erase(id) == 0) {
            return Status::InvalidContext;
        }
        // Streams and allocations owned by the context go with it; erasing an allocation releases
        // its bytes through its unique_ptr.
        std::erase_if(runtime.streams, [id](const auto& stream) { return stream.second == id; });
        std::erase_if(runtime.allocations, [id](const auto& allocation) { return allocation.second.owner == id; });
        // Removes every entry of this context, but from the calling thread's stack only.
        std::erase(contextStack, context);
        return Status::Success;
    });
}

Status CtxPushCurrent(Context context)
{
    return Guarded(Call::CtxPushCurrent, [&](Runtime& runtime) {
        if (!runtime.contexts.contains(IdOf(context))) {
            return Status::InvalidContext;
        }
        contextStack.push_back(context);
        return Status::Success;
    });
}

Status CtxPopCurrent(Context* context)
{
    // A null out discards the popped context.
    return Guarded(Call::CtxPopCurrent, [&](Runtime&) {
        if (contextStack.empty()) {
            return Status::InvalidContext;
        }
        if (context != nullptr) {
            *context = contextStack.back();
        }
        contextStack.pop_back();
        return Status::Success;
    });
}

Status CtxGetCurrent(Context* context)
{
    return Guarded(Call::CtxGetCurrent, [&](Runtime&) {
        if (context == nullptr) {
            return Status::InvalidValue;
        }
        *context = contextStack.empty() ? nullptr : contextStack.back();
        return Status::Success;
    });
}

Status StreamCreate(Stream* stream, uint32_t flags)
{
    return Guarded(Call::StreamCreate, [&](Runtime& runtime) {
        if (stream == nullptr || (flags & ~kStreamNonBlocking) != 0) {
            return Status::InvalidValue;
        }
        // The stream belongs to the current context and is dropped when that context is destroyed.
        const HandleId owner = CurrentContext(runtime);
        if (owner == 0) {
            return Status::InvalidContext;
        }
        const HandleId id = ++runtime.lastHandle;
        runtime.streams.emplace(id, owner);
        *stream = reinterpret_cast<Stream>(id);
        return Status::Success;
    });
}

Status StreamDestroy(Stream stream)
{
    return Guarded(Call::StreamDestroy, [&](Runtime& runtime) {
        return runtime.streams.erase(IdOf(stream)) == 1 ? Status::Success : Status::InvalidHandle;
    });
}

Status StreamSynchronize(Stream stream)
{
    // Work on a stream is done when its call returns; the null stream is the
    // default one.
    return Guarded(Call::StreamSynchronize, [&](Runtime& runtime) {
        return stream == nullptr || runtime.streams.contains(IdOf(stream)) ? Status::Success : Status::InvalidHandle;
    });
}

Status MemAllocPitch(DevicePtr* address, size_t* pitch, size_t widthInBytes, size_t height, uint32_t elementSize)
{
    return Guarded(Call::MemAllocPitch, [&](Runtime& runtime) {
        // elementSize must be 4, 8 or 16 but does not otherwise affect the pitch.
        if (address == nullptr || pitch == nullptr || widthInBytes == 0 || height == 0
            || (elementSize != 4 && elementSize != 8 && elementSize != 16)) {
            return Status::InvalidValue;
        }
        const HandleId owner = CurrentContext(runtime);
        if (owner == 0) {
            return Status::InvalidContext;
        }
        // Width is bounded first so rounding it up cannot overflow; bounding height by division
        // keeps rowPitch * height within kMaxAllocationBytes.
        if (widthInBytes > kMaxAllocationBytes || height > kMaxAllocationBytes / RoundUpToPitch(widthInBytes)) {
            return Status::OutOfMemory;
        }
        const size_t rowPitch = RoundUpToPitch(widthInBytes);
        const size_t size = rowPitch * height;
        // The trailing () zero-fills the buffer, and nothrow turns a failed allocation into
        // OutOfMemory instead of an exception.
        std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size]());
        if (!bytes) {
            return Status::OutOfMemory;
        }
        const auto base = reinterpret_cast<DevicePtr>(bytes.get());
        runtime.allocations.emplace(base, Allocation{std::move(bytes), size, owner});
        *address = base;
        *pitch = rowPitch;
        return Status::Success;
    });
}

Status MemFree(DevicePtr address)
{
    return Guarded(Call::MemFree, [&](Runtime& runtime) {
        // Only an allocation's exact base frees it; an address inside a block is refused.
        return runtime.allocations.erase(address) == 1 ? Status::Success : Status::InvalidValue;
    });
}

Status Memcpy2D(const Copy2D& copy)
{
    return Guarded(Call::Memcpy2D, [&](Runtime& runtime) {
        return CurrentContext(runtime) == 0 ? Status::InvalidContext : CopyRows(runtime, copy);
    });
}

Status Memcpy2DAsync(const Copy2D& copy, Stream stream)
{
    return Guarded(Call::Memcpy2DAsync, [&](Runtime& runtime) {
        // The copy happens at once, so the stream is only checked to exist; null is the default
        // stream.
        if (stream != nullptr && !runtime.streams.contains(IdOf(stream))) {
            return Status::InvalidHandle;
        }
        return CurrentContext(runtime) == 0 ? Status::InvalidContext : CopyRows(runtime, copy);
    });
}

Status GetErrorName(Status status, const char** name)
{
    return LookUpText(status, name, &StatusText::name);
}

Status GetErrorString(Status status, const char** text)
{
    return LookUpText(status, text, &StatusText::text);
}

void InjectFailure(Call call, uint32_t nth, Status status)
{
    // The nth later call of that function fails once with status: nth 2 lets one call through and
    // fails the second, and nth 0 leaves the call disarmed.
    injection.Arm(call, nth, status);
}

void ClearInjectedFailures()
{
    injection.Clear();
}

}  // namespace qv::accel
