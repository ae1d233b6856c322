// The macOS shell's composition (see shell.h).
#include "darwin/shell.h"

#include "darwin/thread_aware_os_adapter.h"
#include "tessark/flow/controller.h"

namespace tessark::darwin {

std::unique_ptr<Controller> compose_controller(tessark::OSAdapter& os_adapter, Clock& clock, Sleeper& sleeper) {
    // The store path comes from the same adapter that the controller is given.
    auto controller = std::make_unique<Controller>(os_adapter.documents_store_path(), os_adapter, clock, sleeper);
    controller->start();
    // Documents an editor still holds go on being edited; only the others are announced.
    controller->adopt_editors();
    controller->announce_checked_out();
    return controller;
}

// Members are built in declaration order, so any_thread_desktop must precede status and
// macos_adapter, which take it. macos_adapter gets its own copy of data_dir, and data_dir is moved
// into the delegate only in the body.
Shell::Shell(Desktop& desktop_, MainThread& main_, std::filesystem::path data_dir, Clock& clock, Sleeper& sleeper,
             ControllerFactory make_controller)
    : desktop(desktop_),
      main(main_),
      any_thread_desktop(desktop_, main_),
      status(any_thread_desktop, sleeper),
      macos_adapter(desktop_, any_thread_desktop, data_dir, clock, sleeper),
      delegate(desktop_, main_, status, clock,
               [this]() -> std::unique_ptr<tessark::OSAdapter> {
                   // Each request makes a fresh ThreadAwareOSAdapter around the one macOS adapter,
                   // which the shell owns.
                   return std::make_unique<ThreadAwareOSAdapter>(macos_adapter, main);
               },
               make_controller ? std::move(make_controller)
                               : ControllerFactory([&clock, &sleeper](tessark::OSAdapter& adapter) {
                                     // Without a factory, the controller is composed with the
                                     // clock and sleeper captured by reference, so both must
                                     // outlive the delegate.
                                     return compose_controller(adapter, clock, sleeper);
                                 })) {
    // The check-in question reaches the delegate's controller through this callback, which can
    // only be set once the delegate exists.
    macos_adapter.tk_controller = [this] { return &delegate.tk_controller(); };
    delegate.data_dir = std::move(data_dir);
}

}  // namespace tessark::darwin
