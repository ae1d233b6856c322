// The macOS desktop entry: the menu-bar application (src/darwin). Proxy variables of the
// environment are removed first, as on Windows, so server calls take their proxies from the
// system settings only.
#include <cstdlib>

#include "app/platform_main.h"
#include "app/startup_environment.h"
#include "darwin/application.h"

namespace tessark::app {

int platform_main(int argc, char** argv) {
    for (const char* name : PROXY_VARIABLES) unsetenv(name);
    return darwin::run_application(argc, argv);
}

}  // namespace tessark::app
