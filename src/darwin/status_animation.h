#pragma once
// The status item's activity animation while a synchronisation pass works: the template
// images "StatusIcon00" to "StatusIcon14" in turn, 0.1 s each, on a thread of its own. Asked
// to stop, the animation finishes its cycle back to frame 0, then the base image "StatusIcon"
// returns.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace tessark {
class Sleeper;
}

namespace tessark::darwin {

class Desktop;

inline constexpr const char* STATUS_ICON = "StatusIcon";

// "StatusIcon" followed by the frame number in two digits.
std::string status_frame_image(int frame);

class StatusAnimation {
public:
    static constexpr int totalFrames = 15;
    static constexpr double FRAME_SECONDS = 1.0 / (totalFrames / 1.5);

    // desktop: usable from any thread (the images are set from the animation's thread).
    StatusAnimation(Desktop& desktop, Sleeper& sleeper) : desktop_(desktop), sleeper_(sleeper) {}
    ~StatusAnimation();
    StatusAnimation(const StatusAnimation&) = delete;
    StatusAnimation& operator=(const StatusAnimation&) = delete;

    // Starts the animation on a new thread; while one still runs (finishing its cycle) it
    // only goes on, so two animations never run at once.
    void startAnimating();
    // Lets the running cycle complete back to frame 0.
    void stopAnimating();
    // The animation's body: from frame 0, while running or not back at frame 0, advance,
    // show and wait; then the base image.
    void runAnimation();
    // Waits until the animation's thread has ended (tests and shut-down).
    void join();

    std::atomic<bool> isRunning{false};
    std::atomic<int> currentFrame{0};

private:
    Desktop& desktop_;
    Sleeper& sleeper_;
    std::mutex mutex_;
    std::thread thread_;
    std::atomic<bool> thread_active_{false};
};

}  // namespace tessark::darwin
