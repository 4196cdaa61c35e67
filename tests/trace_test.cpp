// The frame trace: one decoded line per driver call and settle wait, and
// nothing at all while it is off.
#include "usb/trace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cards/slot_interface.h"
#include "fakes/scripted_unit.h"
#include "process_backend.h"
#include "slu/slu.h"
#include "usb/backend.h"

namespace slu::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class TraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_path = ::testing::TempDir() + "slu_trace_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                 ".log";
        std::remove(m_path.c_str());
    }
    void TearDown() override {
        ProcessBackend::Reset();
        std::remove(m_path.c_str());
    }

    const std::string& Path() const { return m_path; }

    // The lines written so far, each without its time stamp.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::ifstream file(m_path);
        std::string line;
        while (std::getline(file, line)) {
            std::string::size_type end = line.find("] ");
            lines.push_back(end == std::string::npos ? line : line.substr(end + 2));
        }
        return lines;
    }
    std::string Raw() const {
        std::ifstream file(m_path);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    ProcessBackend process;

private:
    std::string m_path;
};

TEST_F(TraceTest, OffByDefaultAndNothingIsWritten) {
    EXPECT_FALSE(TraceOn());
    ::testing::internal::CaptureStderr();
    {
        ScriptedUnit rig(30, 0);
        rig.Card(3, 1);
        ASSERT_EQ(rig.Open(), SLU_OK);
        Poke(rig.unit, 3, 4, 0x10);
    }
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), IsEmpty());
    EXPECT_FALSE(TraceOn());
    EXPECT_EQ(TraceDescription(), "off");
}

TEST_F(TraceTest, EveryDriverCallIsOneDecodedLine) {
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
                ElementsAre("find    QUSB-0 QUSB-1", "open    QUSB-0", "setting 1 = 0x0000", "setting 3 = 0x00A2"));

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
    EXPECT_THAT(Lines(),
                ElementsAre("write   unit 2 slot 3 reg 5 value 0x01 (1)  [0A 43 05 01 FF FF FF FF]  FAILED",
                            "lasterror 7", "write   unit 2 slot 3 reg 4 value 0x10 (16)  [0A 43 04 10 FF FF FF FF]",
                            "read    unit 2 slot 3 reg 0 request  [0B 43 00 FF FF FF FF FF]",
                            "read    unit 2 slot 3 reg 0 value 0x01 (1)  [0B 43 00 01 00 00 00 00]", "close"))
        << Raw();
}

TEST_F(TraceTest, ShortRepliesAndOddFramesAreShownAsTheyCame) {
    ScriptedUnit rig(30, 0);
    ASSERT_EQ(rig.Open(), SLU_OK);
    ASSERT_EQ(SLUSetTrace(Path().c_str()), SLU_OK);
    rig.usb.QueueReply({0x0B, 0x01});
    int value = -1;
    Peek(rig.unit, 1, 0, &value);
    // The session sends whole frames only; the line of anything else.
    unsigned char odd[8] = {0x0C, 0x01, 0x02};
    TraceWrite(odd, 3, 1);
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 3u) << Raw();
    EXPECT_EQ(lines[1], "read    unit 0 slot 1 reg 0 short reply (2 bytes)  [0B 01]");
    EXPECT_EQ(lines[2], "write   3-byte data  [0C 01 02]");
}

TEST_F(TraceTest, SettleWaitsAreLoggedInMilliseconds) {
    Events events;
    FakeClock clock(events);
    ASSERT_EQ(SLUSetTrace(Path().c_str()), SLU_OK);
    CDummyCard card;
    card.m_slot = 3;
    EXPECT_EQ(card.Delay(170000), SLU_OK);
    card.m_slot = 12;
    EXPECT_EQ(card.Delay(10000), SLU_OK);
    EXPECT_THAT(Lines(),
                ElementsAre("wait    slot 3 17.000 ms (170000 ticks)", "wait    slot 12 1.000 ms (10000 ticks)"));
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
    EXPECT_THAT(Lines(), ElementsAre("write   unit 0 slot 1 reg 4 value 0x22 (34)  [0A 01 04 22 FF FF FF FF]"));
    EXPECT_EQ(Only(rig.usb.log, {"write"}).size(), 3u) << "the calls themselves went through" << Dump(rig.usb.log);
}

TEST_F(TraceTest, TimeCountsFromTheFirstLineOfTheTarget) {
    ScriptedUnit rig(30, 0);
    ASSERT_EQ(rig.Open(), SLU_OK);
    ASSERT_EQ(SLUSetTrace(Path().c_str()), SLU_OK);
    for (int i = 0; i < 3; ++i) Poke(rig.unit, 1, 4, i);
    std::ifstream file(Path());
    std::string line;
    double last = -1;
    int lines = 0;
    while (std::getline(file, line)) {
        double ms = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "slu [%lf ms]", &ms), 1) << line;
        if (lines == 0) {
            EXPECT_EQ(ms, 0.0) << line;
        }
        EXPECT_GE(ms, last) << line;
        last = ms;
        ++lines;
    }
    EXPECT_EQ(lines, 3);
}

TEST_F(TraceTest, StderrIsATarget) {
    ScriptedUnit rig(30, 0);
    ASSERT_EQ(rig.Open(), SLU_OK);
    ASSERT_EQ(SLUSetTrace("stderr"), SLU_OK);
    EXPECT_EQ(TraceDescription(), "stderr");
    ::testing::internal::CaptureStderr();
    Poke(rig.unit, 1, 4, 0x22);
    std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(out, HasSubstr("] write   unit 0 slot 1 reg 4 value 0x22 (34)"));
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
    QuickUsbForNewUnits();
    EXPECT_FALSE(TraceOn());
    EXPECT_EQ(TraceDescription(), "off (SLU_TRACE=\"/nonexistent-dir/trace.log\" cannot be opened for append)");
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

}  // namespace
}  // namespace slu::test
