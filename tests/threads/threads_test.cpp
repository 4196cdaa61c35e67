// Units driven from several threads at once, on the simulated chassis with
// waits that return at once so that the threads meet often. Two handles on two
// modules run side by side; two threads on one handle take turns, each call
// whole, so neither sees a reply meant for the other. Built once more under
// ThreadSanitizer, where any report fails the run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fakes/instant_clock.h"
#include "fuzz/hardware_map.h"
#include "portable.h"
#include "slu/slu.h"
#include "slu/slu_sim.h"
#include "usb/backends/simulator/sim_models.h"

namespace slu::test {
namespace {

using ::testing::IsEmpty;

// Two units, each with two load cards and two pin cards; the second at unit
// address 3.
constexpr const char* kChassis =
    "sim:R1900A,1=R2401A,2=R2402A,3=R4620A,4=R4610A;R1900B@3,1=R2401A,2=R2402A,3=R4620A,4=R4610A";
constexpr int kCardIds[] = {0, 1, 2, 10, 67};  // by slot
constexpr int kMaxFailures = 10;

// What one thread drives: a load card and a pin card of a unit, and whether
// the unit's digital output is its own.
struct Share {
    int module;
    int loadSlot;
    int pinSlot;
    bool outputs;
};

class Driver {
public:
    Driver(SLUUnit* unit, const Share& share, unsigned seed) : m_unit(unit), m_share(share), m_random(seed) {}

    // A long mixed sequence of sets, read-backs and register reads; each
    // read-back must give what this thread set last.
    void Run(int steps) {
        for (int i = 0; i < steps && m_failures.size() < kMaxFailures; ++i) Step();
    }

    // The hardware holds what this thread set last.
    void CheckHardware() {
        for (const Held& held : Items()) {
            int value = -1;
            Expect(SLUSimGetRegister(m_share.module, held.slot, held.item.reg, &value), "SLUSimGetRegister");
            int bit = (value & held.item.mask) != 0 ? 1 : 0;
            if (bit != held.state) {
                Fail("slot " + std::to_string(held.slot) + " item " + std::to_string(held.item.arg) + " holds " +
                     std::to_string(bit) + ", set " + std::to_string(held.state));
            }
        }
    }

    const std::vector<std::string>& Failures() const { return m_failures; }

private:
    struct Held {
        int slot;
        fuzz::Item item;
        int state;
    };

    int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(m_random); }

    void Fail(const std::string& what) {
        if (m_failures.size() < kMaxFailures) {
            m_failures.push_back("module " + std::to_string(m_share.module) + " slots " +
                                 std::to_string(m_share.loadSlot) + "/" + std::to_string(m_share.pinSlot) + ": " +
                                 what);
        }
    }
    void Expect(int rc, const char* call) {
        if (rc != SLU_OK) Fail(std::string(call) + " returned " + std::to_string(rc));
    }
    void ExpectValue(int got, int want, const char* what) {
        if (got != want) Fail(std::string(what) + " gave " + std::to_string(got) + ", expected " + std::to_string(want));
    }

    // The switches and aux relays this thread drives, with the state it set.
    std::vector<Held> Items() const {
        std::vector<Held> items;
        for (int slot : {m_share.loadSlot, m_share.pinSlot}) {
            for (const fuzz::Item& item : fuzz::ItemsOf(*sim::FindCardModel(kCardIds[slot]))) {
                if (item.family != fuzz::Family::kSwitch && item.family != fuzz::Family::kAux) continue;
                const std::vector<int>& states = slot == m_share.loadSlot ? m_switches : m_aux;
                int index = item.arg - 1;
                items.push_back({slot, item, index < static_cast<int>(states.size()) ? states[index] : 0});
            }
        }
        return items;
    }

    int Channels() const { return m_share.loadSlot == 1 ? 8 : 16; }
    int Pins() const { return m_share.pinSlot == 3 ? 32 : 40; }

