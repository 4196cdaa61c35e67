// The frame trace: one decoded line per driver call and settle wait, each
// naming its module and unit, nothing at all while it is off, and no line
// lost however the process ends, with the program's signals left to it.
#include "usb/trace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cards/slot_interface.h"
#include "fakes/scripted_unit.h"
#include "portable.h"
#include "process_backend.h"
#include "slu/slu.h"
#include "usb/backend.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

namespace slu::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The lines of a trace text, each without its time stamp.
std::vector<std::string> Bodies(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::string::size_type end = line.find("] ");
        lines.push_back(end == std::string::npos ? line : line.substr(end + 2));
    }
    return lines;
}

// The line of Poke(unit, 1, 4 + i / 256, i % 256) on module 0, unit 0, up to
// its bytes.
std::string PokeLine(int i) {
    char line[64];
    std::snprintf(line, sizeof line, "write   QUSB-0 unit 0 slot 1 reg %d value 0x%02X (%d)", 4 + i / 256, i % 256,
                  i % 256);
    return line;
}

// Whether a line's words after the verb are "MODULE unit ADDRESS", with
// "?" for what is not known.
bool NamesModuleAndUnit(const std::string& line) {
    std::istringstream words(line);
    std::string verb, module, unit, address;
    words >> verb >> module >> unit >> address;
    bool moduleOk = module == "?" || module.rfind("QUSB-", 0) == 0;
    bool addressOk = address == "?" || (address.size() == 1 && address[0] >= '0' && address[0] <= '7');
    return moduleOk && unit == "unit" && addressOk;
}

// Runs trace_child with arguments.
portable::Run Child(const std::string& arguments) {
    static int runs = 0;
    std::string stem = ::testing::TempDir() + "slu_trace_child_" + std::to_string(portable::ProcessId()) + "_" +
                       std::to_string(++runs);
    return portable::RunProgram(SLU_TRACE_CHILD_PATH, arguments, "", stem);
}

class TraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_path = ::testing::TempDir() + "slu_trace_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                 "_" + std::to_string(portable::ProcessId()) + ".log";
        std::remove(m_path.c_str());
    }
    void TearDown() override {
        ProcessBackend::Reset();
        std::remove(m_path.c_str());
    }

    const std::string& Path() const { return m_path; }

    // The lines in the file, each without its time stamp.
    std::vector<std::string> LinesInFile() const { return Bodies(Raw()); }
    // Every line written so far.
    std::vector<std::string> Lines() const {
        TraceFlush();
        return LinesInFile();
    }
    // The text of the file as a reader takes it: without the NUL bytes of
    // the blocks that the lines have not filled (yet).
    std::string Raw() const {
        std::string text = portable::ReadFile(m_path);
        text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
        return text;
    }

    ProcessBackend process;

private:
    std::string m_path;
};

TEST_F(TraceTest, OffByDefaultAndNothingIsWritten) {
    EXPECT_FALSE(TraceOn());
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    {
        ScriptedUnit rig(30, 0);
        rig.Card(3, 1);
        ASSERT_EQ(rig.Open(), SLU_OK);
        Poke(rig.unit, 3, 4, 0x10);
    }
    EXPECT_THAT(::testing::internal::GetCapturedStdout(), IsEmpty());
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), IsEmpty());
    EXPECT_FALSE(TraceOn());
    EXPECT_EQ(TraceDescription(), "off");
}

TEST_F(TraceTest, EveryDriverCallIsOneDecodedLineNamingItsModuleAndUnit) {
    ScriptedUnit rig(30, 2);
    rig.Card(3, 1);
    rig.usb.SetModuleList(std::string("QUSB-0\0QUSB-1\0\0", 16));
    ASSERT_EQ(SLUSetTrace(Path().c_str()), SLU_OK);
    char list[512];
    int count = 0;
    ASSERT_EQ(FindUSBList(list, &count), SLU_OK);
    ASSERT_EQ(rig.Open(), SLU_OK);
    std::vector<std::string> bringUp = Lines();
    ASSERT_GE(bringUp.size(), 4u);
    EXPECT_THAT(std::vector<std::string>(bringUp.begin(), bringUp.begin() + 4),
                ElementsAre("find    QUSB-0 QUSB-1", "open    QUSB-0 unit ?",
                            "setting QUSB-0 unit ? setting 1 = 0x0000", "setting QUSB-0 unit ? setting 3 = 0x00A2"));
    // Before the address probe the unit is not known; its frames name theirs.
    EXPECT_THAT(bringUp, ::testing::Contains("read    QUSB-0 unit 0 slot 0 reg 0 request  [0B 00 00 FF FF FF FF FF]"));
    for (size_t i = 1; i < bringUp.size(); ++i) EXPECT_TRUE(NamesModuleAndUnit(bringUp[i])) << bringUp[i];
    EXPECT_THAT(bringUp, ::testing::Contains(StartsWith("wait    QUSB-0 unit 2 slot 3 "))) << Raw();

    // Closed before it goes: Windows keeps an open file.
    ASSERT_EQ(SLUSetTrace(nullptr), SLU_OK);
    std::remove(Path().c_str());
    ASSERT_EQ(SLUSetTrace(Path().c_str()), SLU_OK);
    rig.usb.Fail("write", 7);
    int value = -1;
    EXPECT_EQ(Poke(rig.unit, 3, 5, 0x01), 7);
    EXPECT_EQ(Poke(rig.unit, 3, 4, 0x10), SLU_OK);
    EXPECT_EQ(Peek(rig.unit, 3, 0, &value), SLU_OK);
    EXPECT_EQ(CloseSLU(rig.unit), SLU_OK);
    rig.unit = nullptr;
    EXPECT_THAT(LinesInFile(),
                ElementsAre("write   QUSB-0 unit 2 slot 3 reg 5 value 0x01 (1)  [0A 43 05 01 FF FF FF FF]  FAILED",
                            "lasterror QUSB-0 unit 2 code 7",
                            "write   QUSB-0 unit 2 slot 3 reg 4 value 0x10 (16)  [0A 43 04 10 FF FF FF FF]",
                            "read    QUSB-0 unit 2 slot 3 reg 0 request  [0B 43 00 FF FF FF FF FF]",
                            "read    QUSB-0 unit 2 slot 3 reg 0 value 0x01 (1)  [0B 43 00 01 00 00 00 00]",
                            "close   QUSB-0 unit 2"))
        << "all out when CloseSLU returns\n"
        << Raw();
}

