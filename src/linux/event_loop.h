#pragma once
// The main loop of the Linux shell as the shell's decisions need it: tasks posted to run when
// the loop is idle, a periodic tick, a descriptor watched for input, and the end. The real loop
// is GLib's (gtk/glib_loop.h); dialogs run nested loops on the same thread, during which posted
// tasks, ticks and input are still served.
#include <functional>

namespace tessark::linux {

class EventLoop {
public:
    virtual ~EventLoop() = default;
    // Runs `task` on the loop's thread once the loop is idle.
    virtual void post(std::function<void()> task) = 0;
    // Runs `tick` every `seconds` until the loop ends.
    virtual void every(double seconds, std::function<void()> tick) = 0;
    // Runs `ready` whenever the descriptor has input.
    virtual void watch(int fd, std::function<void()> ready) = 0;
    // Runs the loop until quit; answers the exit code given to quit.
    virtual int run() = 0;
    virtual void quit(int code = 0) = 0;
};

}  // namespace tessark::linux
