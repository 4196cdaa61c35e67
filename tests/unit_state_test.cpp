// A unit's read-backs as one record (GetUnitState), the take-over of a unit
// with such a record (ResumeSLU), and the simulated hardware kept in a file
// so that it outlives the process that drove it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "portable.h"
#include "process_backend.h"
#include "slu/slu.h"
#include "slu/slu_sim.h"

namespace {

std::string Detail() {
    // The buffer starts as an empty string, so the result is valid text even if the call writes
    // nothing. GoogleTest evaluates a streamed message only when its check fails, so Detail()
    // there runs after the call it explains.
    char text[512] = "";
    SLUGetLastErrorDetail(text, sizeof text);
    return text;
}

std::string BackendInfo() {
    char text[8192] = "";
    SLUGetBackendInfo(text, sizeof text);
    return text;
}

// Every element of every bank of every card, as the library reports it.
std::vector<SLUBankEntry> EveryElement(SLUUnit* unit) {
    // Slots and elements count from 1, banks from 0. The fourth member, the element's state, stays
    // 0 here for the caller to fill in or replace. A slot whose banks cannot be read adds no
    // entries.
    std::vector<SLUBankEntry> entries;
    for (int slot = 1; slot <= 21; ++slot) {
        SLUBankInfo banks[16];
        banks[0].size = sizeof banks[0];
        int count = 0;
        if (GetSlotBanks(unit, slot, banks, 16, &count) != SLU_OK) continue;
        // The second bound keeps the loop inside the array should the reported count exceed its 16
        // places.
        for (int b = 0; b < count && b < 16; ++b) {
            for (int n = 1; n <= banks[b].elements; ++n) entries.push_back({slot, b, n, 0});
        }
    }
    return entries;
}

// What a test program sees of a unit: every element, the outputs, the DACs
// and the current-sense selections.
struct ReadBacks {
    std::vector<SLUBankEntry> elements;
    int output = -1;
    int openDrain = -1;
    // NaN is unequal even to itself, so a DAC read-back that was not filled in makes two records
    // differ instead of matching by accident.
    double dac[2] = {NAN, NAN};
    std::vector<int> sense;