TEST_F(TraceTest, ShortRepliesAndOddFramesAreShownAsTheyCame) {
    ScriptedUnit rig(30, 0);
    ASSERT_EQ(rig.Open(), SLU_OK);
    ASSERT_EQ(SLUSetTrace(Path().c_str()), SLU_OK);
    rig.usb.QueueReply({0x0B, 0x01});
    int value = -1;
    Peek(rig.unit, 1, 0, &value);
    // The session sends whole frames only; the line of anything else, outside
    // any call on a unit.
    unsigned char odd[8] = {0x0C, 0x01, 0x02};
    TraceWrite(nullptr, odd, 3, 1);
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 3u) << Raw();
    EXPECT_EQ(lines[1], "read    QUSB-0 unit 0 slot 1 reg 0 short reply (2 bytes)  [0B 01]");
    EXPECT_EQ(lines[2], "write   ? unit ? 3-byte data  [0C 01 02]");
}

TEST_F(TraceTest, SettleWaitsAreLoggedInMillisecondsWithTheUnitInCall) {
    Events events;
    FakeClock clock(events);
    ASSERT_EQ(SLUSetTrace(Path().c_str()), SLU_OK);
    CDummyCard card;
    card.m_slot = 3;
    EXPECT_EQ(card.Delay(170000), SLU_OK);
    std::string module = "QUSB-4";
    std::int32_t address = 5;
    TraceUnit before = TraceEnterUnit({&module, &address});
    card.m_slot = 12;
    EXPECT_EQ(card.Delay(10000), SLU_OK);
    EXPECT_EQ(card.Delay(12344), SLU_OK);
    TraceLeaveUnit(before);
    EXPECT_EQ(card.Delay(5), SLU_OK);
    EXPECT_THAT(Lines(), ElementsAre("wait    ? unit ? slot 3 17.000 ms (170000 ticks)",
                                     "wait    QUSB-4 unit 5 slot 12 1.000 ms (10000 ticks)",
                                     "wait    QUSB-4 unit 5 slot 12 1.234 ms (12344 ticks)",
                                     "wait    ? unit ? slot 12 0.001 ms (5 ticks)"));
}

// Two units on two modules: every line, the waits included, names the unit of
// its own call, also a wait that comes before the call's first frame (the
// W3302A waits before it writes).
TEST_F(TraceTest, EachLineNamesTheUnitOfItsOwnCall) {
    Rig rig;
    rig.usb.SetRegister(3, 0, 0, 30);
    rig.usb.SetRegister(3, 2, 0, 25);
    SLUUnit* first = nullptr;
    SLUUnit* second = nullptr;
    int address = -1;
    ASSERT_EQ(SLUSetTrace(Path().c_str()), SLU_OK);
    ASSERT_EQ(InitSLU(&first, 0, &address), SLU_OK);
    ASSERT_EQ(InitSLU(&second, 1, &address), SLU_OK);
    ASSERT_EQ(SLUSetTrace(nullptr), SLU_OK);
    std::vector<std::string> bringUp = LinesInFile();
    std::remove(Path().c_str());
    EXPECT_THAT(bringUp, ::testing::Contains("open    QUSB-1 unit ?"));
    for (const std::string& line : bringUp) EXPECT_TRUE(NamesModuleAndUnit(line)) << line;

    ASSERT_EQ(SLUSetTrace(Path().c_str()), SLU_OK);
    EXPECT_EQ(Poke(second, 1, 4, 0x22), SLU_OK);
    EXPECT_EQ(SetLoadCardSwitch(first, 2, 1, 1), SLU_OK);
    EXPECT_EQ(CloseSLU(second), SLU_OK);
    EXPECT_EQ(CloseSLU(first), SLU_OK);
    std::vector<std::string> lines = LinesInFile();
    ASSERT_EQ(lines.size(), 5u) << Raw();
    EXPECT_THAT(lines[0], StartsWith("write   QUSB-1 unit 3 slot 1 reg 4 value 0x22"));
    EXPECT_EQ(lines[1], "wait    QUSB-0 unit 3 slot 2 20.000 ms (200000 ticks)");
    EXPECT_THAT(lines[2], StartsWith("write   QUSB-0 unit 3 slot 2 reg 4 value 0x01"));
    EXPECT_EQ(lines[3], "close   QUSB-1 unit 3");
    EXPECT_EQ(lines[4], "close   QUSB-0 unit 3");
}

TEST_F(TraceTest, HandleOpenedBeforeTracingIsTracedAndNothingAfterItStops) {
    ScriptedUnit rig(30, 0);
    ASSERT_EQ(rig.Open(), SLU_OK);
    ASSERT_EQ(SLUSetTrace(Path().c_str()), SLU_OK);
    EXPECT_EQ(Poke(rig.unit, 1, 4, 0x22), SLU_OK);
    ASSERT_EQ(SLUSetTrace(nullptr), SLU_OK);
    EXPECT_FALSE(TraceOn());
    EXPECT_EQ(Poke(rig.unit, 1, 4, 0x33), SLU_OK);
    ASSERT_EQ(SLUSetTrace(""), SLU_OK);
    EXPECT_EQ(Poke(rig.unit, 1, 4, 0x44), SLU_OK);
    EXPECT_THAT(LinesInFile(),
                ElementsAre("write   QUSB-0 unit 0 slot 1 reg 4 value 0x22 (34)  [0A 01 04 22 FF FF FF FF]"));
    EXPECT_EQ(Only(rig.usb.log, {"write"}).size(), 3u) << "the calls themselves went through" << Dump(rig.usb.log);
}

