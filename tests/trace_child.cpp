// A program for the trace tests that need a process of its own, on the shared
// library and a simulated unit with a load card in slot 1:
//   trace_child end HOW PATH       traces to PATH, pokes kPokes values with the
//                                  unit left open, then ends as HOW says:
//                                  return (from main), exit, _exit, abort
//   trace_child stdout             traces to stdout between lines of its own
//   trace_child environment PATH   SLU_TRACE=PATH, then the calls that read it
//   trace_child handlers PATH      prints whether tracing to PATH changed the
//                                  disposition of any signal
//   trace_child kill SIGNAL PATH N two threads, each on a unit of its own,
//                                  trace to PATH; once they have made N pokes
//                                  between them, prints "made A B" (the pokes
//                                  each had made) and sends the process
//                                  SIGNAL (a number)
//   trace_child own-handler PATH   its own SIGTERM handler, installed before
//                                  tracing, stays installed and is called
//   trace_child share HOW PATH     this process and a child of fork trace to
//                                  PATH, in turns and then at once, each on a
//                                  unit of its own: HOW separate (each sets
//                                  the trace after the fork), inherited (the
//                                  child has the trace of its parent), quiet
//                                  (the child leaves through exit at once,
//                                  and then the parent traces)
// Exit status 0, or 1 when a call fails before the end asked for; kill ends
// by its signal, or with 3 when the signal did not end it.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "portable.h"
#include "slu/slu.h"

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

// The unit this program leaves open on purpose, held where the leak checker
// of the sanitizer build sees it.
SLUUnit* g_unitLeftOpen = nullptr;
SLUUnit* g_unitsLeftOpen[2] = {nullptr, nullptr};

