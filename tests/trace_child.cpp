// A program for the trace tests that need a process of its own, on the shared
// library and a simulated unit with a load card in slot 1:
//   trace_child exit PATH         traces to PATH, pokes kPokes values and
//                                 returns from main with the unit still open
//   trace_child abort PATH        the same, then aborts
//   trace_child stdout            traces to stdout between lines of its own
//   trace_child environment PATH  SLU_TRACE=PATH, then the calls that read it
//   trace_child sigterm PATH N    two threads, each on a unit of its own, trace
//                                 to PATH until a SIGTERM sent once they have
//                                 made N pokes between them ends the process
// Exit status 0, or 1 when a call fails before the end asked for; sigterm
// ends by its signal, or with 3 when the signal did not end it.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "portable.h"
#include "slu/slu.h"

#if !defined(_WIN32)
#include <sys/resource.h>
#include <unistd.h>
#endif

// The unit this program leaves open on purpose, held where the leak checker
// of the sanitizer build sees it.
SLUUnit* g_unitLeftOpen = nullptr;

namespace {

constexpr int kPokes = 300;

SLUUnit* OpenUnit(const char* backend = "sim:R1900A@0,1=R2401A", int module = 0) {
    SLUUnit* unit = nullptr;
    int address = -1;
    if ((module == 0 && SLUSetBackend(backend) != SLU_OK) || InitSLU(&unit, module, &address) != SLU_OK) {
        std::fprintf(stderr, "trace_child: the simulated unit cannot be opened\n");
        std::exit(1);
    }
    return unit;
}

// Values 0..kPokes-1, spread over registers 4.. so that each line is its own.
bool PokeAll(SLUUnit* unit) {
    for (int i = 0; i < kPokes; ++i) {
        if (Poke(unit, 1, 4 + i / 256, i % 256) != SLU_OK) return false;
    }
    return true;
}

int TraceThenEnd(const char* path, bool abort) {
    if (SLUSetTrace(path) != SLU_OK) return 1;
    SLUUnit* unit = OpenUnit();
    g_unitLeftOpen = unit;
    if (!PokeAll(unit)) return 1;
    if (abort) {
#if !defined(_WIN32)
        // No core file left behind.
        rlimit none{0, 0};
        setrlimit(RLIMIT_CORE, &none);
#endif
        std::abort();
    }
    // Neither CloseSLU nor SLUSetTrace(NULL): the lines still go out.
    return 0;
}

int TraceToStdout() {
    SLUUnit* unit = OpenUnit();
    if (SLUSetTrace("stdout") != SLU_OK) return 1;
    std::printf("before\n");
    if (Poke(unit, 1, 4, 0x21) != SLU_OK) return 1;
    std::printf("between\n");
    if (Poke(unit, 1, 4, 0x22) != SLU_OK) return 1;
    std::printf("after\n");
    return CloseSLU(unit) == SLU_OK ? 0 : 1;
}

// Every call that may read SLU_TRACE, and the trace's own account.
int TraceFromEnvironment(const char* path) {
    portable::SetEnv("SLU_TRACE", path);
    char names[512];
    int count = 0;
    FindUSBList(names, &count);
    SLUUnit* unit = OpenUnit();
    if (Poke(unit, 1, 4, 0x21) != SLU_OK || CloseSLU(unit) != SLU_OK) return 1;
    unit = OpenUnit();
    CloseSLU(unit);
    char info[4096];
    if (SLUGetBackendInfo(info, sizeof info) != SLU_OK) return 1;
    std::printf("%s\n", info);
    return 0;
}

// Two threads poke as fast as they can, each its own unit, and a third sends
// the process SIGTERM once they have made pokes pokes: the signal comes while
// lines are being added and batches written. Each thread's lines differ from
// one another (value and register run through 4096 frames), so that a line
// in the file twice was written twice.
int TraceUntilSigterm(const char* path, long pokes) {
    if (SLUSetTrace(path) != SLU_OK) return 1;
    SLUUnit* units[2] = {OpenUnit("sim:R1900A@0,1=R2401A;R1900A@1,1=R2401A", 0), nullptr};
    units[1] = OpenUnit(nullptr, 1);
    std::atomic<long> made{0};
    std::atomic<bool> failed{false};
    auto poke = [&](SLUUnit* unit) {
        for (unsigned i = 0;; ++i) {
            if (Poke(unit, 1, 4 + (i / 256) % 16, i % 256) != SLU_OK) {
                failed = true;
                return;
            }
            made.fetch_add(1, std::memory_order_relaxed);
        }
    };
    std::thread(poke, units[0]).detach();
    std::thread(poke, units[1]).detach();
    while (made.load(std::memory_order_relaxed) < pokes && !failed) std::this_thread::yield();
    if (failed) return 1;
#if defined(_WIN32)
    std::raise(SIGTERM);
#else
    // As a kill from outside sends it: to the process, for any thread to take.
    kill(getpid(), SIGTERM);
#endif
    // Only a guard: the signal ends the process long before.
    std::this_thread::sleep_for(std::chrono::seconds(30));
    std::fprintf(stderr, "trace_child: SIGTERM did not end the process\n");
    std::_Exit(3);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "exit") == 0) return TraceThenEnd(argv[2], false);
    if (argc == 3 && std::strcmp(argv[1], "abort") == 0) return TraceThenEnd(argv[2], true);
    if (argc == 2 && std::strcmp(argv[1], "stdout") == 0) return TraceToStdout();
    if (argc == 3 && std::strcmp(argv[1], "environment") == 0) return TraceFromEnvironment(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "sigterm") == 0) return TraceUntilSigterm(argv[2], std::atol(argv[3]));
    std::fprintf(stderr, "usage: trace_child exit|abort|environment PATH | sigterm PATH POKES | stdout\n");
    return 2;
}
