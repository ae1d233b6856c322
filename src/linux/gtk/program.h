#pragma once
// The Linux desktop program: single instance and hand-over, then the composition of the real
// desktop, GLib's main loop and the Application, and the loop.
namespace tessark::linux::gtk {

// The desktop entry (the process is not a native-messaging invocation); answers the exit code.
int run_application(int argc, char** argv);

}  // namespace tessark::linux::gtk
