#pragma once

#include "kernel/arith/Ticks.h"

namespace quellar {

// Measures time on the kernel clock (the services' GetTime; 0 while no services object exists).
// A stopwatch that was never started counts as expired, so a "run at most every n ticks" check
// fires on its first call.
class Stopwatch {
public:
    void Start();
    // Ticks since the start, NoMediaTime when never started; with restart the start becomes now.
    Ticks Elapsed(bool restart = false);
    // True when never started or when |now - start| >= timeout; with restart, a true answer also
    // starts the stopwatch again.
    bool Expired(Ticks timeout, bool restart = false);

    bool started() const { return start_ != NoMediaTime; }
    Ticks start() const { return start_; }

private:
    Ticks start_ = NoMediaTime;
};

} // namespace quellar
