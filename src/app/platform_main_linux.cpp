// On Linux only the native-messaging host and the core run; a desktop start does nothing.
#include "app/platform_main.h"

namespace tessark::app {
int platform_main(int, char**) { return 0; }
}
