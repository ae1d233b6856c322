// The shell's main loop on GLib (see glib_loop.h).
#include "linux/gtk/glib_loop.h"

#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <exception>
#include <memory>

#include "tessark/base/log.h"

namespace tessark::linux::gtk {

namespace {

using Task = std::function<void()>;

void _run_guarded(const Task& task) {
    // Exceptions are caught and logged with a stack so that none unwinds through GLib's C
    // callbacks. The source's return value then applies as usual, so a failing tick keeps ticking.
    try {
        task();
    } catch (...) {
        log::Extra extra;
        extra.stack = true;
        extra.exception = log::describe_exception(std::current_exception());
        logger().error_extra(std::move(extra), "Exception in a main-loop handler");
    }
}

// GLib calls this when it removes the source, which frees the Task allocated on the heap in post,
// every or watch.
void _delete_task(gpointer data) { delete static_cast<Task*>(data); }

gboolean _once(gpointer data) {
    _run_guarded(*static_cast<Task*>(data));
    return G_SOURCE_REMOVE;
}

gboolean _again(gpointer data) {
    _run_guarded(*static_cast<Task*>(data));
    return G_SOURCE_CONTINUE;
}

gboolean _fd_ready(gint, GIOCondition, gpointer data) {
    _run_guarded(*static_cast<Task*>(data));
    return G_SOURCE_CONTINUE;
}

}  // namespace

GLibLoop::GLibLoop() : loop_(g_main_loop_new(nullptr, FALSE)) {}

GLibLoop::~GLibLoop() { g_main_loop_unref(loop_); }

void GLibLoop::post(std::function<void()> task) {
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, _once, new Task(std::move(task)), _delete_task);
}

void GLibLoop::every(double seconds, std::function<void()> tick) {
    // Seconds become milliseconds by truncation, so 0.25 gives 250 and anything under 0.001 gives
    // 0.
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(seconds * 1000), _again, new Task(std::move(tick)),
                       _delete_task);
}

void GLibLoop::watch(int fd, std::function<void()> ready) {
    g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd, G_IO_IN, _fd_ready, new Task(std::move(ready)), _delete_task);
}

int GLibLoop::run() {
    g_main_loop_run(loop_);
    // Answers the code of the most recent quit(), or 0 when none was given.
    return code_;
}

void GLibLoop::quit(int code) {
    code_ = code;
    g_main_loop_quit(loop_);
}

void GLibLoop::quit_on_signals() {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        // Each handler keeps its source with G_SOURCE_CONTINUE, so a repeated signal quits again.
        // It holds a raw pointer to this GLibLoop, so the loop must outlive the sources.
        g_unix_signal_add(
            signal,
            [](gpointer self) -> gboolean {
                logger().info("Signal received; ending.");
                static_cast<GLibLoop*>(self)->quit(0);
                return G_SOURCE_CONTINUE;
            },
            this);
    }
}

}  // namespace tessark::linux::gtk