TEST_F(TraceTest, TimeCountsFromTheFirstLineOfTheTarget) {
    ScriptedUnit rig(30, 0);
    ASSERT_EQ(rig.Open(), SLU_OK);
    ASSERT_EQ(SLUSetTrace(Path().c_str()), SLU_OK);
    for (int i = 0; i < 3; ++i) Poke(rig.unit, 1, 4, i);
    ASSERT_EQ(SLUSetTrace(nullptr), SLU_OK);
    std::ifstream file(Path());
    std::string line;
    double last = -1;
    int lines = 0;
    while (std::getline(file, line)) {
        double ms = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "slu [%lf ms]", &ms), 1) << line;
        EXPECT_EQ(line.find("] "), 20u) << "twelve columns of milliseconds: " << line;
        if (lines == 0) {
            EXPECT_EQ(ms, 0.0) << line;
        }
        EXPECT_GE(ms, last) << line;
        last = ms;
        ++lines;
    }
    EXPECT_EQ(lines, 3);
}

// A stream has the lines of a call when the call returns, so that they stand
// in order with what the program prints itself.
TEST_F(TraceTest, StderrAndStdoutAreTargetsWithEachCallsLinesOutWhenItReturns) {
    ScriptedUnit rig(30, 0);
    rig.usb.SetModuleList(std::string("QUSB-0\0\0", 8));
    ASSERT_EQ(rig.Open(), SLU_OK);
    struct Case {
        const char* target;
        void (*capture)();
        std::string (*captured)();
    } cases[] = {
        {"stderr", ::testing::internal::CaptureStderr, ::testing::internal::GetCapturedStderr},
        {"stdout", ::testing::internal::CaptureStdout, ::testing::internal::GetCapturedStdout},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        ASSERT_EQ(SLUSetTrace(c.target), SLU_OK);
        EXPECT_EQ(TraceDescription(), c.target);
        c.capture();
        Poke(rig.unit, 1, 4, 0x22);
        char list[512];
        int count = 0;
        FindUSBList(list, &count);
        std::string out = c.captured();
        EXPECT_THAT(Bodies(out), ElementsAre("write   QUSB-0 unit 0 slot 1 reg 4 value 0x22 (34)  [0A 01 04 22 FF FF "
                                             "FF FF]",
                                             "find    QUSB-0"));
        ASSERT_EQ(SLUSetTrace(nullptr), SLU_OK);
    }
}