    bool operator==(const ReadBacks& other) const {
        if (elements.size() != other.elements.size()) return false;
        for (size_t i = 0; i < elements.size(); ++i) {
            // The comparison covers slot, bank and element number as well as the state, so two
            // lists match only if they name the same elements in the same order.
            if (std::memcmp(&elements[i], &other.elements[i], sizeof elements[i]) != 0) return false;
        }
        return output == other.output && openDrain == other.openDrain && dac[0] == other.dac[0] &&
               dac[1] == other.dac[1] && sense == other.sense;
    }
};

ReadBacks Read(SLUUnit* unit) {
    ReadBacks r;
    // The list says which elements to ask for, and GetBankElements then puts their states into the
    // same entries.
    r.elements = EveryElement(unit);
    EXPECT_EQ(GetBankElements(unit, r.elements.data(), static_cast<int>(r.elements.size())), SLU_OK) << Detail();
    EXPECT_EQ(GetDigitalOutput(unit, &r.output), SLU_OK);
    EXPECT_EQ(GetOpenDrainOutput(unit, &r.openDrain), SLU_OK);
    EXPECT_EQ(GetDacVoltage(unit, 1, &r.dac[0]), SLU_OK);
    EXPECT_EQ(GetDacVoltage(unit, 2, &r.dac[1]), SLU_OK);
    for (int slot = 1; slot <= 21; ++slot) {
        int channel = -1;
        // Slots that refuse the call leave no entry, so the list holds bare channels in slot
        // order. Two records match only if equally many cards answered.
        if (GetLoadCardCurrentSense(unit, slot, &channel) == SLU_OK) r.sense.push_back(channel);
    }
    return r;
}

// Sets the first and the last element of every bank, the outputs, both DACs
// and a current-sense selection on every card that has one.
void DriveEverything(SLUUnit* unit) {
    std::vector<SLUBankEntry> entries;
    std::vector<SLUBankEntry> all = EveryElement(unit);
    for (size_t i = 0; i < all.size(); ++i) {
        // EveryElement lists a bank's elements in one run, so an entry is the last of its bank
        // when the list ends or the next entry has another slot or bank. A bank of 8 gives
        // elements 1 and 8; a bank of one gives a single entry, not two.
        bool lastOfBank = i + 1 == all.size() || all[i + 1].slot != all[i].slot || all[i + 1].bank != all[i].bank;
        if (all[i].element == 1 || lastOfBank) entries.push_back({all[i].slot, all[i].bank, all[i].element, 1});
    }
    int writes = 0;
    // A failed ASSERT leaves only this function. The caller carries on, with the test already
    // marked as failed.
    ASSERT_EQ(SetBankElements(unit, entries.data(), static_cast<int>(entries.size()), &writes), SLU_OK) << Detail();
    // Without a write the unit would still be in its starting state, and the later comparisons
    // would prove nothing about the take-over.
    ASSERT_GT(writes, 0);
    // The values set from here on are all non-zero, and the two DAC voltages differ in size and
    // sign, so a lost value or swapped channels would show in the read-backs.
    ASSERT_EQ(SetDigitalOutput(unit, 0x5A), SLU_OK);
    ASSERT_EQ(SetOpenDrainOutput(unit, 0x03), SLU_OK);
    ASSERT_EQ(SetDacVoltage(unit, 1, 2.5), SLU_OK);
    ASSERT_EQ(SetDacVoltage(unit, 2, -3.25), SLU_OK);
    for (int slot = 1; slot <= 21; ++slot) {
        SLUCardCapabilities caps{};
        caps.size = sizeof caps;
        if (GetSlotCardCapabilities(unit, slot, &caps) == SLU_OK && caps.currentSense != 0) {
            ASSERT_EQ(SetLoadCardCurrentSense(unit, slot, 2), SLU_OK) << "slot " << slot << ": " << Detail();
        }
    }
}

SLUUnitState StateOf(SLUUnit* unit) {
    SLUUnitState state;
    // The fill gives every record the same bytes wherever GetUnitState writes none, such as
    // padding, which lets a test compare two records with memcmp. The size is set afterwards
    // because the fill would overwrite it.
    std::memset(&state, 0xA5, sizeof state);
    state.size = sizeof state;
    EXPECT_EQ(GetUnitState(unit, &state), SLU_OK) << Detail();
    return state;
}

// Traces the calls made while it lives, and checks at its end that none of
// them wrote a module setting or a register: a take-over only reads. With
// nothingSent, not even a module is opened.
class NoWrites {
public:
    explicit NoWrites(bool nothingSent = false)
        : m_nothingSent(nothingSent), m_path(portable::TempPath("slu_no_writes_trace_" + std::to_string(++s_count))) {
        // A file left by an earlier run goes first, so that its lines cannot be taken for calls
        // made during this object's life.
        std::error_code ignored;
        std::filesystem::remove(m_path, ignored);
        EXPECT_EQ(SLUSetTrace(m_path.c_str()), SLU_OK);
    }
    ~NoWrites() {
        // Tracing is switched for the process, not for one unit, so only one of these objects may
        // live at a time. It stops before the file is read, and the reads and writes a test makes
        // after the scope stay out of the check.
        SLUSetTrace(nullptr);
        std::ifstream trace(m_path);
        std::string line;
        int reads = 0;
        while (std::getline(trace, line)) {
            EXPECT_EQ(line.find("write   "), std::string::npos) << line;
            EXPECT_EQ(line.find("setting "), std::string::npos) << line;
            if (m_nothingSent) {
                EXPECT_EQ(line.find("open    "), std::string::npos) << line;
            }
            // The searches above also pass on an empty trace. Counting the reads shows that the
            // calls were traced at all.
            reads += line.find("read    ") != std::string::npos ? 1 : 0;
        }
        if (m_nothingSent) {
            EXPECT_EQ(reads, 0);
        } else {
            EXPECT_GT(reads, 0) << "the trace holds no read: it traced nothing";
        }
        // A Windows system may hold the file a moment longer.
        std::error_code ignored;
        std::filesystem::remove(m_path, ignored);
    }
    // A copy would end the trace and delete the file a second time, while the first object still
    // needs both.
    NoWrites(const NoWrites&) = delete;
    NoWrites& operator=(const NoWrites&) = delete;

private:
    // The running number gives each object its own path, so a file that could not be deleted does
    // not get in the way of the next trace.
    static inline int s_count = 0;
    bool m_nothingSent;
    std::string m_path;
};

class UnitStateTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(SLUSetBackend("sim"), SLU_OK); }

    // A unit of the default chassis, driven and closed: its record.
    SLUUnitState DrivenAndClosed(ReadBacks* seen = nullptr) {
        // The read-backs and the record both need the open handle, so they are taken before the
        // close. The take-over tests then expect the simulated hardware to stay as it was driven.
        SLUUnit* unit = nullptr;
        int address = -1;
        EXPECT_EQ(InitSLU(&unit, 0, &address), SLU_OK) << Detail();
        DriveEverything(unit);
        if (seen != nullptr) *seen = Read(unit);
        SLUUnitState state = StateOf(unit);
        EXPECT_EQ(CloseSLU(unit), SLU_OK);
        return state;
    }

    slu::test::ProcessBackend m_backend;
};

