#pragma once
// Time and pauses come in through these two seams so that retry pauses and the 30-second
// rules can be tested without waiting.
#include <chrono>

namespace tessark {

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds since the Unix epoch, with fractions (wall clock; used for "synced_at" and the like).
    virtual double now() const = 0;
    // Seconds on a monotonic clock, for intervals.
    virtual double monotonic() const = 0;
};

class Sleeper {
public:
    virtual ~Sleeper() = default;
    virtual void sleep(double seconds) = 0;
};

class SystemClock final : public Clock {
public:
    double now() const override;
    double monotonic() const override;
};

class SystemSleeper final : public Sleeper {
public:
    void sleep(double seconds) override;
};

// Process-wide defaults for code that is not handed a seam explicitly.
Clock& system_clock();
Sleeper& system_sleeper();

}  // namespace tessark
