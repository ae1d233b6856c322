// The Linux desktop entry: the tray program (src/linux). Unlike Windows and macOS, the proxy
// variables of the environment stay: on Linux they are the user's proxy configuration.
#include "app/platform_main.h"
#include "linux/gtk/program.h"

namespace tessark::app {
int platform_main(int argc, char** argv) { return linux::gtk::run_application(argc, argv); }
}
