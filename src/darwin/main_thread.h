#pragma once
// Carrying work to the main thread. On macOS every dialog and every AppKit call belongs to the
// main thread, while the synchronisation pass runs on a background thread: a call from the
// pass is packed into a task, queued for the main thread's event loop, and the pass waits
// until the main thread has run it, then takes its result (or its failure) back.
//
// The controller is shared by the main thread (requests, menu and page commands) and the
// pass. ControllerLock keeps them from working on it at the same moment; a thread that waits
// for the main thread sets its holds aside meanwhile, so the main thread can handle a request
// while the pass waits for an answer from it, as a modal dialog on Windows lets a request in.
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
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

// A recursive lock whose owner can set all its holds aside while it waits for another thread.
class ControllerLock {
public:
    void lock();
    void unlock();
    // Takes the lock when it is free or already held by the calling thread.
    bool try_lock();
    // Releases every hold of the calling thread and answers how many there were (0 when it
    // held none).
    int release_all();
    // Takes the lock again `depth` times (nothing for 0).
    void reacquire(int depth);

private:
    std::mutex mutex_;
    std::condition_variable free_;
    std::thread::id owner_;
    int depth_ = 0;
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
// While waiting, the caller's holds of `lock` (when given) are set aside and taken again after.
template <typename F>
auto carry(MainThread& main, ControllerLock* lock, F&& fn) -> std::invoke_result_t<F&> {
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

    const int held = lock ? lock->release_all() : 0;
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
    if (lock) lock->reacquire(held);
    if (state->failure) std::rethrow_exception(state->failure);
    return state->result.take();
}

}  // namespace tessark::darwin
