#pragma once
// The macOS shell put together: the desktop for every thread, the status animation, the
// macOS OS adapter with its thread-aware wrapper, and the application delegate that builds the
// controller on first use. The Cocoa application (cocoa/application.mm) makes one Shell on its
// desktop and forwards the system's events to `delegate`; the tests make one on the scripted
// desktop.
#include <filesystem>
#include <memory>

#include "darwin/app_delegate.h"
#include "darwin/desktop.h"
#include "darwin/main_thread.h"
#include "darwin/main_thread_desktop.h"
#include "darwin/os_adapter.h"
#include "darwin/status_animation.h"

namespace tessark {
class Clock;
class Sleeper;
}  // namespace tessark

namespace tessark::darwin {

// The one place that builds the Controller on the adapter and starts it (reloads the documents
// left in work).
std::unique_ptr<Controller> compose_controller(tessark::OSAdapter& os_adapter, Clock& clock, Sleeper& sleeper);

class Shell {
public:
    // desktop: the system's desktop (main thread only). data_dir: the data directory.
    // make_controller: compose_controller with this clock and sleeper unless given.
    Shell(Desktop& desktop, MainThread& main, std::filesystem::path data_dir, Clock& clock, Sleeper& sleeper,
          ControllerFactory make_controller = {});

    Desktop& desktop;
    MainThread& main;
    MainThreadDesktop any_thread_desktop;
    StatusAnimation status;
    OSAdapter macos_adapter;
    AppDelegate delegate;
};

}  // namespace tessark::darwin
