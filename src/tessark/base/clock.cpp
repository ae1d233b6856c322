/*
 * Backs the clock and sleeper seams with the standard system and steady clocks as fractional
 * seconds, and hands out one lazily built process-wide instance of each.
 */
#include "tessark/base/clock.h"

#include <thread>

namespace tessark {

double SystemClock::now() const {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

double SystemClock::monotonic() const {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void SystemSleeper::sleep(double seconds) {
    // Zero or negative pauses return at once without touching the thread.
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

Clock& system_clock() {
    static SystemClock clock;
    return clock;
}

Sleeper& system_sleeper() {
    static SystemSleeper sleeper;
    return sleeper;
}

}  // namespace tessark