namespace {

constexpr int kPokes = 300;
const char kTwoUnits[] = "sim:R1900A@0,1=R2401A;R1900A@1,1=R2401A";

SLUUnit* OpenUnit(const char* backend = "sim:R1900A@0,1=R2401A", int module = 0) {
    SLUUnit* unit = nullptr;
    int address = -1;
    if ((module == 0 && SLUSetBackend(backend) != SLU_OK) || InitSLU(&unit, module, &address) != SLU_OK) {
        std::fprintf(stderr, "trace_child: the simulated unit cannot be opened\n");
        std::exit(1);
    }
    return unit;
}

// Poke i: value i % 256 to register 4 + (i / 256) % 16 of slot 1, so that
// 4096 pokes in a row each make a line of their own.
bool PokeNumber(SLUUnit* unit, unsigned i) { return Poke(unit, 1, 4 + (i / 256) % 16, i % 256) == SLU_OK; }

bool PokeAll(SLUUnit* unit) {
    for (int i = 0; i < kPokes; ++i) {
        if (!PokeNumber(unit, static_cast<unsigned>(i))) return false;
    }
    return true;
}

void NoCoreFile() {
#if !defined(_WIN32)
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
#endif
}

int TraceThenEnd(const char* how, const char* path) {
    if (SLUSetTrace(path) != SLU_OK) return 1;
    SLUUnit* unit = OpenUnit();
    g_unitLeftOpen = unit;
    if (!PokeAll(unit)) return 1;
    // Neither CloseSLU nor SLUSetTrace(NULL): the lines are in the file all
    // the same.
    std::fflush(stdout);
    if (std::strcmp(how, "exit") == 0) std::exit(0);
    if (std::strcmp(how, "_exit") == 0) std::_Exit(0);
    if (std::strcmp(how, "abort") == 0) {
        NoCoreFile();
        std::abort();
    }
    return std::strcmp(how, "return") == 0 ? 0 : 2;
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

#if !defined(_WIN32)
// The disposition of every signal that has one a program can set.
struct Dispositions {
    struct sigaction of[NSIG];
};

void Record(Dispositions* now) {
    for (int number = 1; number < NSIG; ++number) {
        now->of[number] = {};
        sigaction(number, nullptr, &now->of[number]);
    }
}

// "handlers: as they were", or the signals whose handler or flags changed.
std::string Compare(const Dispositions& before, const Dispositions& after) {
    std::string changed;
    for (int number = 1; number < NSIG; ++number) {
        const struct sigaction& a = before.of[number];
        const struct sigaction& b = after.of[number];
        bool same = a.sa_flags == b.sa_flags && ((a.sa_flags & SA_SIGINFO) != 0 ? a.sa_sigaction == b.sa_sigaction
                                                                                  : a.sa_handler == b.sa_handler);
        if (!same) changed += " " + std::to_string(number);
    }
    return changed.empty() ? "handlers: as they were" : "handlers: changed" + changed;
}

// Traces to path, makes calls on a unit, and says whether a signal's
// disposition is other than before.
int Handlers(const char* path) {
    Dispositions before;
    Record(&before);
    if (SLUSetTrace(path) != SLU_OK) return 1;
    SLUUnit* unit = OpenUnit();
    if (!PokeAll(unit)) return 1;
    Dispositions traced;
    Record(&traced);
    if (CloseSLU(unit) != SLU_OK || SLUSetTrace(nullptr) != SLU_OK) return 1;
    Dispositions after;
    Record(&after);
    std::printf("traced %s\noff %s\n", Compare(before, traced).c_str(), Compare(before, after).c_str());
    return 0;
}

// Two threads poke as fast as they can, each its own unit, and the main
// thread sends the process signal once they have made pokes pokes between
// them, each at least one: it comes while lines are being added and blocks
// of the file taken.
int TraceUntilKilled(int signal, const char* path, long pokes) {
    Dispositions before;
    Record(&before);
    if (SLUSetTrace(path) != SLU_OK) return 1;
    g_unitsLeftOpen[0] = OpenUnit(kTwoUnits, 0);
    g_unitsLeftOpen[1] = OpenUnit(nullptr, 1);
    std::atomic<long> made[2] = {{0}, {0}};
    std::atomic<bool> failed{false};
    auto poke = [&](int which) {
        for (unsigned i = 0;; ++i) {
            if (!PokeNumber(g_unitsLeftOpen[which], i)) {
                failed = true;
                return;
            }
            made[which].fetch_add(1, std::memory_order_release);
        }
    };
    std::thread(poke, 0).detach();
    std::thread(poke, 1).detach();
    // On a loaded machine one thread may make every poke before the other
    // runs at all: the signal waits for both to have traced.
    while ((made[0].load() + made[1].load() < pokes || made[0].load() == 0 || made[1].load() == 0) && !failed)
        std::this_thread::yield();
    if (failed) return 1;
    Dispositions traced;
    Record(&traced);
    // Every poke counted here has its line made: it returned.
    long first = made[0].load(std::memory_order_acquire);
    long second = made[1].load(std::memory_order_acquire);
    std::printf("%s\nmade %ld %ld\n", Compare(before, traced).c_str(), first, second);
    std::fflush(stdout);
    kill(getpid(), signal);
    // Only a guard: the signal ends the process long before.
    std::this_thread::sleep_for(std::chrono::seconds(30));
    std::fprintf(stderr, "trace_child: signal %d did not end the process\n", signal);
    std::_Exit(3);
}

volatile sig_atomic_t g_ownHandlerCalls = 0;
void OwnHandler(int) { g_ownHandlerCalls = g_ownHandlerCalls + 1; }

int OwnHandlerStays(const char* path) {
    struct sigaction own {};
    own.sa_handler = OwnHandler;
    sigemptyset(&own.sa_mask);
    own.sa_flags = SA_RESTART;
    if (sigaction(SIGTERM, &own, nullptr) != 0) return 1;
    if (SLUSetTrace(path) != SLU_OK) return 1;
    SLUUnit* unit = OpenUnit();
    if (!PokeAll(unit)) return 1;
    struct sigaction now {};
    sigaction(SIGTERM, nullptr, &now);
    std::printf("own handler %s\n", now.sa_handler == OwnHandler ? "kept" : "replaced");
    kill(getpid(), SIGTERM);
    std::printf("own handler called %d times\n", static_cast<int>(g_ownHandlerCalls));
    if (Poke(unit, 1, 4, 0x5A) != SLU_OK) return 1;
    return CloseSLU(unit) == SLU_OK ? 0 : 1;
}

// Reads or writes the one byte that passes the turn; false when the other
// process has gone.
bool PassTurn(int fd) {
    char token = 't';
    return write(fd, &token, 1) == 1;
}
bool AwaitTurn(int fd) {
    char token = 0;
    ssize_t n;
    do {
        n = read(fd, &token, 1);
    } while (n < 0 && errno == EINTR);
    return n == 1;
}

constexpr int kTurns = 4;
constexpr unsigned kPokesATurn = 1500;
constexpr unsigned kPokesAtOnce = 3000;

int Share(const char* how, const char* path) {
    bool separate = std::strcmp(how, "separate") == 0;
    bool quiet = std::strcmp(how, "quiet") == 0;
    if (!separate && !quiet && std::strcmp(how, "inherited") != 0) return 2;
    if (!separate && SLUSetTrace(path) != SLU_OK) return 1;
    g_unitsLeftOpen[0] = OpenUnit(kTwoUnits, 0);
    g_unitsLeftOpen[1] = OpenUnit(nullptr, 1);
    int toChild[2];
    int toParent[2];
    if (pipe(toChild) != 0 || pipe(toParent) != 0) return 1;
    std::fflush(stdout);
    pid_t child = fork();
    if (child < 0) return 1;
    bool isChild = child == 0;
    if (quiet) {
        // The child's static objects go, the parent's trace goes on.
        if (isChild) std::exit(0);
        int status = 0;
        if (waitpid(child, &status, 0) != child || status != 0) return 1;
        for (unsigned i = 0; i < kPokesATurn * kTurns; ++i) {
            if (!PokeNumber(g_unitsLeftOpen[0], i)) return 1;
        }
        return 0;
    }
    if (separate && SLUSetTrace(path) != SLU_OK) return 1;
    SLUUnit* unit = g_unitsLeftOpen[isChild ? 1 : 0];
    unsigned next = 0;
    for (int turn = 0; turn < kTurns; ++turn) {
        if (isChild && !AwaitTurn(toChild[0])) std::_Exit(1);
        for (unsigned i = 0; i < kPokesATurn; ++i) {
            if (!PokeNumber(unit, next++)) std::_Exit(1);
        }
        if (!PassTurn(isChild ? toParent[1] : toChild[1])) std::_Exit(1);
        if (!isChild && !AwaitTurn(toParent[0])) return 1;
    }
    for (unsigned i = 0; i < kPokesAtOnce; ++i) {
        if (!PokeNumber(unit, next++)) std::_Exit(1);
    }
    if (isChild) std::exit(0);
    int status = 0;
    if (waitpid(child, &status, 0) != child || status != 0) return 1;
    return 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (argc == 4 && mode == "end") return TraceThenEnd(argv[2], argv[3]);
    if (argc == 2 && mode == "stdout") return TraceToStdout();
    if (argc == 3 && mode == "environment") return TraceFromEnvironment(argv[2]);
#if !defined(_WIN32)
    if (argc == 3 && mode == "handlers") return Handlers(argv[2]);
    if (argc == 5 && mode == "kill") return TraceUntilKilled(std::atoi(argv[2]), argv[3], std::atol(argv[4]));
    if (argc == 3 && mode == "own-handler") return OwnHandlerStays(argv[2]);
    if (argc == 4 && mode == "share") return Share(argv[2], argv[3]);
#endif
    std::fprintf(stderr,
                 "usage: trace_child end return|exit|_exit|abort PATH | environment PATH | stdout | handlers PATH"
                 " | kill SIGNAL PATH POKES | own-handler PATH | share separate|inherited|quiet PATH\n");
    return 2;
}
