// Process start: a browser's native-messaging invocation runs the host and nothing else;
// every other start goes to the platform's desktop entry.
#include "app/platform_main.h"
#include "nmh/nmh.h"

int main(int argc, char** argv) {
    // Where the host's log goes is settled first, in either mode (this creates the data
    // directory when it is missing).
    tessark::nmh::determine_log_path();
    if (tessark::nmh::is_nmh_invocation(argc, argv)) {
        return tessark::nmh::run_nmh(argc, argv);
    }
    return tessark::app::platform_main(argc, argv);
}
