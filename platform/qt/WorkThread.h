#pragma once
// Work that takes long (decoding, loading an engine's output, writing a large file) runs on a
// thread of its own; what it gives comes back to the thread that asked, through that thread's
// event loop, as a call like any other event. Nobody waits: the window goes on handling its
// events, and a job that no longer wants the result (it was stopped, or has gone) lets it drop.

#include <QObject>
#include <QPointer>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace platform {

// What a work gave: its value, or the error it threw. Take() gives the value or throws the error.
template <class Value>
class WorkOutcome {
public:
    static WorkOutcome Of(Value value)
    {
        WorkOutcome outcome;
        outcome.value_.emplace(std::move(value));
        return outcome;
    }
    static WorkOutcome Failed(std::exception_ptr error)
    {
        WorkOutcome outcome;
        outcome.error_ = std::move(error);
        return outcome;
    }
    Value Take()
    {
        if (error_)
            std::rethrow_exception(error_);
        return std::move(*value_);
    }
    bool Failed() const { return error_ != nullptr; }

private:
    std::optional<Value> value_;
    std::exception_ptr error_;
};

namespace detail {
// Runs body on a thread of its own; the thread is joined once it has ended (when the next work
// starts) or at the program's end, so that no thread outlives the program's own objects.
void StartWorkThread(std::function<void()> body);
// Calls back on the thread of the application's object, once its event loop comes to it.
void PostToApplication(std::function<void()> call);
} // namespace detail

// Runs work() on a thread of its own and hands its outcome to then(WorkOutcome) on the
// application's thread, unless `receiver` has gone by then. work must own everything it uses
// (captures by value) and must not touch a control; then may.
template <class Work, class Then>
void RunOnWorkThread(QObject* receiver, Work work, Then then)
{
    using Value = decltype(work());
    struct Handing {
        Then then;
        QPointer<QObject> receiver;
        std::optional<WorkOutcome<Value>> outcome;
    };
    auto handing = std::make_shared<Handing>(Handing{std::move(then), QPointer<QObject>(receiver), std::nullopt});
    auto held = std::make_shared<Work>(std::move(work));
    detail::StartWorkThread([held, handing]() mutable {
        try {
            handing->outcome.emplace(WorkOutcome<Value>::Of((*held)()));
        } catch (...) {
            handing->outcome.emplace(WorkOutcome<Value>::Failed(std::current_exception()));
        }
        // What the work held goes here, on its own thread, and so does what it gave when nobody
        // is left to take it.
        held.reset();
        if (!handing->receiver)
            handing->outcome.reset();
        detail::PostToApplication([handing] {
            if (handing->receiver && handing->outcome)
                handing->then(std::move(*handing->outcome));
        });
    });
}

// Lets go of a large value on a thread of its own: handing back gigabytes of memory takes the
// system a noticeable time.
template <class Value>
void ReleaseOnWorkThread(Value&& value)
{
    auto held = std::make_shared<std::decay_t<Value>>(std::forward<Value>(value));
    detail::StartWorkThread([held]() mutable { held.reset(); });
}

// Waits for every work thread started so far; the program's end does this by itself.
void WaitForWorkThreads();

} // namespace platform
