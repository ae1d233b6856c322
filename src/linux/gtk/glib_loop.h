#pragma once
// The shell's main loop on GLib's default main context (linux/event_loop.h). GTK's dialogs run
// nested loops of the same context, in which these sources keep being served.
#include "linux/event_loop.h"

typedef struct _GMainLoop GMainLoop;

namespace tessark::linux::gtk {

class GLibLoop final : public EventLoop {
public:
    GLibLoop();
    ~GLibLoop() override;
    void post(std::function<void()> task) override;
    void every(double seconds, std::function<void()> tick) override;
    void watch(int fd, std::function<void()> ready) override;
    int run() override;
    void quit(int code = 0) override;
    // SIGTERM, SIGINT and SIGHUP end the loop (code 0).
    void quit_on_signals();

private:
    GMainLoop* loop_;
    int code_ = 0;
};

}  // namespace tessark::linux::gtk