TEST_F(TraceTest, FileThatCannotBeOpenedIsRefusedAndTheTraceStays) {
    ASSERT_EQ(SLUSetTrace(Path().c_str()), SLU_OK);
    EXPECT_EQ(SLUSetTrace("/nonexistent-dir/trace.log"), SLU_ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(TraceOn());
    EXPECT_EQ(TraceDescription(), "file " + Path());
}

TEST_F(TraceTest, SluTraceIsReadOnceAtTheFirstCallThatNeedsABackend) {
    portable::SetEnv("SLU_TRACE", Path().c_str());
    EXPECT_FALSE(TraceOn()) << "not read before it is needed";
    QuickUsbForNewUnits();
    EXPECT_TRUE(TraceOn());
    portable::SetEnv("SLU_TRACE", "stderr");
    QuickUsbForNewUnits();
    EXPECT_EQ(TraceDescription(), "file " + Path()) << "read once";

    ProcessBackend::Reset();
    portable::SetEnv("SLU_TRACE", "/nonexistent-dir/trace.log");
    ::testing::internal::CaptureStderr();
    QuickUsbForNewUnits();
    QuickUsbForNewUnits();
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(said, StartsWith("libslu: SLU_TRACE=\"/nonexistent-dir/trace.log\" cannot be opened for append: "));
    EXPECT_THAT(said, ::testing::EndsWith("; tracing is off\n"));
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << "one line, once: " << said;
    EXPECT_FALSE(TraceOn());
    EXPECT_THAT(TraceDescription(),
                StartsWith("off (SLU_TRACE=\"/nonexistent-dir/trace.log\" cannot be opened for append: "));
    char text[4096];
    ASSERT_EQ(SLUGetBackendInfo(text, sizeof text), SLU_OK);
    EXPECT_THAT(text, HasSubstr("\ntrace: off (SLU_TRACE="));
}

TEST_F(TraceTest, TargetSetByTheProgramWinsOverSluTrace) {
    ASSERT_EQ(SLUSetTrace(nullptr), SLU_OK);
    portable::SetEnv("SLU_TRACE", Path().c_str());
    QuickUsbForNewUnits();
    EXPECT_FALSE(TraceOn());
}

// The trace writes its lines where the calls pass and puts no table of its
// own between a handle and its backend.
TEST_F(TraceTest, TracingPutsNoTableBetweenAHandleAndItsBackend) {
    RecordingQuickUsb usb;
    EXPECT_EQ(&QuickUsbForNewUnits(), &usb.Table());
    ASSERT_EQ(SLUSetTrace(Path().c_str()), SLU_OK);
    EXPECT_EQ(&QuickUsbForNewUnits(), &usb.Table());
    char names[512];
    EXPECT_EQ(NoModuleQuickUsb().FindModules(names, sizeof names), 0) << "reaches the driver with nothing attached";
    EXPECT_THAT(usb.log, IsEmpty());
}

#if !defined(_WIN32)
// ---- A target that would make the caller wait ----

// A FIFO of the test's own, and its reading end when the test opens it.
class Fifo {
public:
    explicit Fifo(const std::string& path) : m_path(path) {
        std::remove(m_path.c_str());
        m_made = mkfifo(m_path.c_str(), 0600) == 0;
    }
    ~Fifo() {
        CloseReader();
        std::remove(m_path.c_str());
    }
    Fifo(const Fifo&) = delete;
    Fifo& operator=(const Fifo&) = delete;

    bool Made() const { return m_made; }
    const std::string& Path() const { return m_path; }
    // A reader that reads only when asked to.
    bool OpenReader() {
        m_reader = open(m_path.c_str(), O_RDONLY | O_NONBLOCK);
        return m_reader >= 0;
    }
    void CloseReader() {
        if (m_reader >= 0) close(m_reader);
        m_reader = -1;
    }
    // All that the FIFO holds now.
    std::string Drain() {
        std::string text;
        char buffer[4096];
        ssize_t n;
        while ((n = read(m_reader, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
        return text;
    }

private:
    std::string m_path;
    bool m_made = false;
    int m_reader = -1;
};

// Only a guard against a hanging test: when the guarded code has not ended
// after a generous while, it gives a FIFO the reader that a blocked open or
// write waits for, so that the code ends and its checks fail on what it did.
class CFifoGuard {
public:
    explicit CFifoGuard(const std::string& path)
        : m_thread([this, path] {
              std::unique_lock<std::mutex> lock(m_mutex);
              if (m_done.wait_for(lock, std::chrono::seconds(60), [this] { return m_ended; })) return;
              int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
              char buffer[4096];
              while (!m_done.wait_for(lock, std::chrono::milliseconds(10), [this] { return m_ended; })) {
                  while (reader >= 0 && read(reader, buffer, sizeof buffer) > 0) {
                  }
              }
              if (reader >= 0) close(reader);
          }) {}
    ~CFifoGuard() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_ended = true;
        }
        m_done.notify_all();
        m_thread.join();
    }
    CFifoGuard(const CFifoGuard&) = delete;
    CFifoGuard& operator=(const CFifoGuard&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_ended = false;
    std::thread m_thread;
};

// The number in TraceDescription's "(N lines dropped: ...)", 0 without one.
unsigned long DroppedLines() {
    std::smatch match;
    std::string text = TraceDescription();
    return std::regex_search(text, match, std::regex(R"(\((\d+) lines? dropped: )")) ? std::stoul(match[1]) : 0;
}

// Whether the signals that the trace holds off while it writes are blocked
// on this thread, and SIGPIPE pending.
struct SignalState {
    std::vector<bool> blocked;
    bool pipePending;
    bool operator==(const SignalState& other) const {
        return blocked == other.blocked && pipePending == other.pipePending;
    }
};
SignalState SignalsNow() {
    sigset_t mask;
    sigset_t pending;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    sigpending(&pending);
    SignalState state{{}, sigismember(&pending, SIGPIPE) == 1};
    for (int number : {SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGTERM, SIGPIPE}) {
        state.blocked.push_back(sigismember(&mask, number) == 1);
    }
    return state;
}

// A FIFO that no process reads would hold open() until one does: it is
// refused at once, by SLUSetTrace with the error of a file that cannot be
// opened, and as SLU_TRACE of a new process with the one line on stderr.
TEST_F(TraceTest, FifoWithoutAReaderIsRefusedAtOnce) {
    Fifo fifo(Path() + ".fifo");
    ASSERT_TRUE(fifo.Made());
    const std::string said = "cannot be opened for append: a FIFO that no process has open for reading";
    {
        ASSERT_EQ(SLUSetTrace(Path().c_str()), SLU_OK);
        CFifoGuard guard(fifo.Path());
        EXPECT_EQ(SLUSetTrace(fifo.Path().c_str()), SLU_ERR_INVALID_ARGUMENT);
    }
    EXPECT_EQ(TraceDescription(), "file " + Path()) << "the trace stays as it was";
    ASSERT_EQ(SLUSetTrace(nullptr), SLU_OK);
    {
        ProcessBackend::Reset();
        portable::SetEnv("SLU_TRACE", fifo.Path().c_str());
        CFifoGuard guard(fifo.Path());
        ::testing::internal::CaptureStderr();
        QuickUsbForNewUnits();
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "libslu: SLU_TRACE=\"" + fifo.Path() + "\" " + said + "; tracing is off\n");
        EXPECT_FALSE(TraceOn());
    }
    {
        CFifoGuard guard(fifo.Path());
        portable::Run r = Child("environment " + fifo.Path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "libslu: SLU_TRACE=\"" + fifo.Path() + "\" " + said + "; tracing is off\n");
        EXPECT_THAT(r.out, HasSubstr("trace: off (SLU_TRACE=\"" + fifo.Path() + "\" " + said + ")")) << r.out;
    }
}

// A reader that does not keep up: the calls go on, the lines that find the
// FIFO and the batch full are dropped and counted, those that reach the
// reader are whole and in order, and once it reads again the lines flow.
TEST_F(TraceTest, FifoThatIsNotReadHoldsNoCallAndDropsWholeLines) {
    Fifo fifo(Path() + ".fifo");
    ASSERT_TRUE(fifo.Made());
    ASSERT_TRUE(fifo.OpenReader());
    ScriptedUnit rig(30, 0);
    ASSERT_EQ(rig.Open(), SLU_OK);
    ASSERT_EQ(SLUSetTrace(fifo.Path().c_str()), SLU_OK);
    // About 500 KB of lines: many times what the FIFO and the batch hold.
    constexpr int kPokes = 6000;
    {
        CFifoGuard guard(fifo.Path());
        for (int i = 0; i < kPokes; ++i) ASSERT_EQ(Poke(rig.unit, 1, 4 + i / 256, i % 256), SLU_OK);
    }
    unsigned long dropped = DroppedLines();
    EXPECT_GT(dropped, 0u) << TraceDescription();
    // The batch, into the FIFO now read: in whole lines, so a full batch may
    // take more than one write.
    std::string text = fifo.Drain();
    for (int i = 0; i < 4; ++i) {
        TraceFlush();
        text += fifo.Drain();
    }
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << "the last line whole";
    std::vector<std::string> lines = Bodies(text);
    EXPECT_EQ(lines.size() + dropped, static_cast<size_t>(kPokes)) << "each poke read or counted";
    int next = 0;
    for (const std::string& line : lines) {
        int i = next;
        while (i < kPokes && line.rfind(PokeLine(i), 0) != 0) ++i;
        ASSERT_LT(i, kPokes) << "a whole poke line, after the one before: " << line;
        EXPECT_THAT(line, ::testing::EndsWith(" FF FF FF FF]")) << line;
        next = i + 1;
    }
    EXPECT_EQ(Poke(rig.unit, 1, 4, 0x5A), SLU_OK);
    TraceFlush();
    EXPECT_THAT(Bodies(fifo.Drain()), ElementsAre(StartsWith("write   QUSB-0 unit 0 slot 1 reg 4 value 0x5A")));
}

// A reader that leaves would have the next write raise SIGPIPE and end the
// process: its lines are dropped instead, and no signal is left pending or
// blocked. A reader that comes back gets the lines after.
TEST_F(TraceTest, FifoWhoseReaderLeftCostsLinesAndNotTheProcess) {
    Fifo fifo(Path() + ".fifo");
    ASSERT_TRUE(fifo.Made());
    ASSERT_TRUE(fifo.OpenReader());
    ScriptedUnit rig(30, 0);
    ASSERT_EQ(rig.Open(), SLU_OK);
    ASSERT_EQ(SLUSetTrace(fifo.Path().c_str()), SLU_OK);
    fifo.CloseReader();
    SignalState before = SignalsNow();
    EXPECT_EQ(Poke(rig.unit, 1, 4, 0x21), SLU_OK);
    EXPECT_EQ(Poke(rig.unit, 1, 4, 0x22), SLU_OK);
    TraceFlush();
    EXPECT_EQ(DroppedLines(), 2u) << TraceDescription();
    EXPECT_TRUE(SignalsNow() == before) << "the mask as it was, and no SIGPIPE left pending";
    ASSERT_TRUE(fifo.OpenReader());
    EXPECT_EQ(Poke(rig.unit, 1, 4, 0x23), SLU_OK);
    TraceFlush();
    EXPECT_THAT(Bodies(fifo.Drain()), ElementsAre(StartsWith("write   QUSB-0 unit 0 slot 1 reg 4 value 0x23")));
}
#endif

// ---- The file ----

#if !defined(_WIN32)
// A poke line of trace_child's PokeNumber(unit, i), taken apart: the module,
// and i modulo 4096; false for any other line, and for a poke line that is
// not whole (each of its parts is checked against the others).
bool ParsePoke(const std::string& line, int* module, int* number) {
    double ms = 0;
    int unit = -1;
    int reg = -1;
    unsigned value = 0;
    if (line.rfind("slu [", 0) != 0 || line.find("] ") != 20 ||
        std::sscanf(line.c_str(), "slu [%lf ms] write   QUSB-%d unit %d slot 1 reg %d value 0x%X", &ms, module, &unit,
                    &reg, &value) != 5 ||
        reg < 0 || reg > 255 || value > 255 || unit < 0 || unit > 7) {
        return false;
    }
    char body[128];
    std::snprintf(body, sizeof body,
                  "write   QUSB-%d unit %d slot 1 reg %d value 0x%02X (%u)  [0A %02X %02X %02X FF FF FF FF]", *module,
                  unit, reg, value, value, static_cast<unsigned>(unit << 5 | 1), static_cast<unsigned>(reg), value);
    if (line.compare(20 + 2, std::string::npos, body) != 0) return false;
    *number = (reg - 4) * 256 + static_cast<int>(value);
    return true;
}

// Whether a line is whole: one stamp, at its place, and a known verb after
// it; a poke line whole to its last byte.
bool WholeLine(const std::string& line) {
    static const std::regex whole(R"(slu \[ *\d+\.\d{3} ms\] (find|open|close|setting|write|read|lasterror|wait) .*)");
    if (!std::regex_match(line, whole) || line.find("slu [", 1) != std::string::npos) return false;
    int module = -1;
    int number = -1;
    bool pokeLike = line.find("] write   ") != std::string::npos && line.find(" slot 1 reg ") != std::string::npos;
    return !pokeLike || ParsePoke(line, &module, &number);
}

// Whether piece can be the start of a line: the line that was being made
// when the process died.
bool StartOfALine(const std::string& piece) {
    const std::string stamp = "slu [";
    return piece.size() < 200 && stamp.compare(0, std::min(piece.size(), stamp.size()), piece, 0,
                                               std::min(piece.size(), stamp.size())) == 0;
}

// The lines of one or more processes that poked with PokeNumber, each on a
// module of its own (0 or 1).
struct PokeLines {
    std::vector<int> numbers[2];  // per module, in the order of the file
    std::vector<std::string> broken;
    int lines = 0;
};

PokeLines TakeApart(const std::string& text) {
    PokeLines pokes;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        ++pokes.lines;
        int module = -1;
        int number = -1;
        if (!WholeLine(line)) {
            if (pokes.broken.size() < 5) pokes.broken.push_back(line);
        } else if (ParsePoke(line, &module, &number) && (module == 0 || module == 1)) {
            pokes.numbers[module].push_back(number);
        }
    }
    return pokes;
}

// How many pokes from the first on stand, each once and in order, at the end
// of numbers: the writes to slot 1 before them (the bring-up's) are at most a
// few. -1 when they do not.
long PokesFromTheFirst(const std::vector<int>& numbers) {
    for (size_t start = 0; start <= std::min<size_t>(numbers.size(), 16); ++start) {
        bool inOrder = true;
        for (size_t i = start; i < numbers.size() && inOrder; ++i) {
            inOrder = numbers[i] == static_cast<int>((i - start) % 4096);
        }
        if (inOrder) return static_cast<long>(numbers.size() - start);
    }
    return -1;
}
#endif

// The file as it is, NUL bytes included.
std::string Bytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Whether the NUL bytes of text, if any, are all at its end.
bool NulsOnlyAtTheEnd(const std::string& text) {
    std::string::size_type last = text.find_last_not_of('\0');
    return last == std::string::npos || text.find('\0') > last;
}

// More lines than the first blocks of the file hold, at the pace of the fakes:
// each one in the file once, in order, from block to block without a gap.
TEST_F(TraceTest, LinesReachTheFileOnceEachAndInOrderAcrossItsBlocks) {
    ScriptedUnit rig(30, 0);
    ASSERT_EQ(rig.Open(), SLU_OK);
    ASSERT_EQ(SLUSetTrace(Path().c_str()), SLU_OK);
    constexpr int kPokes = 3000;  // some 300 KB: the blocks of 64, 128 and 256 KiB
    for (int i = 0; i < kPokes; ++i) ASSERT_EQ(Poke(rig.unit, 1, 4 + i / 256, i % 256), SLU_OK);
    ASSERT_EQ(CloseSLU(rig.unit), SLU_OK);
    rig.unit = nullptr;
    std::string bytes = Bytes(Path());
    EXPECT_TRUE(NulsOnlyAtTheEnd(bytes)) << "one process's blocks follow one another";
    std::vector<std::string> lines = LinesInFile();
    ASSERT_EQ(lines.size(), static_cast<size_t>(kPokes) + 1) << "the pokes and the close";
    for (int i = 0; i < kPokes; ++i) ASSERT_THAT(lines[static_cast<size_t>(i)], StartsWith(PokeLine(i))) << i;
    EXPECT_EQ(lines.back(), "close   QUSB-0 unit 0");
}

// A program that reads the file while it traces finds each call's lines
// there when the call returns, those of a call that waits too: the lines are
// in the file as they are made.
TEST_F(TraceTest, FileHasEachCallsLinesWhenItReturns) {
    RecordingQuickUsb usb;  // and the real clock: the settle wait is slept
    usb.SetRegister(0, 0, 0, 30);
    usb.SetRegister(0, 1, 0, 1);
    SLUUnit* unit = nullptr;
    int address = -1;
    ASSERT_EQ(InitSLU(&unit, 0, &address), SLU_OK);
    ASSERT_EQ(SLUSetTrace(Path().c_str()), SLU_OK);
    EXPECT_EQ(Poke(unit, 1, 4, 0x21), SLU_OK);
    EXPECT_THAT(LinesInFile(), ElementsAre(StartsWith("write   QUSB-0 unit 0 slot 1 reg 4 value 0x21"))) << Raw();
    EXPECT_EQ(Poke(unit, 1, 4, 0x22), SLU_OK);
    EXPECT_THAT(LinesInFile(), ElementsAre(StartsWith("write   QUSB-0 unit 0 slot 1 reg 4 value 0x21"),
                                           StartsWith("write   QUSB-0 unit 0 slot 1 reg 4 value 0x22")))
        << Raw();
    // The switch and its 17-ms wait.
    EXPECT_EQ(SetLoadCardSwitch(unit, 1, 3, 1), SLU_OK);
    std::vector<std::string> lines = LinesInFile();
    ASSERT_EQ(lines.size(), 4u) << Raw();
    EXPECT_THAT(lines[2], StartsWith("write   QUSB-0 unit 0 slot 1 reg 4 value 0x04"));
    EXPECT_EQ(lines[3], "wait    QUSB-0 unit 0 slot 1 17.000 ms (170000 ticks)");
    EXPECT_EQ(CloseSLU(unit), SLU_OK);
}

// While the trace is on, the file holds its lines and then the NUL bytes of
// the block not written yet; switched off, or to another target, it is cut to
// its lines, after what it held before.
TEST_F(TraceTest, FileIsCutToItsLinesWhenTheTraceCloses) {
    std::ofstream(Path(), std::ios::binary) << "a line of the program's own\n";
    ScriptedUnit rig(30, 0);
    ASSERT_EQ(rig.Open(), SLU_OK);
    struct Case {
        const char* then;
        const char* next;
    } cases[] = {{"off", nullptr}, {"stderr", "stderr"}, {"another file", "second"}};
    const std::string second = Path() + ".second";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.then);
        std::string before = Bytes(Path());
        ASSERT_EQ(SLUSetTrace(Path().c_str()), SLU_OK);
        for (int i = 0; i < 20; ++i) ASSERT_EQ(Poke(rig.unit, 1, 4, i), SLU_OK);
        std::string open = Bytes(Path());
        ASSERT_GT(open.size(), before.size());
        EXPECT_EQ(open.substr(0, before.size()), before);
        EXPECT_EQ(open.back(), '\0') << "the rest of the block";
        EXPECT_TRUE(NulsOnlyAtTheEnd(open));
        const char* next = c.next == nullptr ? nullptr : std::strcmp(c.next, "second") == 0 ? second.c_str() : c.next;
        ASSERT_EQ(SLUSetTrace(next), SLU_OK);
        std::string closed = Bytes(Path());
        EXPECT_EQ(closed.find('\0'), std::string::npos) << "cut to its lines";
        ASSERT_FALSE(closed.empty());
        EXPECT_EQ(closed.back(), '\n');
        EXPECT_EQ(closed.substr(0, before.size()), before) << "appended to what was there";
        std::vector<std::string> lines = Bodies(closed.substr(before.size()));
        ASSERT_EQ(lines.size(), 20u) << closed;
        for (int i = 0; i < 20; ++i) EXPECT_THAT(lines[static_cast<size_t>(i)], StartsWith(PokeLine(i)));
        ASSERT_EQ(SLUSetTrace(nullptr), SLU_OK);
    }
    std::remove(second.c_str());
}

