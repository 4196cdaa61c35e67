// A clock whose waits return at once and record nothing: for tests that run
// many bring-ups, or several threads, on the simulated chassis.
#pragma once

#include "platform/timing.h"

namespace slu::test {

const ClockApi& InstantClock();

// Installs the instant clock for the life of the object.
class InstantClockInstalled {
public:
    InstantClockInstalled() { InstallClock(&InstantClock()); }
    ~InstantClockInstalled() { InstallClock(nullptr); }
    InstantClockInstalled(const InstantClockInstalled&) = delete;
    InstantClockInstalled& operator=(const InstantClockInstalled&) = delete;
};

}  // namespace slu::test
