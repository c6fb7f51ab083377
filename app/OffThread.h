#pragma once
// The heavy steps of the window's jobs (preparing the engine's input, loading its output, the soft
// blend, the screen copy, writing a file) run on a thread of their own while the window's thread
// goes on handling events: the window repaints, its rings move and Stop is seen at once.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace app {

namespace detail {
// Runs body on a thread of its own and handles the window's events until it has ended (true) or
// until stopRequested() turns true first (false: body is left to end on its thread unawaited).
// A stop requested before anything started starts nothing.
bool WaitForWork(std::function<void()> body, const std::function<bool()>& stopRequested);
// Starts body on a thread of its own and leaves it to end by itself.
void StartLeftWork(std::function<void()> body);
} // namespace detail

// Runs work() on a thread of its own, the window's events handled meanwhile, and returns what it
// returned; an error it throws is thrown here. Returns nothing as soon as stopRequested() is true:
// the work then goes on to its end on its thread, and what it gives is dropped there. So work must
// own everything it uses (captures by value, never a reference to the caller's variables) and
// must not touch a control.
template <class Work>
auto RunOffWindowThread(Work work, const std::function<bool()>& stopRequested) -> std::optional<decltype(work())>
{
    using Result = decltype(work());
    struct State {
        explicit State(Work&& w) : work(std::move(w)) {}
        Work work;
        std::optional<Result> result;
        std::exception_ptr error;
    };
    auto state = std::make_shared<State>(std::move(work));
    const bool ended = detail::WaitForWork(
        [state] {
            try {
                state->result.emplace(state->work());
            } catch (...) {
                state->error = std::current_exception();
            }
        },
        stopRequested);
    if (!ended)
        return std::nullopt;
    if (state->error)
        std::rethrow_exception(state->error);
    return std::move(state->result);
}

// The same for work that must be finished whatever happens (a file being written): it is always
// awaited, and its error thrown here.
template <class Work>
auto RunOffWindowThread(Work work) -> decltype(work())
{
    return *RunOffWindowThread(std::move(work), [] { return false; });
}

// Lets go of a large value on a thread of its own: handing back gigabytes of memory takes the
// system a noticeable time.
template <class Value>
void ReleaseOffWindowThread(Value&& value)
{
    auto held = std::make_shared<std::decay_t<Value>>(std::forward<Value>(value));
    detail::StartLeftWork([held]() mutable { held.reset(); });
}

// Waits for the work that Stop left running; the program's end does this by itself.
void WaitForLeftWork();

} // namespace app