#if defined(__linux__)
// Sets or clears the file's append-only flag (chattr +a); false where the
// file system or the process's rights do not allow it.
bool AppendOnly(const std::string& path, bool on) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
    done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return done;
}

// A file that the system does not let the trace map (one that may only be
// appended to) has its lines appended at the end of each call instead: each
// call's lines are in it when the call returns, no NUL byte ever, none
// dropped.
TEST_F(TraceTest, FileThatCannotBeMappedHasEachCallsLinesAppendedWhenItReturns) {
    std::ofstream(Path()) << "";
    if (!AppendOnly(Path(), true)) GTEST_SKIP() << "this file system or process cannot make a file append-only";
    struct Cleared {
        std::string path;
        ~Cleared() { AppendOnly(path, false); }
    } cleared{Path()};
    ScriptedUnit rig(30, 0);
    ASSERT_EQ(rig.Open(), SLU_OK);
    ASSERT_EQ(SLUSetTrace(Path().c_str()), SLU_OK);
    EXPECT_EQ(TraceDescription(), "file " + Path());
    int value = -1;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(Poke(rig.unit, 1, 4, i), SLU_OK);
        ASSERT_EQ(Peek(rig.unit, 1, 0, &value), SLU_OK);
        std::string bytes = Bytes(Path());
        EXPECT_EQ(bytes.find('\0'), std::string::npos);
        std::vector<std::string> lines = Bodies(bytes);
        ASSERT_EQ(lines.size(), static_cast<size_t>(3 * (i + 1))) << bytes;
        EXPECT_THAT(lines[static_cast<size_t>(3 * i)], StartsWith(PokeLine(i)));
        EXPECT_THAT(lines[static_cast<size_t>(3 * i + 2)], StartsWith("read    QUSB-0 unit 0 slot 1 reg 0 value"));
    }
    ASSERT_EQ(SLUSetTrace(nullptr), SLU_OK);
    EXPECT_EQ(Bodies(Bytes(Path())).size(), 9u);
}
#endif

