/*
 * Implements an encode API as a table of function pointers that EncodeApiCreateInstance fills in.
 * Each entry finds its session handle in a registry of EncodeSessionRecord objects and forwards
 * the call to that record. A failure injector can make any entry point return a chosen status
 * before it does its work; it is armed and cleared from outside. On an open session, an injected
 * status also becomes the session's last error. An adjustable, process-wide version ceiling
 * decides which API versions may open sessions.
 */
#include "encodesession.h"

#include <qv/accel/encode.h>

#include "failureinjection.h"
#include "handleregistry.h"

#include <atomic>
#include <memory>
#include <string>

namespace qv::accel {
namespace {

// The ceiling starts at kEncodeApiVersion and is checked only when a session opens, so lowering it
// does not affect sessions already open. It is atomic so that setting it and reading it from
// different threads do not race.
std::atomic<uint32_t> maxSupportedVersion{kEncodeApiVersion};

// The array has one slot per EncodeCall value up to DestroyEncoder, so every call passed to the
// injector must have a value no greater than DestroyEncoder.
FailureInjection<EncodeCall, static_cast<size_t>(EncodeCall::DestroyEncoder) + 1, EncodeStatus> injection;

// A status other than Success means a failure is due for this call, and callers return it instead
// of doing their work.
EncodeStatus Injected(EncodeCall call) { return injection.Take(call); }

// Hands out opaque session handles and maps them back to records; Find yields a shared pointer, so
// a call keeps its record alive while it runs.
HandleRegistry<EncodeSessionRecord> sessions;

// Runs a call on an open session after its injection; an injected failure
// becomes the session's last error, as a real one would.
template <typename Body>
EncodeStatus OnSession(EncodeCall call, EncodeSession session, Body&& body)
{
    // An unknown handle is reported before any injection is taken, because there is no record to
    // hold an error.
    const std::shared_ptr<EncodeSessionRecord> record = sessions.Find(session);
    if (!record) {
        return EncodeStatus::InvalidPointer;
    }
    if (const EncodeStatus injected = Injected(call); injected != EncodeStatus::Success) {
        return record->Fail(injected, "injected failure");
    }
    return body(*record);
}

EncodeStatus OpenEncodeSession(const OpenSessionParams* params, EncodeSession* session)
{
    // Injection comes before the pointer checks, so an armed failure fires even for null
    // arguments; no session exists yet to record the error.
    if (const EncodeStatus injected = Injected(EncodeCall::OpenEncodeSession); injected != EncodeStatus::Success) {
        return injected;
    }
    if (params == nullptr || session == nullptr) {
        return EncodeStatus::InvalidPointer;
    }
    // For example, once SetMaxSupportedEncodeVersion lowers the ceiling below kEncodeApiVersion, a
    // caller asking for kEncodeApiVersion gets InvalidParameter here.
    if (params->deviceType != EncodeDeviceType::Accelerator || params->device == nullptr
        || params->apiVersion > maxSupportedVersion.load()) {
        return EncodeStatus::InvalidParameter;
    }
    *session = sessions.Add(std::make_unique<EncodeSessionRecord>());
    return EncodeStatus::Success;
}

EncodeStatus GetEncodeCaps(EncodeSession session, EncodeCodec codec, EncodeCap cap, int32_t* value)
{
    return OnSession(EncodeCall::GetEncodeCaps, session,
        [&](EncodeSessionRecord& record) { return record.GetCaps(codec, cap, value); });
}

EncodeStatus GetEncodePresetConfig(EncodeSession session, EncodeCodec codec, EncodePreset preset,
    EncodeTuning tuning, PresetConfig* presetConfig)
{
    return OnSession(EncodeCall::GetEncodePresetConfig, session,
        [&](EncodeSessionRecord& record) { return record.GetPresetConfig(codec, preset, tuning, presetConfig); });
}

EncodeStatus InitializeEncoder(EncodeSession session, const InitializeParams* params)
{
    return OnSession(EncodeCall::InitializeEncoder, session, [&](EncodeSessionRecord& record) {
        // A null parameter block is reported through the session, so GetLastErrorString explains
        // it.
        return params != nullptr ? record.Initialize(*params)
                                 : record.Fail(EncodeStatus::InvalidPointer, "no initialisation parameters");
    });
}

EncodeStatus RegisterResource(EncodeSession session, RegisterResourceParams* params)
{
    return OnSession(EncodeCall::RegisterResource, session,
        [&](EncodeSessionRecord& record) { return record.RegisterResource(params); });
}

EncodeStatus UnregisterResource(EncodeSession session, RegisteredResource resource)
{
    return OnSession(EncodeCall::UnregisterResource, session,
        [&](EncodeSessionRecord& record) { return record.UnregisterResource(resource); });
}

EncodeStatus MapInputResource(EncodeSession session, MapInputParams* params)
{
    return OnSession(EncodeCall::MapInputResource, session,
        [&](EncodeSessionRecord& record) { return record.MapInput(params); });
}

EncodeStatus UnmapInputResource(EncodeSession session, MappedResource resource)
{
    return OnSession(EncodeCall::UnmapInputResource, session,
        [&](EncodeSessionRecord& record) { return record.UnmapInput(resource); });
}

EncodeStatus CreateBitstreamBuffer(EncodeSession session, CreateBitstreamParams* params)
{
    return OnSession(EncodeCall::CreateBitstreamBuffer, session,
        [&](EncodeSessionRecord& record) { return record.CreateBitstreamBuffer(params); });
}

EncodeStatus DestroyBitstreamBuffer(EncodeSession session, OutputBuffer buffer)
{
    return OnSession(EncodeCall::DestroyBitstreamBuffer, session,
        [&](EncodeSessionRecord& record) { return record.DestroyBitstreamBuffer(buffer); });
}

EncodeStatus EncodePicture(EncodeSession session, const PictureParams* params)
{
    return OnSession(EncodeCall::EncodePicture, session, [&](EncodeSessionRecord& record) {
        return params != nullptr ? record.EncodePicture(*params)
                                 : record.Fail(EncodeStatus::InvalidPointer, "no picture parameters");
    });
}

EncodeStatus LockBitstream(EncodeSession session, LockBitstreamParams* params)
{
    return OnSession(EncodeCall::LockBitstream, session,
        [&](EncodeSessionRecord& record) { return record.LockBitstream(params); });
}

EncodeStatus UnlockBitstream(EncodeSession session, OutputBuffer buffer)
{
    return OnSession(EncodeCall::UnlockBitstream, session,
        [&](EncodeSessionRecord& record) { return record.UnlockBitstream(buffer); });
}

EncodeStatus RegisterAsyncEvent(EncodeSession session, const EventParams* params)
{
    return OnSession(EncodeCall::RegisterAsyncEvent, session, [&](EncodeSessionRecord& record) {
        // Null params become a null event: registering then fails with InvalidPointer, and
        // unregistering fails with InvalidParameter because null is never in the event set.
        return record.RegisterEvent(params != nullptr ? params->completionEvent : nullptr);
    });
}

EncodeStatus UnregisterAsyncEvent(EncodeSession session, const EventParams* params)
{
    return OnSession(EncodeCall::UnregisterAsyncEvent, session, [&](EncodeSessionRecord& record) {
        return record.UnregisterEvent(params != nullptr ? params->completionEvent : nullptr);
    });
}

// Stream work is finished when its call returns, so any stream serves.
EncodeStatus SetIoStreams(EncodeSession session, Stream, Stream)
{
    return OnSession(EncodeCall::SetIoStreams, session, [](EncodeSessionRecord&) { return EncodeStatus::Success; });
}

// The text is copied for the calling thread, so that a failure on another
// thread cannot rewrite it while the caller reads it.
const char* GetLastErrorString(EncodeSession session)
{
    // Unlike OnSession, this path takes no injection, so the error text stays readable after an
    // injected failure.
    const std::shared_ptr<EncodeSessionRecord> record = sessions.Find(session);
    if (!record) {
        return "invalid encode session";
    }
    // The returned pointer stays valid until the same thread calls this function again.
    thread_local std::string text;
    text = record->LastError();
    return text.c_str();
}

EncodeStatus DestroyEncoder(EncodeSession session)
{
    // The handle is checked before injection, so an injected failure leaves the session registered
    // and still usable.
    if (!sessions.Find(session)) {
        return EncodeStatus::InvalidPointer;
    }
    if (const EncodeStatus injected = Injected(EncodeCall::DestroyEncoder); injected != EncodeStatus::Success) {
        return injected;
    }
    // Only the registry's hold ends here; a call still running on this session keeps its record
    // until that call returns.
    sessions.Remove(session);
    return EncodeStatus::Success;
}

}  // namespace

EncodeStatus EncodeApiGetMaxSupportedVersion(uint32_t* version)
{
    if (const EncodeStatus injected = Injected(EncodeCall::GetMaxSupportedVersion); injected != EncodeStatus::Success) {
        return injected;
    }
    if (version == nullptr) {
        return EncodeStatus::InvalidPointer;
    }
    *version = maxSupportedVersion.load();
    return EncodeStatus::Success;
}

EncodeStatus EncodeApiCreateInstance(EncodeApi* api)
{
    if (const EncodeStatus injected = Injected(EncodeCall::CreateInstance); injected != EncodeStatus::Success) {
        return injected;
    }
    if (api == nullptr) {
        return EncodeStatus::InvalidPointer;
    }
    // The caller's table version must match exactly; a newer or older table is refused, not filled
    // in part.
    if (api->version != kEncodeApiTableVersion) {
        return EncodeStatus::InvalidParameter;
    }
    // Every entry is a function from the unnamed namespace, so the session functions are reachable
    // only through this table.
    api->openEncodeSession = OpenEncodeSession;
    api->getEncodeCaps = GetEncodeCaps;
    api->getEncodePresetConfig = GetEncodePresetConfig;
    api->initializeEncoder = InitializeEncoder;
    api->registerResource = RegisterResource;
    api->unregisterResource = UnregisterResource;
    api->mapInputResource = MapInputResource;
    api->unmapInputResource = UnmapInputResource;
    api->createBitstreamBuffer = CreateBitstreamBuffer;
    api->destroyBitstreamBuffer = DestroyBitstreamBuffer;
    api->encodePicture = EncodePicture;
    api->lockBitstream = LockBitstream;
    api->unlockBitstream = UnlockBitstream;
    api->registerAsyncEvent = RegisterAsyncEvent;
    api->unregisterAsyncEvent = UnregisterAsyncEvent;
    api->setIoStreams = SetIoStreams;
    api->getLastErrorString = GetLastErrorString;
    api->destroyEncoder = DestroyEncoder;
    return EncodeStatus::Success;
}

void SetMaxSupportedEncodeVersion(uint32_t version)
{
    maxSupportedVersion.store(version);
}

void InjectEncodeFailure(EncodeCall call, uint32_t nth, EncodeStatus status)
{
    // From here on, the given entry point returns status instead of doing its work, at the point
    // set by nth as FailureInjection counts it.
    injection.Arm(call, nth, status);
}

void ClearInjectedEncodeFailures()
{
    injection.Clear();
}

}  // namespace qv::accel
