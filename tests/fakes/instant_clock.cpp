/*
 * Fills a ClockApi table with functions that keep no state and report success; every timer handle
 * is the same non-null address, so creation never looks failed.
 */
#include "fakes/instant_clock.h"

namespace slu::test {
namespace {

int g_timer;

void NoSleep(unsigned) {}
bool Caps(unsigned* minPeriod, unsigned* maxPeriod) {
    *minPeriod = 1;
    *maxPeriod = 1000000;
    return true;
}
void NoPeriod(unsigned) {}
void* Create() { return &g_timer; }
bool Set(void*, std::int64_t) { return true; }
void NoWait(void*) {}
void NoClose(void*) {}

const ClockApi kInstant = {NoSleep, Caps, NoPeriod, NoPeriod, Create, Set, NoWait, NoClose};

}  // namespace

const ClockApi& InstantClock() { return kInstant; }

}  // namespace slu::test
