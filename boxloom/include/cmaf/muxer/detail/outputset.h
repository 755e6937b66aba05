#pragma once

#include <cmaf/muxer/detail/firsterror.h>
#include <cmaf/muxer/detail/iohandler.h>
#include <cmaf/muxer/muxer.h>

#include <cstddef>
#include <exception>
#include <memory>
#include <vector>

namespace cmaf::muxer {

// The first error of a walk over a track's outputs, with the output that
// raised it.
using OutputErrors = FirstError<IOHandler*>;

// The error kept as an OutputFailure naming its output: a QvException keeps
// its code and message, any other error gives -1 and its text.
std::exception_ptr OutputFailureOf(const OutputErrors& errors);

// A track's outputs. One failing output must not leave the others' chunks
// out of step with the samples, so a walk goes on past it and keeps its
// error. An output the host removes during a walk (from inside one of its
// callbacks) is released once no walk is under way.
class OutputSet {
public:
    // Marks a walk under way for its lifetime.
    class WalkScope {
    public:
        explicit WalkScope(OutputSet& outputs);
        ~WalkScope();
        WalkScope(const WalkScope&) = delete;
        WalkScope& operator=(const WalkScope&) = delete;

    private:
        bool& busy_;
        bool previous_;
    };

    // An active output takes part in the chunk in progress; one added
    // while a fragment is in progress waits for the next.
    void Add(std::unique_ptr<IOHandler> handler, bool active);
    // Marks the callback's output removed and releases it unless a walk is
    // under way; it is released without being closed.
    void Remove(CallbackHandle handle);
    void ReleaseRemoved();
    // Every output takes part from the next fragment on.
    void ActivateAll();

    bool Busy() const { return busy_; }
    bool Empty() const { return outputs_.empty(); }
    std::vector<IOHandler*> Handlers() const;
    // The outputs that take part in the next sample (the active ones, or,
    // when a fragment begins with it, all of them) and have no header yet.
    std::vector<IOHandler*> WithoutHeader(bool fragmentBegins) const;

    // Calls the operation on every active output, going on past a failing
    // one. Indexed, so that a callback adding an output cannot invalidate
    // the walk.
    template <class Operation>
    void ForEachActive(Operation operation, OutputErrors& errors)
    {
        for (size_t index = 0; index < outputs_.size(); ++index) {
            if (outputs_[index].active && !outputs_[index].removed) {
                IOHandler* output = outputs_[index].handler.get();
                errors.Try([&operation, output] { operation(*output); }, output);
            }
        }
    }

    void ResendHeader();
    // Closes and releases every output, going on past a failing one.
    void CloseAll(OutputErrors& errors);

private:
    struct Output {
        std::unique_ptr<IOHandler> handler;
        // Has seen every sample of the chunk in progress.
        bool active = false;
        // Removed by the host; released once no walk is under way.
        bool removed = false;
    };

    // The outputs not removed that the rule holds for.
    template <class Rule>
    std::vector<IOHandler*> Select(Rule rule) const;

    std::vector<Output> outputs_;
    // A walk over the outputs is under way.
    bool busy_ = false;
};

} // namespace cmaf::muxer
