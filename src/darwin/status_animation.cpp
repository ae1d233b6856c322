// The status item's activity animation (see status_animation.h).
#include "darwin/status_animation.h"

#include <fmt/format.h>

#include "darwin/desktop.h"
#include "tessark/base/clock.h"

namespace tessark::darwin {

std::string status_frame_image(int frame) { return fmt::format("{}{:02d}", STATUS_ICON, frame); }

StatusAnimation::~StatusAnimation() {
    stopAnimating();
    join();
}

void StatusAnimation::startAnimating() {
    std::lock_guard guard(mutex_);
    isRunning = true;
    if (thread_active_) return;  // the running animation carries on
    if (thread_.joinable()) thread_.join();
    thread_active_ = true;
    thread_ = std::thread([this] { runAnimation(); });
}

void StatusAnimation::stopAnimating() { isRunning = false; }

void StatusAnimation::runAnimation() {
    currentFrame = 0;
    for (;;) {
        {
            // Decided under the lock, so a start that comes in now either sees this thread
            // still active or finds it ended.
            std::lock_guard guard(mutex_);
            if (!isRunning && currentFrame == 0) {
                desktop_.set_status_image(STATUS_ICON);
                thread_active_ = false;
                return;
            }
        }
        currentFrame = (currentFrame + 1) % totalFrames;
        desktop_.set_status_image(status_frame_image(currentFrame));
        sleeper_.sleep(FRAME_SECONDS);
    }
}

void StatusAnimation::join() {
    std::thread finished;
    {
        std::lock_guard guard(mutex_);
        finished = std::move(thread_);
    }
    if (finished.joinable()) finished.join();
}

}  // namespace tessark::darwin
