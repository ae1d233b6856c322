// Process start: a browser's native-messaging invocation runs the host and nothing else;
// every other start goes to the platform's desktop entry.
#include "nmh/nmh.h"
#include "app/platform_main.h"

int main(int argc, char** argv) {
    if (tessark::nmh::is_nmh_invocation(argc, argv)) {
        return tessark::nmh::run_nmh();
    }
    return tessark::app::platform_main(argc, argv);
}