TEST_F(UnitStateTest, TakeOverWritesNothingAndReportsTheRecordedReadBacks) {
    ReadBacks before;
    SLUUnitState state = DrivenAndClosed(&before);
    EXPECT_EQ(state.modelCode, 30);
    // The index is one less than the slot number: slots[0] is slot 1 and slots[20] is slot 21,
    // which is empty here and so has ID 0xFF and no bytes.
    EXPECT_EQ(state.slots[0].cardId, 1);
    EXPECT_EQ(state.slots[20].cardId, 0xFF);
    EXPECT_GT(state.slots[0].bytes, 0);
    EXPECT_EQ(state.slots[20].bytes, 0);

    SLUUnit* unit = nullptr;
    int address = -1;
    {
        // The inner block ends the trace right after the take-over, because the test itself writes
        // to the unit further down.
        NoWrites refused;
        ASSERT_EQ(ResumeSLU(&unit, 0, &address, &state), SLU_OK) << Detail();
    }
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(address, 0);
    EXPECT_TRUE(Read(unit) == before);
    SLUUnitState again = StateOf(unit);
    EXPECT_EQ(std::memcmp(&again, &state, sizeof state), 0);

    // The shadows were taken over, not only reported: a write of the
    // register that holds element 1 of slot 1's first bank keeps it on.
    SLUBankEntry second = {1, 0, 2, 1};
    int writes = 0;
    ASSERT_EQ(SetBankElements(unit, &second, 1, &writes), SLU_OK) << Detail();
    EXPECT_EQ(writes, 1);
    SLUSimBank banks[8];
    banks[0].size = sizeof banks[0];
    int count = 0;
    ASSERT_EQ(SLUSimGetBanks(0, 1, banks, 8, &count), SLU_OK);
    SLUBankInfo info[8];
    info[0].size = sizeof info[0];
    int libraryCount = 0;
    ASSERT_EQ(GetSlotBanks(unit, 1, info, 8, &libraryCount), SLU_OK);
    bool found = false;
    for (int b = 0; b < count; ++b) {
        // The simulator and the library each give their own list of banks, so the two are matched
        // by name and not by index.
        if (std::strcmp(banks[b].name, info[0].name) != 0) continue;
        found = true;
        // An element n is at state[n - 1]. The first and the last were set before the close, the
        // second by the write above; a shadow that started from zero would have cleared the first.
        EXPECT_EQ(banks[b].state[0], 1) << banks[b].name;
        EXPECT_EQ(banks[b].state[1], 1) << banks[b].name;
        EXPECT_EQ(banks[b].state[banks[b].elements - 1], 1) << banks[b].name;
    }
    // If no name matched, the loop would have checked nothing and the test would pass without this
    // line.
    EXPECT_TRUE(found);
    EXPECT_EQ(CloseSLU(unit), SLU_OK);
}

