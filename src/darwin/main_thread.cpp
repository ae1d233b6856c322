// The recursive, set-aside-able lock of the shared controller (see main_thread.h).
#include "darwin/main_thread.h"

namespace tessark::darwin {

// Waits until no thread holds the lock or the caller already does, so the same thread may lock
// again; each lock adds one level that one unlock removes.
void ControllerLock::lock() {
    std::unique_lock guard(mutex_);
    const auto me = std::this_thread::get_id();
    free_.wait(guard, [&] { return depth_ == 0 || owner_ == me; });
    owner_ = me;
    ++depth_;
}

bool ControllerLock::try_lock() {
    std::lock_guard guard(mutex_);
    const auto me = std::this_thread::get_id();
    if (depth_ != 0 && owner_ != me) return false;
    owner_ = me;
    ++depth_;
    return true;
}

void ControllerLock::unlock() {
    std::lock_guard guard(mutex_);
    if (depth_ == 0 || owner_ != std::this_thread::get_id()) return;
    // Only the last of the nested levels frees the lock, and all waiters are woken because any of
    // them may take it now.
    if (--depth_ == 0) {
        owner_ = {};
        free_.notify_all();
    }
}

// Gives up every level at once and answers how many there were, or 0 when the caller held none;
// reacquire(held) puts them back.
int ControllerLock::release_all() {
    std::lock_guard guard(mutex_);
    if (depth_ == 0 || owner_ != std::this_thread::get_id()) return 0;
    const int held = depth_;
    depth_ = 0;
    owner_ = {};
    free_.notify_all();
    return held;
}

void ControllerLock::reacquire(int depth) {
    // A count of zero or less does nothing, so handing back release_all's 0 is harmless.
    if (depth <= 0) return;
    std::unique_lock guard(mutex_);
    const auto me = std::this_thread::get_id();
    free_.wait(guard, [&] { return depth_ == 0 || owner_ == me; });
    owner_ = me;
    depth_ += depth;
}

}  // namespace tessark::darwin
