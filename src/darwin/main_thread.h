#pragma once
// Carrying work to the main thread. On macOS every dialog and every AppKit call belongs to the
// main thread, while the synchronisation pass runs on a background thread: a call from the
// pass is packed into a task, queued for the main thread's event loop, and the pass waits
// until the main thread has run it, then takes its result (or its failure) back.
//
// Only other threads wait for the main thread, never the reverse: the main thread hands work
// that may wait to the work thread (work_queue.h) and is never kept from its event loop.
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace tessark::darwin {

// The main thread's event loop as far as the shell needs it.
class MainThread {
public:
    virtual ~MainThread() = default;
    virtual bool is_main_thread() const = 0;
    // Queues a task for the main thread and returns at once.
    virtual void post(std::function<void()> task) = 0;
};

namespace detail {

template <typename R> struct CarriedResult {
    std::optional<R> value;
    void set(std::function<R()>& fn) { value.emplace(fn()); }
    R take() { return std::move(*value); }
};
template <> struct CarriedResult<void> {
    void set(std::function<void()>& fn) { fn(); }
    void take() {}
};

}  // namespace detail

// Runs fn on the main thread and answers its result; at once when called there. Elsewhere the
// caller waits until the main thread has run it; a failure of fn is raised in the caller.
template <typename F>
auto carry(MainThread& main, F&& fn) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if (main.is_main_thread()) return fn();

    struct State {
        std::mutex mutex;
        std::condition_variable done_changed;
        bool done = false;
        std::exception_ptr failure;
        detail::CarriedResult<R> result;
        std::function<R()> task;
    };
    auto state = std::make_shared<State>();
    state->task = std::function<R()>(std::ref(fn));

    main.post([state] {
        try {
            state->result.set(state->task);
        } catch (...) {
            state->failure = std::current_exception();
        }
        std::lock_guard guard(state->mutex);
        state->done = true;
        state->done_changed.notify_all();
    });
    {
        std::unique_lock wait(state->mutex);
        state->done_changed.wait(wait, [&] { return state->done; });
    }
    if (state->failure) std::rethrow_exception(state->failure);
    return state->result.take();
}

}  // namespace tessark::darwin