TEST_F(UnitStateTest, AChassisThatDiffersIsNotTakenOver) {
    SLUUnitState recorded = DrivenAndClosed();
    struct Case {
        const char* name;
        void (*change)(SLUUnitState*);
        const char* detail;
    } cases[] = {
        {"model", [](SLUUnitState* s) { s->modelCode = 31; }, "reports model code 30; the state recorded model code 31"},
        {"address", [](SLUUnitState* s) { s->unitAddress = 3; },
         "answers at unit address 0; the state recorded unit address 3"},
        {"card", [](SLUUnitState* s) { s->slots[4].cardId = 1; }, "slot 5 holds card ID 5"},
        {"empty slot", [](SLUUnitState* s) { s->slots[14].cardId = 1; }, "slot 15 holds no card; the state recorded card ID 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh copy and changes one field, so the refusal can only come
        // from that field. In the card case slot 5 really holds ID 5 while the record now says 1.
        SLUUnitState state = recorded;
        c.change(&state);
        // The handle starts as a non-null value, so finding it null afterwards proves that
        // ResumeSLU cleared it. The test does not dereference it.
        SLUUnit* unit = reinterpret_cast<SLUUnit*>(&state);
        int address = -1;
        // These differences show only when the chassis is read, so the trace must hold reads but
        // no writes.
        NoWrites refused;
        EXPECT_EQ(ResumeSLU(&unit, 0, &address, &state), SLU_ERR_CHASSIS_CHANGED);
        EXPECT_EQ(unit, nullptr);
        EXPECT_NE(Detail().find(c.detail), std::string::npos) << Detail();
    }

    // A card taken out of the chassis since: the hardware differs.
    ASSERT_EQ(SLUSimSetRegister(0, 5, 0, 0xFF), SLU_OK);
    SLUUnit* unit = nullptr;
    int address = -1;
    // Here the record is unchanged and the chassis differs: register 0 of slot 5 now holds 0xFF,
    // which stands for an empty slot.
    EXPECT_EQ(ResumeSLU(&unit, 0, &address, &recorded), SLU_ERR_CHASSIS_CHANGED);
    EXPECT_EQ(unit, nullptr);
    EXPECT_NE(Detail().find("slot 5 holds no card; the state recorded card ID 5"), std::string::npos) << Detail();

    // Each refusal let the module go: it can be brought up at once.
    ASSERT_EQ(InitSLU(&unit, 0, &address), SLU_OK) << Detail();
    EXPECT_EQ(CloseSLU(unit), SLU_OK);
}

TEST_F(UnitStateTest, AStateOutsideItsRangesIsRefusedBeforeTheModuleIsOpened) {
    SLUUnitState recorded = DrivenAndClosed();
    struct Case {
        void (*change)(SLUUnitState*);
        const char* detail;
    } cases[] = {
        {[](SLUUnitState* s) { s->size = 80; }, "state->size is 80"},
        {[](SLUUnitState* s) { s->digitalOutput = 256; }, "state->digitalOutput is 256, outside 0..255"},
        {[](SLUUnitState* s) { s->openDrainOutput = -1; }, "state->openDrainOutput is -1"},
        {[](SLUUnitState* s) { s->dacCode[1] = 0x4000; }, "state->dacCode[1] is 16384"},
        {[](SLUUnitState* s) { s->dacVolts[0] = NAN; }, "state->dacVolts[0] is nan"},
        {[](SLUUnitState* s) { s->slots[2].bytes = 65; }, "state->slots[2].bytes (slot 3) is 65"},
        {[](SLUUnitState* s) { s->slots[0].bytes += 1; }, "state->slots[0].bytes (slot 1) is"},
    };
    // The loop variable must stay a reference, because its address is compared with that of the
    // last case. A new case that can be refused from the record alone belongs before the last one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detail);
        SLUUnitState state = recorded;
        c.change(&state);
        SLUUnit* unit = nullptr;
        int address = -1;
        // The last case is found once the slots are scanned.
        NoWrites refused(&c != &cases[std::size(cases) - 1]);
        // The first six records are refused without opening the module. The seventh has a byte
        // count that only the card found in slot 1 can disprove, so reads are expected there.
        EXPECT_EQ(ResumeSLU(&unit, 0, &address, &state), SLU_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(unit, nullptr);
        EXPECT_NE(Detail().find(c.detail), std::string::npos) << Detail();
    }
    int address = -1;
    SLUUnit* unit = nullptr;
    // Each call passes one null and is otherwise valid, so every pointer is tested by itself.
    EXPECT_EQ(ResumeSLU(nullptr, 0, &address, &recorded), SLU_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(ResumeSLU(&unit, 0, nullptr, &recorded), SLU_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(ResumeSLU(&unit, 0, &address, nullptr), SLU_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(ResumeSLU(&unit, 10000, &address, &recorded), SLU_ERR_NO_MODULE);
}

TEST_F(UnitStateTest, AModuleThatAHandleControlsIsNotTakenOverTwice) {
    SLUUnit* held = nullptr;
    int address = -1;
    ASSERT_EQ(InitSLU(&held, 0, &address), SLU_OK);
    // This record fits the chassis exactly, so the refusal below can only be due to the handle
    // that still holds the module.
    SLUUnitState state = StateOf(held);
    SLUUnit* second = nullptr;
    EXPECT_EQ(ResumeSLU(&second, 0, &address, &state), SLU_ERR_MODULE_IN_USE);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(CloseSLU(held), SLU_OK);

    // An attached handle has no read-backs to give.
    SLUUnit* attached = nullptr;
    ASSERT_EQ(AttachSLU(&attached, 0, &address), SLU_OK);
    EXPECT_EQ(GetUnitState(attached, &state), SLU_ERR_READ_ONLY);
    EXPECT_EQ(CloseSLU(attached), SLU_OK);
}

// ---- The simulated hardware in a file ----

class ChassisFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A file that already holds a chassis wins over the one named in the backend string, so a
        // leftover would change what the test starts from.
        std::error_code ignored;
        std::filesystem::remove(m_path, ignored);
    }
    void TearDown() override {
        // The backend moves off the file before the file is deleted.
        SLUSetBackend("sim");
        std::error_code ignored;
        std::filesystem::remove(m_path, ignored);
    }

    // Element n of the named bank of a slot, as the simulated hardware holds it.
    static int Hardware(int slot, const char* bank, int n) {
        // This asks the simulator directly and needs no open unit, so it works after CloseSLU and
        // does not depend on the library's shadows. The -1 for a failed call or an unknown bank
        // can be mistaken for neither 0 nor 1.
        SLUSimBank banks[8];
        banks[0].size = sizeof banks[0];
        int count = 0;
        if (SLUSimGetBanks(0, slot, banks, 8, &count) != SLU_OK) return -1;
        for (int b = 0; b < count && b < 8; ++b) {
            if (std::strcmp(banks[b].name, bank) == 0) return banks[b].state[n - 1];
        }
        return -1;
    }

    slu::test::ProcessBackend m_backend;
    std::string m_path = portable::TempPath("slu_chassis_file");
};

TEST_F(ChassisFileTest, TheHardwareOutlivesTheChoiceThatMadeIt) {
    // After the file comes the chassis to create: the 2 behind the @ is the unit address checked
    // below, and 1=R2401A puts a card into slot 1.
    std::string backend = "sim:file=" + m_path + ";R1950@2,1=R2401A";
    ASSERT_EQ(SLUSetBackend(backend.c_str()), SLU_OK) << BackendInfo();
    EXPECT_NE(BackendInfo().find("its hardware kept in " + m_path), std::string::npos) << BackendInfo();
    SLUUnit* unit = nullptr;
    int address = -1;
    ASSERT_EQ(InitSLU(&unit, 0, &address), SLU_OK) << Detail();
    EXPECT_EQ(address, 2);
    ASSERT_EQ(SetLoadCardSwitch(unit, 1, 3, 1), SLU_OK);
    ASSERT_EQ(CloseSLU(unit), SLU_OK);

    // The process's own chassis starts afresh; the file's keeps the switch,
    // and its chassis stands whatever the string names.
    ASSERT_EQ(SLUSetBackend("sim"), SLU_OK);
    // Reading 0 here shows that the 1 found after the next switch comes from the file and not from
    // this process's memory.
    EXPECT_EQ(Hardware(1, "switch", 3), 0);
    std::string again = "sim:file=" + m_path + ";R1900A";
    ASSERT_EQ(SLUSetBackend(again.c_str()), SLU_OK) << BackendInfo();
    EXPECT_EQ(Hardware(1, "switch", 3), 1);
    EXPECT_NE(BackendInfo().find("R1950"), std::string::npos) << BackendInfo();
}

TEST_F(ChassisFileTest, AFileThatHoldsNoChassisIsRefusedAndTheBackendStays) {
    ASSERT_EQ(SLUSetBackend(("sim:file=" + m_path).c_str()), SLU_OK);
    // Choosing the backend is enough to create the file with its chassis; no unit has been opened
    // yet.
    std::uintmax_t size = std::filesystem::file_size(m_path);
    ASSERT_GT(size, 0u);
    std::string folder = std::filesystem::temp_directory_path().string();
    struct Case {
        const char* name;
        std::string content;  // written to the file first; empty: the folder is named
        const char* info;
    } cases[] = {
        {"other bytes", "[station]\nname = \"bench 4\"\n", "holds no simulated chassis"},
        {"cut short", std::string(), "cut short or of another layout"},
        {"a folder", std::string(), "cannot be opened"},
    };
    std::string whole = portable::ReadFile(m_path);
    std::string cut = m_path + "_cut";
    {
        std::ofstream out(cut, std::ios::binary);
        // Half of a valid file keeps its beginning intact but lacks the rest. The block closes the
        // stream, so the bytes are on file before the backend opens it.
        out.write(whole.data(), static_cast<std::streamsize>(whole.size() / 2));
    }
    std::string other = m_path + "_other";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases with content use the other file. Those without are told apart by name, so renaming
        // "cut short" would make that case test the folder instead.
        std::string path = c.content.empty() ? (std::string(c.name) == "cut short" ? cut : folder) : other;
        if (!c.content.empty()) std::ofstream(other, std::ios::binary) << c.content;
        // Each case starts from the plain simulator, which is the backend that the refusal must
        // leave in use.
        ASSERT_EQ(SLUSetBackend("sim"), SLU_OK);
        EXPECT_EQ(SLUSetBackend(("sim:file=" + path).c_str()), SLU_ERR_INVALID_ARGUMENT);
        std::string info = BackendInfo();
        EXPECT_NE(info.find(c.info), std::string::npos) << info;
        EXPECT_NE(info.find("the backend in use stays: sim:"), std::string::npos) << info;
    }
    EXPECT_EQ(SLUSetBackend("sim:file="), SLU_ERR_INVALID_ARGUMENT);
    EXPECT_NE(BackendInfo().find("expected the path of the chassis file"), std::string::npos) << BackendInfo();
    std::error_code ignored;
    std::filesystem::remove(cut, ignored);
    std::filesystem::remove(other, ignored);
}

#if !defined(_WIN32)
// The restart of a station service, as it is on a chassis: a process drives
// the unit, records its state and is killed; another takes the unit over
// with the record, writing nothing, and finds it as the first one left it.
TEST_F(ChassisFileTest, AProcessTakesOverTheUnitThatAKilledOneDrove) {
    std::string backend = "sim:file=" + m_path;
    int pipeEnds[2];
    // The pipe is made before the fork so that both processes hold its ends. The parent has not
    // yet chosen the file backend, so it can learn of the child's work only through the file and
    // the record.
    ASSERT_EQ(pipe(pipeEnds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves only by a signal or _exit, since returning would run the rest of the test
    // program a second time. Its exit codes 2 to 5 tell which step failed.
    if (child == 0) {
        close(pipeEnds[0]);
        SLUUnit* unit = nullptr;
        int address = -1;
        if (SLUSetBackend(backend.c_str()) != SLU_OK || InitSLU(&unit, 0, &address) != SLU_OK) _exit(2);
        if (SetLoadCardSwitch(unit, 1, 2, 1) != SLU_OK || SetPinCardAuxRelay(unit, 13, 7, 1) != SLU_OK ||
            SetDigitalOutput(unit, 0x81) != SLU_OK) {
            _exit(3);
        }
        SLUUnitState state;
        state.size = sizeof state;
        if (GetUnitState(unit, &state) != SLU_OK) _exit(4);
        if (write(pipeEnds[1], &state, sizeof state) != static_cast<ssize_t>(sizeof state)) _exit(5);
        // SIGKILL cannot be caught, so neither CloseSLU nor any other cleanup runs. What the unit
        // was set to must already be in the file. The line after it is reached only if the signal
        // could not be raised.
        raise(SIGKILL);
        _exit(6);
    }
    // With its own copy of the write end open, the parent would wait forever in read if the child
    // ended before sending the record.
    close(pipeEnds[1]);
    SLUUnitState state;
    ssize_t got = read(pipeEnds[0], &state, sizeof state);
    close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The child's fate is checked before the length of the record, so a failed step shows up as
    // its status and not just as a short read.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof state));

    ASSERT_EQ(SLUSetBackend(backend.c_str()), SLU_OK) << BackendInfo();
    // The simulator is asked before the take-over, which shows that the switch was kept in the
    // file and not set from the record.
    EXPECT_EQ(Hardware(1, "switch", 2), 1);
    SLUUnit* unit = nullptr;
    int address = -1;
    {
        NoWrites refused;
        ASSERT_EQ(ResumeSLU(&unit, 0, &address, &state), SLU_OK) << Detail();
    }
    int value = -1;
    EXPECT_EQ(GetLoadCardSwitch(unit, 1, 2, &value), SLU_OK);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(GetPinCardAuxRelay(unit, 13, 7, &value), SLU_OK);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(GetDigitalOutput(unit, &value), SLU_OK);
    EXPECT_EQ(value, 0x81);
    // Switch 1 was not closed by the child, so it must read 0; this rules out a take-over that
    // reports everything as on.
    EXPECT_EQ(GetLoadCardSwitch(unit, 1, 1, &value), SLU_OK);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(CloseSLU(unit), SLU_OK);
}
#endif

}  // namespace
