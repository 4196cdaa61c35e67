// libslu.dll unloaded while threads that waited in it live on, then loaded
// again, as LabVIEW and TestStand do: no step may hang, the threads end,
// and what each thread kept of the library goes with the DLL.
//
// A step that does not return in time fails the test and ends the process
// at once: a process whose loader is stuck would not get out through exit.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "slu/slu.h"
#include "windows_support.h"

namespace {

using slu_windows::ProgramFolder;
using slu_windows::ReturnsWithin;

constexpr int kStepSeconds = 30;
constexpr int kThreads = 4;

// Ends the process when a step hung.
void Hung(const char* step) {
    ADD_FAILURE() << step << " did not return within " << kStepSeconds << " s";
    std::fflush(stdout);
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 3);
}

// The functions of the loaded DLL, with the header's types (and so its
// calling convention); nothing links against the import library.
struct Dll {
    HMODULE module = nullptr;
    decltype(SLUSetBackend)* SetBackend = nullptr;
    decltype(InitSLU)* Init = nullptr;
    decltype(SetLoadCardSwitch)* SetSwitch = nullptr;
    decltype(GetLoadCardSwitch)* GetSwitch = nullptr;
    decltype(CloseSLU)* Close = nullptr;
};

template <typename Fn>
void Find(HMODULE module, const char* name, Fn** fn) {
    *fn = reinterpret_cast<Fn*>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

Dll Load() {
    Dll dll;
    const std::wstring path = ProgramFolder() + L"\\libslu.dll";
    if (!ReturnsWithin(kStepSeconds, [&] { dll.module = LoadLibraryW(path.c_str()); })) Hung("LoadLibrary");
    if (dll.module == nullptr) return dll;
    Find(dll.module, "SLUSetBackend", &dll.SetBackend);
    Find(dll.module, "InitSLU", &dll.Init);
    Find(dll.module, "SetLoadCardSwitch", &dll.SetSwitch);
    Find(dll.module, "GetLoadCardSwitch", &dll.GetSwitch);
    Find(dll.module, "CloseSLU", &dll.Close);
    return dll;
}

void Unload(Dll& dll) {
    if (!ReturnsWithin(kStepSeconds, [&] { FreeLibrary(dll.module); })) Hung("FreeLibrary");
    dll = Dll();
}

// One simulated module per thread, with a single-load card in slot 1, so
// that the threads' units never wait for each other.
const char kChassis[] = "sim:R1900A,1=R2401A;R1900A,1=R2401A;R1900A,1=R2401A;R1900A,1=R2401A";

// Opens module `module`, switches a load (a settle wait on this thread's
// timer), reads it back and closes the unit; 0 or the first failure.
int SwitchOnce(const Dll& dll, int module) {
    SLUUnit* unit = nullptr;
    int address = -1;
    int rc = dll.Init(&unit, module, &address);
    if (rc == SLU_OK) rc = dll.SetSwitch(unit, 1, 3, 1);
    int state = 0;
    if (rc == SLU_OK) rc = dll.GetSwitch(unit, 1, 3, &state);
    if (rc == SLU_OK && state != 1) rc = 1000;
    int closed = dll.Close(unit);
    return rc != SLU_OK ? rc : closed;
}

// A thread that waits in the DLL once, says so, and lingers until told to
// end, long after the DLL is gone.
struct Lingerer {
    const Dll* dll;
    int module;
    HANDLE waited;
    HANDLE mayEnd;
    int result = -1;

    static DWORD WINAPI Run(void* self) {
        auto* me = static_cast<Lingerer*>(self);
        me->result = SwitchOnce(*me->dll, me->module);
        SetEvent(me->waited);
        WaitForSingleObject(me->mayEnd, INFINITE);
        return 0;
    }
};

// The name of a handle's object type ("Timer"), from NtQueryObject.
std::wstring TypeName(HANDLE handle) {
    using QueryFn = LONG(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    static const auto query = reinterpret_cast<QueryFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
    constexpr int kObjectTypeInformation = 2;
    struct Name {
        USHORT length;
        USHORT maximumLength;
        const wchar_t* buffer;
    };
    alignas(8) char info[1024];
    ULONG length = 0;
    if (query == nullptr || query(handle, kObjectTypeInformation, info, sizeof info, &length) != 0) {
        return std::wstring();
    }
    const auto* name = reinterpret_cast<const Name*>(info);
    return std::wstring(name->buffer, name->length / sizeof(wchar_t));
}

// The waitable timers this process holds, found by trying every handle
// value up to 64 Ki; -1 when the type of a timer cannot be told. Timers
// only: they are what the settle waits leave with each thread, and other
// handles come and go with things that are no concern here (wine's winmm,
// for one, leaves registry keys open each time it is unloaded).
int TimerHandleCount() {
    HANDLE probe = CreateWaitableTimerW(nullptr, TRUE, nullptr);
    if (probe == nullptr) return -1;
    const std::wstring timerType = TypeName(probe);
    int timers = timerType.empty() ? -1 : 0;
    for (ULONG_PTR value = 4; timers >= 0 && value <= 0x10000; value += 4) {
        HANDLE handle = reinterpret_cast<HANDLE>(value);
        DWORD flags = 0;
        if (handle == probe || !GetHandleInformation(handle, &flags)) continue;
        if (TypeName(handle) == timerType) ++timers;
    }
    CloseHandle(probe);
    return timers;
}

// Loads the DLL, has kThreads threads wait in it and live on, waits on
// this thread too, unloads the DLL with the threads still there, checks
// that it is gone, and lets the threads end.
void LoadWaitUnloadAndEnd() {
    Dll dll = Load();
    ASSERT_NE(dll.module, nullptr) << "libslu.dll beside the program: error " << GetLastError();
    ASSERT_TRUE(dll.SetBackend && dll.Init && dll.SetSwitch && dll.GetSwitch && dll.Close);
    ASSERT_EQ(dll.SetBackend(kChassis), SLU_OK);

    HANDLE mayEnd = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<Lingerer> lingerers(kThreads);
    std::vector<HANDLE> threads, waited;
    for (int k = 0; k < kThreads; ++k) {
        lingerers[k].dll = &dll;
        lingerers[k].module = k;
        lingerers[k].waited = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        lingerers[k].mayEnd = mayEnd;
        waited.push_back(lingerers[k].waited);
        threads.push_back(CreateThread(nullptr, 0, &Lingerer::Run, &lingerers[k], 0, nullptr));
        ASSERT_NE(threads.back(), nullptr);
    }
    ASSERT_EQ(WaitForMultipleObjects(kThreads, waited.data(), TRUE, kStepSeconds * 1000), WAIT_OBJECT_0)
        << "the threads' waits did not end";
    for (const Lingerer& l : lingerers) EXPECT_EQ(l.result, SLU_OK) << "module " << l.module;

    // A wait on this thread too, whose timer the thread keeps.
    EXPECT_EQ(SwitchOnce(dll, 0), SLU_OK);

    Unload(dll);
    EXPECT_EQ(GetModuleHandleW(L"libslu.dll"), nullptr) << "the DLL is still loaded: nothing was unloaded";

    SetEvent(mayEnd);
    EXPECT_EQ(WaitForMultipleObjects(kThreads, threads.data(), TRUE, kStepSeconds * 1000), WAIT_OBJECT_0)
        << "a thread that waited in the DLL did not end after the unload";
    for (HANDLE h : threads) CloseHandle(h);
    for (HANDLE h : waited) CloseHandle(h);
    CloseHandle(mayEnd);
}

TEST(DllUnload, ThreadsThatWaitedOutliveTheUnloadAndTheDllLoadsAgain) {
    // Three rounds, and no timer left after any: each of the five threads
    // that waited kept its waitable timer, which the unload must close.
    const int before = TimerHandleCount();
    ASSERT_GE(before, 0) << "the process's handles could not be counted";
    for (int round = 0; round < 3; ++round) {
        LoadWaitUnloadAndEnd();
        EXPECT_EQ(TimerHandleCount(), before) << "timers left behind by unload " << round + 1;
    }

    // And the DLL still works once loaded again.
    Dll dll = Load();
    ASSERT_NE(dll.module, nullptr);
    ASSERT_EQ(dll.SetBackend(kChassis), SLU_OK);
    EXPECT_EQ(SwitchOnce(dll, 1), SLU_OK);
    Unload(dll);
}

// A thread that waited and ends while the DLL is loaded gives its timer
// back then, not at the unload.
TEST(DllUnload, AThreadThatEndsWhileTheDllIsLoadedClosesItsTimer) {
    Dll dll = Load();
    ASSERT_NE(dll.module, nullptr);
    ASSERT_EQ(dll.SetBackend(kChassis), SLU_OK);
    auto waitOnANewThread = [&] {
        int rc = -1;
        ASSERT_TRUE(ReturnsWithin(kStepSeconds, [&] { rc = SwitchOnce(dll, 2); }));
        EXPECT_EQ(rc, SLU_OK);
    };
    const int before = TimerHandleCount();
    ASSERT_GE(before, 0) << "the process's handles could not be counted";
    for (int i = 0; i < 8; ++i) waitOnANewThread();
    EXPECT_EQ(TimerHandleCount(), before) << "an ended thread left its timer open";

    // This thread's timer, on the other hand, stays between its waits.
    EXPECT_EQ(SwitchOnce(dll, 2), SLU_OK);
    EXPECT_EQ(TimerHandleCount(), before + 1) << "this thread keeps one timer";
    EXPECT_EQ(SwitchOnce(dll, 2), SLU_OK);
    EXPECT_EQ(TimerHandleCount(), before + 1) << "this thread keeps one timer";
    Unload(dll);
    EXPECT_EQ(TimerHandleCount(), before) << "the unload closes the timer of a thread that lives on";
}

}  // namespace