    void Step() {
        m_switches.resize(static_cast<size_t>(Channels()));
        m_aux.resize(static_cast<size_t>(Pins()));
        int value = -1;
        switch (Pick(0, 9)) {
            case 0: {
                int channel = Pick(1, Channels());
                int state = Pick(0, 1);
                Expect(SetLoadCardSwitch(m_unit, m_share.loadSlot, channel, state), "SetLoadCardSwitch");
                m_switches[static_cast<size_t>(channel - 1)] = state;
                break;
            }
            case 1: {
                int channel = Pick(1, Channels());
                Expect(GetLoadCardSwitch(m_unit, m_share.loadSlot, channel, &value), "GetLoadCardSwitch");
                ExpectValue(value, m_switches[static_cast<size_t>(channel - 1)], "GetLoadCardSwitch");
                break;
            }
            case 2: {
                int relay = Pick(1, Pins());
                int state = Pick(0, 1);
                Expect(SetPinCardAuxRelay(m_unit, static_cast<unsigned>(m_share.pinSlot), static_cast<unsigned>(relay),
                                          state),
                       "SetPinCardAuxRelay");
                m_aux[static_cast<size_t>(relay - 1)] = state;
                break;
            }
            case 3: {
                int relay = Pick(1, Pins());
                Expect(GetPinCardAuxRelay(m_unit, static_cast<unsigned>(m_share.pinSlot), static_cast<unsigned>(relay),
                                          &value),
                       "GetPinCardAuxRelay");
                ExpectValue(value, m_aux[static_cast<size_t>(relay - 1)], "GetPinCardAuxRelay");
                break;
            }
            case 4: {
                // A register read through a frame: a reply meant for the other
                // thread would show as the other card's ID.
                int slot = Pick(0, 1) == 0 ? m_share.loadSlot : m_share.pinSlot;
                Expect(Peek(m_unit, slot, 0, &value), "Peek");
                ExpectValue(value, kCardIds[slot], "Peek of the card ID");
                break;
            }
            case 5:
                Expect(GetSLUStatus(m_unit, &value), "GetSLUStatus");
                ExpectValue(value, 1, "GetSLUStatus");
                break;
            case 6:
                Expect(GetCardConfiguration(m_unit, m_share.loadSlot, &value), "GetCardConfiguration");
                ExpectValue(value, 0x01, "GetCardConfiguration");
                break;
            case 7: {
                // Read back from the card's own register.
                SLU_BOOL set[3] = {static_cast<SLU_BOOL>(Pick(0, 1)), static_cast<SLU_BOOL>(Pick(0, 1)),
                                   static_cast<SLU_BOOL>(Pick(0, 1))};
                SLU_BOOL got[3] = {9, 9, 9};
                unsigned slot = static_cast<unsigned>(m_share.pinSlot);
                Expect(SetPinCardDac1Dac2GndRelay(m_unit, slot, set[0], set[1], set[2]), "SetPinCardDac1Dac2GndRelay");
                Expect(GetPinCardDac1Dac2GndRelay(m_unit, slot, &got[0], &got[1], &got[2]), "GetPinCardDac1Dac2GndRelay");
                for (int i = 0; i < 3; ++i) ExpectValue(got[i], set[i], "GetPinCardDac1Dac2GndRelay");
                break;
            }
            case 8:
                if (m_share.outputs) {
                    int output = Pick(0, 255);
                    Expect(SetDigitalOutput(m_unit, output), "SetDigitalOutput");
                    Expect(GetDigitalOutput(m_unit, &value), "GetDigitalOutput");
                    ExpectValue(value, output, "GetDigitalOutput");
                } else {
                    Expect(GetDigitalInput(m_unit, &value), "GetDigitalInput");
                    ExpectValue(value, 0, "GetDigitalInput");
                }
                break;
            default: {
                int id = -1;
                char description[51];
                if (!GetSlotCardInfo(m_unit, m_share.pinSlot, &id, description)) Fail("GetSlotCardInfo was false");
                ExpectValue(id, kCardIds[m_share.pinSlot], "GetSlotCardInfo");
                break;
            }
        }
    }

    SLUUnit* m_unit;
    Share m_share;
    std::minstd_rand m_random;
    std::vector<int> m_switches;
    std::vector<int> m_aux;
    std::vector<std::string> m_failures;
};

class ThreadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallClock(&InstantClock());
        ASSERT_EQ(SLUSetBackend(kChassis), SLU_OK);
    }
    void TearDown() override {
        EXPECT_EQ(SLUSetBackend("sim"), SLU_OK);
        InstallClock(nullptr);
    }
};

// Each thread opens its own module, drives it, checks the hardware and
// closes it, round after round: neither waits for nor disturbs the other.
void SideBySide(int rounds, int steps) {
    std::vector<std::string> failures[2];
    auto work = [&](int module) {
        for (int round = 0; round < rounds; ++round) {
            SLUUnit* unit = nullptr;
            int address = -1;
            int rc = InitSLU(&unit, module, &address);
            if (rc != SLU_OK || address != module * 3) {
                failures[module].push_back("InitSLU(" + std::to_string(module) + ") returned " + std::to_string(rc) +
                                           ", address " + std::to_string(address));
            } else {
                Driver load(unit, {module, 1 + module, 3 + module, true}, 17u * (round + 1) + module);
                load.Run(steps);
                load.CheckHardware();
                failures[module].insert(failures[module].end(), load.Failures().begin(), load.Failures().end());
            }
            if (unit != nullptr) CloseSLU(unit);
        }
    };
    std::thread first(work, 0);
    std::thread second(work, 1);
    first.join();
    second.join();
    EXPECT_THAT(failures[0], IsEmpty());
    EXPECT_THAT(failures[1], IsEmpty());
}

TEST_F(ThreadsTest, TwoHandlesOnTwoModulesRunSideBySide) { SideBySide(4, 20000); }

