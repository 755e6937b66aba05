/*
 * Fills a DecodeFunctions table with the software backend's decode calls, each wrapped so that a
 * failure armed for its DecodeCall comes back in place of the call. Injectable reads the backend
 * function's parameter types off its pointer, so each wrapper keeps that function's signature. All
 * wrappers share one injection state, which InjectDecodeFailure arms and
 * ClearInjectedDecodeFailures empties, before or after the table is handed out.
 */
#include "decodebackend.h"

#include <qv/accel/decode.h>

#include "failureinjection.h"

#include <array>
#include <mutex>

namespace qv::accel {
namespace {

// One armed failure per DecodeCall, in a table sized by CtxLockDestroy's value plus one, shared by
// every wrapper and both arming calls.
FailureInjection<DecodeCall, static_cast<size_t>(DecodeCall::CtxLockDestroy) + 1, Status> injection;

Status Injected(DecodeCall call) { return injection.Take(call); }

// A backend call behind its injection point.
template <DecodeCall call, auto function>
struct Injectable;

// Deducing Args from the function pointer's type gives Run the backend function's own parameters,
// so Run's address can be stored where the function itself would go.
template <DecodeCall call, typename... Args, Status (*function)(Args...)>
struct Injectable<call, function> {
    static Status Run(Args... args)
    {
        // Any status other than Success is returned in place of the call; on Success the backend
        // function runs with the arguments unchanged.
        if (const Status injected = Injected(call); injected != Status::Success) {
            return injected;
        }
        return function(args...);
    }
};

}  // namespace

Status CreateDecodeInstance(DecodeFunctions* functions)
{
    // Nothing in the table is written when the pointer is null.
    if (functions == nullptr) {
        return Status::InvalidValue;
    }
    functions->CreateVideoParser = &Injectable<DecodeCall::CreateVideoParser, &backend::CreateVideoParser>::Run;
    functions->ParseVideoData = &Injectable<DecodeCall::ParseVideoData, &backend::ParseVideoData>::Run;
    functions->DestroyVideoParser = &Injectable<DecodeCall::DestroyVideoParser, &backend::DestroyVideoParser>::Run;
    functions->CreateDecoder = &Injectable<DecodeCall::CreateDecoder, &backend::CreateDecoder>::Run;
    functions->DecodePicture = &Injectable<DecodeCall::DecodePicture, &backend::DecodePicture>::Run;
    functions->GetDecodeStatus = &Injectable<DecodeCall::GetDecodeStatus, &backend::GetDecodeStatus>::Run;
    functions->MapVideoFrame = &Injectable<DecodeCall::MapVideoFrame, &backend::MapVideoFrame>::Run;
    functions->UnmapVideoFrame = &Injectable<DecodeCall::UnmapVideoFrame, &backend::UnmapVideoFrame>::Run;
    functions->DestroyDecoder = &Injectable<DecodeCall::DestroyDecoder, &backend::DestroyDecoder>::Run;
    functions->CtxLockCreate = &Injectable<DecodeCall::CtxLockCreate, &backend::CtxLockCreate>::Run;
    functions->CtxLockDestroy = &Injectable<DecodeCall::CtxLockDestroy, &backend::CtxLockDestroy>::Run;
    return Status::Success;
}

void InjectDecodeFailure(DecodeCall call, uint32_t nth, Status status)
{
    injection.Arm(call, nth, status);
}

void ClearInjectedDecodeFailures()
{
    injection.Clear();
}

}  // namespace qv::accel
