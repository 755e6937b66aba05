/*
 * Keeps the muxer's output handlers in one list and turns a failure recorded in OutputErrors into
 * an OutputFailure exception. Each entry has an active flag and a removed mark. While a WalkScope
 * is alive, Remove only marks entries, and ReleaseRemoved erases marked entries later. Every query
 * and walk skips marked entries, so a handler removed mid-walk is neither selected nor called
 * again.
 */
#include <cmaf/muxer/detail/handler/io/callbackhandler.h>
#include <cmaf/muxer/detail/handler/io/segmenthandler.h>
#include <cmaf/muxer/detail/handler/io/trackfilehandler.h>
#include <cmaf/muxer/detail/outputset.h>
#include <qv/common/exceptions/qvexception.h>

#include <stdexcept>
#include <string>
#include <utility>

namespace cmaf::muxer {

namespace {

// How an error names the output that raised it.
std::string DescribeOutput(IOHandler* output)
{
    // File and segment outputs describe themselves; a callback output is named "callback" and any
    // other kind "output".
    if (const auto* file = dynamic_cast<const TrackFileHandler*>(output)) {
        return file->Describe();
    }
    if (const auto* segments = dynamic_cast<const SegmentHandler*>(output)) {
        return segments->Describe();
    }
    return dynamic_cast<const CallbackHandler*>(output) != nullptr ? "callback" : "output";
}

CallbackHandle CallbackHandleOf(IOHandler* output)
{
    // Only a callback output yields a handle, which is its handler pointer, the same value Remove
    // compares against; other outputs give null.
    return dynamic_cast<const CallbackHandler*>(output) != nullptr ? static_cast<CallbackHandle>(output) : nullptr;
}

} // namespace

std::exception_ptr OutputFailureOf(const OutputErrors& errors)
{
    // This default survives only when the stored error is neither a QvException nor a
    // std::exception.
    qv::common::exceptions::QvException base(-1, "Output failed", __FILE__, __LINE__);
    try {
        std::rethrow_exception(errors.Error());
    } catch (const qv::common::exceptions::QvException& raised) {
        base = raised;
    } catch (const std::exception& raised) {
        base = qv::common::exceptions::QvException(-1, std::string(raised.what()), __FILE__, __LINE__);
    } catch (...) {
    }
    IOHandler* output = errors.ErrorSource();
    // The original exception is kept alongside the description and handle.
    return std::make_exception_ptr(OutputFailure(base, DescribeOutput(output), CallbackHandleOf(output), errors.Error()));
}

// The previous busy flag is saved before it is set, so a nested scope restores the outer state
// instead of clearing it.
OutputSet::WalkScope::WalkScope(OutputSet& outputs) : busy_(outputs.busy_), previous_(std::exchange(busy_, true)) {}

OutputSet::WalkScope::~WalkScope()
{
    busy_ = previous_;
}

void OutputSet::Add(std::unique_ptr<IOHandler> handler, bool active)
{
    outputs_.push_back({std::move(handler), active, false});
}

void OutputSet::Remove(CallbackHandle handle)
{
    for (Output& output : outputs_) {
        if (static_cast<CallbackHandle>(output.handler.get()) == handle) {
            output.removed = true;
        }
    }
    // Erasing during a walk would shift entries under the loop walking them, so marked entries
    // stay until ReleaseRemoved runs outside a walk.
    if (!busy_) {
        ReleaseRemoved();
    }
}

void OutputSet::ReleaseRemoved()
{
    std::erase_if(outputs_, [](const Output& output) { return output.removed; });
}

void OutputSet::ActivateAll()
{
    for (Output& output : outputs_) {
        output.active = true;
    }
}

std::vector<IOHandler*> OutputSet::Handlers() const
{
    return Select([](const Output&) { return true; });
}

// Almost every frame finds none, and so allocates nothing.
std::vector<IOHandler*> OutputSet::WithoutHeader(bool fragmentBegins) const
{
    return Select([fragmentBegins](const Output& output) {
        // Example: an inactive output without a header is picked only when fragmentBegins is true;
        // an initialized output is never picked.
        return (output.active || fragmentBegins) && !output.handler->IsInitialized();
    });
}

template <class Rule>
std::vector<IOHandler*> OutputSet::Select(Rule rule) const
{
    std::vector<IOHandler*> handlers;
    for (const Output& output : outputs_) {
        if (!output.removed && rule(output)) {
            handlers.push_back(output.handler.get());
        }
    }
    return handlers;
}

void OutputSet::ResendHeader()
{
    for (const Output& output : outputs_) {
        if (!output.removed) {
            output.handler->ResendHeader();
        }
    }
}

void OutputSet::CloseAll(OutputErrors& errors)
{
    // The list is emptied before the first Close, so the set holds no handlers while they close;
    // the handlers are destroyed when the local vector goes out of scope.
    std::vector<Output> outputs = std::exchange(outputs_, {});
    for (Output& output : outputs) {
        if (!output.removed) {
            errors.Try([&output] { output.handler->Close(); });
        }
    }
}

} // namespace cmaf::muxer