// Traced, the lines of both threads meet in one file: each line whole, the
// waits and closes of each naming the unit of its own thread, no close lost.
TEST_F(ThreadsTest, TracedLinesOfTwoThreadsStayWholeAndNameTheirOwnUnit) {
    constexpr int kRounds = 2;
    std::string path = ::testing::TempDir() + "slu_threads_trace_" + std::to_string(portable::ProcessId()) + ".log";
    std::remove(path.c_str());
    ASSERT_EQ(SLUSetTrace(path.c_str()), SLU_OK);
    SideBySide(kRounds, 2000);
    ASSERT_EQ(SLUSetTrace(nullptr), SLU_OK);
    std::istringstream text(portable::ReadFile(path));
    std::remove(path.c_str());
    std::string line;
    int lines = 0;
    int closes[2] = {0, 0};
    std::vector<std::string> wrong;
    while (std::getline(text, line)) {
        ++lines;
        std::string::size_type end = line.find(" ms] ");
        std::istringstream words(end == std::string::npos ? std::string() : line.substr(end + 5));
        std::string verb, module, unit, address;
        words >> verb >> module >> unit >> address;
        bool whole = line.rfind("slu [", 0) == 0 && (module == "QUSB-0" || module == "QUSB-1") && unit == "unit";
        if (whole && (verb == "wait" || verb == "close")) {
            int index = module == "QUSB-0" ? 0 : 1;
            whole = address == std::to_string(index * 3);
            if (verb == "close") ++closes[index];
        }
        if (!whole && wrong.size() < 10) wrong.push_back(line);
    }
    EXPECT_GT(lines, 1000);
    EXPECT_THAT(wrong, IsEmpty());
    EXPECT_EQ(closes[0], kRounds);
    EXPECT_EQ(closes[1], kRounds);
}

// Two threads share one handle, each with cards of its own; the calls of one
// never interleave with the other's, so every read and read-back is right.
TEST_F(ThreadsTest, TwoThreadsOnOneHandleTakeTurns) {
    constexpr int kSteps = 50000;
    SLUUnit* unit = nullptr;
    int address = -1;
    ASSERT_EQ(InitSLU(&unit, 0, &address), SLU_OK);
    Driver first(unit, {0, 1, 3, true}, 1u);
    Driver second(unit, {0, 2, 4, false}, 2u);
    std::thread a([&] { first.Run(kSteps); });
    std::thread b([&] { second.Run(kSteps); });
    a.join();
    b.join();
    first.CheckHardware();
    second.CheckHardware();
    EXPECT_EQ(CloseSLU(unit), SLU_OK);
    EXPECT_THAT(first.Failures(), IsEmpty());
    EXPECT_THAT(second.Failures(), IsEmpty());
}

// A handle attached to the module only reads; its reads, made while the
// controlling handle sets relays and reads its own cards, always get their
// own replies, and the controlling handle's read-backs stay right.
TEST_F(ThreadsTest, AttachedReaderBesideTheControllingHandleGetsItsOwnReplies) {
    constexpr int kSteps = 30000;
    SLUUnit* control = nullptr;
    SLUUnit* look = nullptr;
    int address = -1;
    ASSERT_EQ(InitSLU(&control, 0, &address), SLU_OK);
    ASSERT_EQ(AttachSLU(&look, 0, &address), SLU_OK);
    Driver driver(control, {0, 2, 4, true}, 3u);
    std::vector<std::string> failures;
    auto expect = [&](int rc, int got, int want, const char* what) {
        if ((rc != SLU_OK || got != want) && failures.size() < kMaxFailures) {
            failures.push_back(std::string(what) + " returned " + std::to_string(rc) + ", value " +
                               std::to_string(got) + ", expected " + std::to_string(want));
        }
    };
    std::thread reader([&] {
        for (int i = 0; i < kSteps && failures.size() < kMaxFailures; ++i) {
            int value = -1;
            int rc;
            switch (i % 3) {
                case 0:
                    rc = Peek(look, 0, 0, &value);
                    expect(rc, value, 30, "Peek(0, 0)");
                    break;
                case 1:
                    rc = GetCardConfiguration(look, 1, &value);
                    expect(rc, value, 0x01, "GetCardConfiguration(1)");
                    break;
                default:
                    rc = Peek(look, 3, 0, &value);
                    expect(rc, value, kCardIds[3], "Peek(3, 0)");
                    break;
            }
        }
    });
    driver.Run(kSteps);
    reader.join();
    driver.CheckHardware();
    EXPECT_EQ(CloseSLU(look), SLU_OK);
    EXPECT_EQ(CloseSLU(control), SLU_OK);
    EXPECT_THAT(failures, IsEmpty());
    EXPECT_THAT(driver.Failures(), IsEmpty());
}

}  // namespace
}  // namespace slu::test