// ---- In a process of its own ----

// The child's pokes: 300 values over registers 4 and 5.
void ExpectEveryPoke(const std::vector<std::string>& lines, const std::string& raw) {
    std::vector<std::string> pokes;
    for (const std::string& line : lines) {
        if (line.rfind("write   QUSB-0 unit 0 slot 1 reg ", 0) == 0) pokes.push_back(line);
    }
    ASSERT_GE(pokes.size(), 300u) << raw;
    // The bring-up writes register 4 too: the pokes are the last 300.
    std::vector<std::string> last(pokes.end() - 300, pokes.end());
    for (int i = 0; i < 300; ++i) {
        ASSERT_THAT(last[static_cast<size_t>(i)], StartsWith(PokeLine(i))) << "poke " << i << "\n" << raw;
    }
    EXPECT_THAT(lines.back(), StartsWith(PokeLine(299))) << "the last line";
}

// However the process ends, with its unit still open and the trace on, every
// line is in the file. The ends that run the program's static objects (exit,
// a return from main) cut the file to its lines; the others leave the NUL
// bytes of the block after them, which a reader strips.
TEST_F(TraceTest, EveryLineReachesTheFileHoweverTheProcessEnds) {
    struct Case {
        const char* how;
        bool ok;
        bool cut;
    } cases[] = {{"return", true, true}, {"exit", true, true}, {"_exit", true, false}, {"abort", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        std::remove(Path().c_str());
        portable::Run r = Child(std::string("end ") + c.how + " " + Path());
        if (c.ok) {
            EXPECT_EQ(r.status, 0) << r.err;
        } else {
            EXPECT_NE(r.status, 0) << "the child aborted";
        }
        std::string bytes = Bytes(Path());
        EXPECT_TRUE(NulsOnlyAtTheEnd(bytes));
#if !defined(_WIN32)
        // Windows runs a library's static objects at every end of the process
        // but TerminateProcess.
        EXPECT_EQ(bytes.find('\0') == std::string::npos, c.cut) << "cut to its lines";
#endif
        std::vector<std::string> lines = LinesInFile();
        ASSERT_FALSE(lines.empty()) << r.err;
        EXPECT_EQ(lines.front(), "open    QUSB-0 unit ?");
        ExpectEveryPoke(lines, Raw());
    }
}

TEST_F(TraceTest, StdoutTraceStandsInOrderWithTheProgramsOwnOutput) {
    portable::Run r = Child("stdout");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(Bodies(r.out),
                ElementsAre("before", StartsWith("write   QUSB-0 unit 0 slot 1 reg 4 value 0x21"), "between",
                            StartsWith("write   QUSB-0 unit 0 slot 1 reg 4 value 0x22"), "after",
                            "close   QUSB-0 unit 0"))
        << r.out;
    EXPECT_THAT(r.err, IsEmpty());
}

#if !defined(_WIN32)
// The dispositions of all signals, to compare.
std::vector<std::string> Dispositions() {
    std::vector<std::string> all;
    for (int number = 1; number < NSIG; ++number) {
        struct sigaction now {};
        sigaction(number, nullptr, &now);
        char text[96];
        std::snprintf(text, sizeof text, "%d: %p flags %#x", number,
                      (now.sa_flags & SA_SIGINFO) != 0 ? reinterpret_cast<void*>(now.sa_sigaction)
                                                       : reinterpret_cast<void*>(now.sa_handler),
                      static_cast<unsigned>(now.sa_flags));
        all.push_back(text);
    }
    return all;
}

// The trace leaves the signals to the program: whatever the target, no
// signal's disposition changes while the trace is on or after it, in this
// process and in one on the shared library.
TEST_F(TraceTest, TracingLeavesEverySignalAsTheProgramSetIt) {
    Fifo fifo(Path() + ".fifo");
    ASSERT_TRUE(fifo.Made());
    ASSERT_TRUE(fifo.OpenReader());
    ScriptedUnit rig(30, 0);
    ASSERT_EQ(rig.Open(), SLU_OK);
    const std::vector<std::string> before = Dispositions();
    for (const std::string& target : {Path(), std::string("stderr"), fifo.Path()}) {
        SCOPED_TRACE(target);
        ::testing::internal::CaptureStderr();
        ASSERT_EQ(SLUSetTrace(target.c_str()), SLU_OK);
        for (int i = 0; i < 300; ++i) ASSERT_EQ(Poke(rig.unit, 1, 4, i % 256), SLU_OK);
        EXPECT_EQ(Dispositions(), before) << "while it traces";
        ASSERT_EQ(SLUSetTrace(nullptr), SLU_OK);
        ::testing::internal::GetCapturedStderr();
        fifo.Drain();
        EXPECT_EQ(Dispositions(), before) << "after";
    }
    portable::Run r = Child("handlers " + Path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "traced handlers: as they were\noff handlers: as they were\n");
}

// The program's own SIGTERM handler stays installed while it traces, and is
// the one the signal calls; the trace goes on after it.
TEST_F(TraceTest, ProgramsOwnSigtermHandlerStaysAndIsCalled) {
    portable::Run r = Child("own-handler " + Path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "own handler kept\nown handler called 1 times\n");
    std::vector<std::string> lines = LinesInFile();
    ASSERT_GE(lines.size(), 302u) << Raw();
    EXPECT_EQ(lines[lines.size() - 2], "write   QUSB-0 unit 0 slot 1 reg 4 value 0x5A (90)  [0A 01 04 5A FF FF FF FF]");
    EXPECT_EQ(lines.back(), "close   QUSB-0 unit 0");
    EXPECT_EQ(Bytes(Path()).find('\0'), std::string::npos) << "cut when main returned";
}

// Killed while two threads trace, now while a line is made, now while a block
// of the file is taken, by a signal the library has no handler for (SIGKILL,
// and SIGTERM at its default): every line made before the signal is in the
// file, once, whole and in order, each thread's from its first poke. Only
// the line being made at that very moment can be cut short; after the lines
// come the NUL bytes of the block, none between them.
TEST_F(TraceTest, KilledProcessKeepsEveryLineMadeBeforeTheSignal) {
    struct Case {
        int signal;
        long pokes;
    } cases[] = {{SIGKILL, 5000}, {SIGKILL, 8917}, {SIGKILL, 20000}, {SIGTERM, 5000}, {SIGTERM, 12834}};
    for (const Case& c : cases) {
        SCOPED_TRACE("signal " + std::to_string(c.signal) + " after " + std::to_string(c.pokes) + " pokes");
        std::remove(Path().c_str());
        portable::Run r =
            Child("kill " + std::to_string(c.signal) + " " + Path() + " " + std::to_string(c.pokes));
        // The shell's status of a program that the signal ended, or none
        // when the shell ran it in its own place.
        EXPECT_TRUE(r.status == 128 + c.signal || r.status == -1) << "ended by the signal: " << r.status << r.err;
        long made[2] = {-1, -1};
        std::string::size_type at = r.out.find("made ");
        ASSERT_NE(at, std::string::npos) << r.out << r.err;
        ASSERT_EQ(std::sscanf(r.out.c_str() + at, "made %ld %ld", &made[0], &made[1]), 2) << r.out;
        EXPECT_EQ(r.out.substr(0, at), "handlers: as they were\n");

        std::string bytes = Bytes(Path());
        EXPECT_TRUE(NulsOnlyAtTheEnd(bytes)) << "no NUL between lines";
        std::string text = Raw();
        ASSERT_FALSE(text.empty());
        // A line cut short can only be the one made as the signal came.
        std::string::size_type end = text.rfind('\n');
        std::string last = end == std::string::npos ? text : text.substr(end + 1);
        EXPECT_TRUE(StartOfALine(last)) << "what follows the last whole line: " << last;
        PokeLines pokes = TakeApart(text.substr(0, end == std::string::npos ? 0 : end + 1));
        EXPECT_THAT(pokes.broken, IsEmpty()) << "lines not whole";
        for (int module = 0; module < 2; ++module) {
            long inOrder = PokesFromTheFirst(pokes.numbers[module]);
            EXPECT_GE(inOrder, made[module]) << "module " << module << ": each poke made before the signal, once and "
                                             << "in order (" << pokes.numbers[module].size() << " pokes in the file)";
            EXPECT_GT(made[module], 0) << "both threads traced";
        }
    }
}

// Two processes trace into one file, in turns (each takes blocks while the
// other's block is still open) and then both at once: every line of each is
// there, whole, once and in order, and the NUL bytes between their blocks are
// the only thing a reader strips; the last one to close cuts the file to its
// lines. Whether each process sets the trace itself or a child of fork has
// its parent's, and when the child of a tracing parent leaves through exit
// without a line (its end must not cut the parent's block).
TEST_F(TraceTest, TwoProcessesAppendingToOneFileKeepEveryLineOfEach) {
    struct Case {
        const char* how;
        long parentPokes;
        long childPokes;
        int openLines;  // "open QUSB-0" and "open QUSB-1" lines
    } cases[] = {{"separate", 9000, 9000, 0}, {"inherited", 9000, 9000, 1}, {"quiet", 6000, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        std::remove(Path().c_str());
        portable::Run r = Child(std::string("share ") + c.how + " " + Path());
        ASSERT_EQ(r.status, 0) << r.err;
        std::string bytes = Bytes(Path());
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(bytes.back(), '\n') << "cut to its lines by the last to close";
        std::string text = Raw();
        PokeLines pokes = TakeApart(text);
        EXPECT_THAT(pokes.broken, IsEmpty()) << "lines not whole";
        EXPECT_EQ(PokesFromTheFirst(pokes.numbers[0]), c.parentPokes) << "the parent's, each once and in order";
        EXPECT_EQ(PokesFromTheFirst(pokes.numbers[1]), c.childPokes) << "the child's, each once and in order";
        std::vector<std::string> lines = Bodies(text);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "open    QUSB-0 unit ?"), c.openLines);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "open    QUSB-1 unit ?"), c.openLines);
        if (c.childPokes > 0) {
            // Their lines alternate in the file, block by block.
            int runs = 0;
            int lastModule = -1;
            for (const std::string& line : lines) {
                int module = line.rfind("write   QUSB-0 unit 0 slot 1", 0) == 0   ? 0
                             : line.rfind("write   QUSB-1 unit 1 slot 1", 0) == 0 ? 1
                                                                                  : -1;
                if (module >= 0 && module != lastModule) ++runs;
                if (module >= 0) lastModule = module;
            }
            EXPECT_GE(runs, 3) << "the blocks of the two alternate";
        }
    }
}
#endif

// The only line the library writes without being asked to trace.
TEST_F(TraceTest, SluTraceThatCannotBeOpenedIsSaidInOneLineOnStderr) {
    std::string target = ::testing::TempDir() + "slu-no-such-folder-" + std::to_string(portable::ProcessId()) +
                         "/trace.log";
    portable::Run r = Child("environment " + target);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, StartsWith("libslu: SLU_TRACE=\"" + target + "\" cannot be opened for append: "));
    EXPECT_THAT(r.err, ::testing::EndsWith("; tracing is off\n"));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_THAT(r.out, HasSubstr("trace: off (SLU_TRACE=\"" + target + "\" cannot be opened")) << r.out;
    EXPECT_THAT(portable::ReadFile(target), IsEmpty());
}

}  // namespace
}  // namespace slu::test
