// The slu tool as a user types it: exit status, what it prints, what it
// sends (through its trace), and what it reports when something fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#if !defined(_WIN32)
#include <poll.h>
#include <pty.h>
#include <sys/types.h>
#include <termios.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "cli/json.h"
#include "portable.h"

namespace {

using Result = portable::Run;

// Runs the tool with a clean environment for the backend and the trace,
// plus what env sets.
Result Slu(const std::string& arguments, const std::string& input = "", const portable::Environment& env = {}) {
    // CTest runs these tests in parallel processes: every file is our own.
    static int calls = 0;
    // A slud of the machine's is never used: SLU_SERVER empty is the
    // library, unless the test names a server itself.
    portable::Environment environment = {{"SLU_SERVER", ""}};
    environment.insert(environment.end(), env.begin(), env.end());
    return portable::RunProgram(SLU_CLI_PATH, arguments, input,
                                portable::TempPath("slu_cli_" + std::to_string(++calls)), environment);
}

// A file of commands for 'slu run', removed when the test ends.
class Script {
public:
    Script(const std::string& name, const std::string& text) : m_path(portable::TempPath(name)) {
        std::ofstream(m_path) << text;
    }
    ~Script() { std::remove(m_path.c_str()); }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The trace lines of frames that write a register or a module setting.
std::vector<std::string> Writes(const std::string& trace) {
    std::vector<std::string> writes;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        if (Has(line, "] write ") || Has(line, "] setting ")) writes.push_back(line);
    }
    return writes;
}

struct Case {
    const char* arguments;
    int status;
    const char* inOut;  // expected in standard output
    const char* inErr;  // expected in standard error
    // Through slud (ThroughSlud below): what standard output has instead,
    // where the station's read-backs say more than a handle that only
    // looks; kLocalOnly for what only the library in process does.
    const char* throughSlud = nullptr;
};

// A case of the library in process only: the tool's own trace, a chassis
// of its own.
const char kLocalOnly[] = "";

void Expect(const Case& c, const portable::Environment& env = {}) {
    SCOPED_TRACE(c.arguments);
    Result r = Slu(c.arguments, "", env);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, c.inOut)) << "stdout: " << r.out;
    EXPECT_TRUE(Has(r.err, c.inErr)) << "stderr: " << r.err;
}

const Case kCommandCases[] = {
    {"--sim list", 0, "QUSB-0", ""},
    {"'--sim=R1900A;R1950@3' list", 0, "QUSB-1", ""},
    {"--sim info", 0, "Quorvex R1900A Switch/Load Unit", ""},
    {"--sim=R1950@2 info", 0, "unit address:      2", ""},
    {"--sim=R1950@2 info", 0, "DACs:              none on this model", ""},
    {"--sim=R1950@2 info", 0, "slots:             1..6\n", ""},
    // What the status bit means is the library's to say.
    {"--sim info", 0, "status:            1 (bit 0 of the unit's status register", ""},
    {"--sim info", 0, "digital output:    unknown (a write-only register, and this command only looks)", "",
     "digital output:    0x00 (as last set, through slud)"},
    {"--sim scan", 0, "Quorvex R2401A 8-Channel High-Current Load Card", ""},
    {"--sim scan", 0, "  15  -           0  NO CARD", ""},
    {"--sim scan", 0, "  13  pin        67  Quorvex R4610A 40-Pin Matrix Card", ""},
    {"--sim=R1950,1=R2401A scan", 0, "Quorvex R1950 Mini Switch/Load Unit: slots 1..6\n", ""},
    {"--sim cfg 1", 0, "slot 1 configuration (register 1): 0x01 (1)", ""},
    {"--sim load 1 switch 3 1", 0, "slot 1: switch 3 on (1 register write)\n", ""},
    {"--sim load 1 switch 3 ON", 0, "slot 1: switch 3 on", ""},
    {"--sim load 1 switch 3 off", 0, "slot 1: switch 3 off", ""},
    {"--sim load 1 power 3 on", 0, "slot 1: power 3 on", ""},
    {"--sim load 1 sense 7", 0, "slot 1: current sense 7", ""},
    // A dual-load card's load switches by CH.LOAD or by the C API's code.
    {"--sim load 5 switch 2.4 on", 0, "slot 5: switch 2.4 on (1 register write)\n", ""},
    {"--sim load 5 switch 24 on", 0, "slot 5: switch 2.4 on", ""},
    {"--sim load 6 switch 48.2 1", 0, "slot 6: switch 48.2 on", ""},
    {"--sim load 6 power 24 1", 0, "slot 6: power 24 on", ""},
    {"--sim load 7 switch 3 on", 0, "slot 7: switch 3 on", ""},
    {"--sim load 7 selector 12 on", 0, "slot 7: selector 12 on (1 register write)\n", ""},
    {"--sim pin 13 aux 40 close", 0, "slot 13: aux 40 closed (1 register write)\n", ""},
    {"--sim pin 13 abus4-row 40 1", 0, "slot 13: abus4-row 40 closed", ""},
    {"--sim pin 8 abus2-instbus 16 1", 0, "slot 8: abus2-instbus 16 closed", ""},
    {"--sim pin 8 uut-instbus 16 1", 0, "slot 8: uut-instbus 16 closed", ""},
    {"--sim pin 8 dac1dac2gnd 1 0 1", 0, "dac1 closed, dac2 open, gnd closed", ""},
    {"--sim pin 13 bypass 1,4 on", 0, "slot 13: bypass 1 4 closed (1 register write)\n", ""},
    {"--sim banks 8", 0, "  abus1-row       relays   1..32        registers 10-13", ""},
    {"--sim banks 5", 0, "  switch          loads    1.1..24.4", ""},
    {"--sim banks 15", 0, "(no banks: the library drives no card in this slot)", ""},
    {"--sim pin 13 open-all", 0, "slot 13: all relays open", ""},
    {"--sim dac 1 1.5", 0, "DAC 1: 1.5000 V", ""},
    {"--sim dac 2 -16", 0, "DAC 2: -16.0000 V", ""},
    {"--sim dac 1", 0, "DAC 1: unknown", "", "DAC 1: 1.5000 V"},
    {"--sim dio 0xA5", 0, "digital output: 0xA5", ""},
    {"--sim dio", 0, "digital input:  0x00", ""},
    {"--sim od 255", 0, "open-drain output: 0xFF", ""},
    {"--sim peek 0 0", 0, "slot 0 register 0: 0x1E (30)", ""},
    {"--sim peek 21 255", 0, "slot 21 register 255: 0xFF (255)", ""},
    {"--sim poke 1 4 0x10", 0, "slot 1 register 4 <- 0x10", ""},
    // Through slud, what the rows above left set.
    {"--sim load 1 show", 0, "read-backs:", "", "  power on:                 3\n  current sense:            7\n"},
    {"--sim pin 8 show", 0, "dac1, dac2, gnd:", ""},
    {"--sim hw", 0, "slot 1, Quorvex R2401A", ""},
    // A call that the tool leaves to the library: the flag form of the
    // current sense, which only the M5521A takes.
    {"--sim load 1 sense 129", 1, "", "SetLoadCardCurrentSense failed: -14 SLU_ERR_RANGE (channel or relay number"},
    // What only a controlling handle lets the library check, it refuses
    // after the bring-up, in its own sentence.
    {"--sim load 1 sense 129", 1, "", "channel 129"},
    {"--sim load 1 sense 9", 1, "", "channel 9"},
    {"--sim load 1 open-all", 2, "", "open-all"},
    {"--sim load 7 sense 133", 0, "slot 7: current sense 133", ""},
    {"hw", 1, "", "hw shows the simulated hardware"},
    // The trace to standard output, each line naming its module and unit.
    {"--sim --trace=stdout poke 1 4 0x10", 0, "QUSB-0 unit 0 slot 1 reg 4 value 0x10 (16)  [0A 01 04 10 FF FF FF FF]",
     "", kLocalOnly},
};

TEST(SluTool, CommandsAndTheirExitStatus) {
    for (const Case& c : kCommandCases) Expect(c);
}

// Each bad value is refused before anything is sent, with the argument it
// was typed for and what that argument takes, and the exit status 2.
const Case kBadValueCases[] = {
    {"--sim dio 256", 2, "", "error: value \"256\": a byte is 0..255 (decimal, or hex 0x00..0xFF)"},
    {"--sim od 999", 2, "", "error: value \"999\": a byte is 0..255"},
    {"--sim od -1", 2, "", "error: value \"-1\": a byte is 0..255"},
    {"--sim dio 0x100", 2, "", "error: value \"0x100\""},
    {"--sim dio 12abc", 2, "", "error: value \"12abc\""},
    {"--sim poke 1 4 256", 2, "", "error: value \"256\": a byte is 0..255"},
    // The unit's slots as GetUnitCapabilities gives them.
    {"--sim poke 22 4 1", 2, "", "error: slot \"22\": the R1900A has slots 1..21, and 0 is the unit itself"},
    {"--sim peek -1 0", 2, "", "error: slot \"-1\": the R1900A has slots 1..21, and 0 is the unit itself"},
    {"--sim peek 33 0", 2, "", "error: slot \"33\""},
    {"--sim=R1950 peek 7 0", 2, "", "error: slot \"7\": the R1950 has slots 1..6, and 0 is the unit itself"},
    {"--sim peek 0 256", 2, "", "error: register \"256\": a register is 0..255"},
    {"--sim cfg 0", 2, "", "error: slot \"0\": the R1900A has slots 1..21\n"},
    {"--sim cfg x", 2, "", "error: slot \"x\": the R1900A has slots 1..21\n"},
    {"--sim load 1 switch 3 2", 2, "", "error: state \"2\": a state is 1 or 0, on or off, close or open"},
    {"--sim load 1 switch 3 yes", 2, "", "error: state \"yes\""},
    {"--sim load 1 switch 3", 2, "", "error: state missing"},
    {"--sim load 1 switch", 2, "", "error: channel missing: the switch bank of slot 1 has channels 1..8"},
    // The library's refusal of a slot, in its words.
    {"--sim load 22 switch 1 1", 2, "", "error: slot 22"},
    {"--sim load 0 switch 1 1", 2, "", "error: slot 0"},
    {"--sim load one switch 1 1", 2, "", "error: slot \"one\": a number is decimal"},
    // An element outside its bank, in the library's sentence
    // (CheckBankElements, through the handle that only looks).
    {"--sim load 1 switch 9 1", 2, "", "error: channel 9: the switch bank of the R2401A in slot 1 has channels 1..8\n"},
    {"--sim load 1 switch 0 1", 2, "", "error: channel 0: the switch bank of the R2401A in slot 1 has channels 1..8\n"},
    {"--sim load 1 switch 0x10 1", 2, "",
     "error: channel 16: the switch bank of the R2401A in slot 1 has channels 1..8 (in \"0x10\")\n"},
    // What is no number at all the tool refuses itself.
    {"--sim load 1 switch 2.1 1", 2, "",
     "error: channel \"2.1\": a channel is a number; a list is numbers and ranges A-B with commas between"},
    {"--sim load 5 switch 3 1", 2, "",
     "error: load \"3\": the switch bank of slot 5 takes CH.LOAD: channel 1..24, load 1..4, e.g. 2.4; or the "
     "code CH*10+LOAD (24)"},
    {"--sim load 5 switch 2.5 1", 2, "", "error: load \"2.5\": the switch bank of slot 5"},
    {"--sim load 5 switch 25.1 1", 2, "", "error: load \"25.1\""},
    {"--sim load 6 switch 13 1", 2, "", "load 1..2"},
    {"--sim load 6 power 25 1", 2, "", "error: pair 25: the power bank of the M5523A in slot 6 has pairs 1..24\n"},
    {"--sim load 7 switch 3.3 1", 2, "", "error: channel \"3.3\": a channel is a number"},
    {"--sim load 7 selector 170 1", 2, "",
     "error: channel 170: the selector bank of the M5521A in slot 7 has channels 1..16\n"},
    {"--sim load 1 power 9 1", 2, "", "error: channel 9: the power bank of the R2401A in slot 1 has channels 1..8\n"},
    {"--sim pin 13 aux 41 1", 2, "", "error: relay 41: the aux bank of the R4610A in slot 13 has relays 1..40\n"},
    {"--sim pin 13 aux 0 1", 2, "", "error: relay 0: the aux bank of the R4610A in slot 13"},
    {"--sim pin 13 aux -1 1", 2, "", "error: relay -1: the aux bank of the R4610A in slot 13"},
    {"--sim pin 8 uut-instbus 17 1", 2, "",
     "error: relay 17: the uut-instbus bank of the R4620A in slot 8 has relays 1..16\n"},
    {"--sim pin 13 bypass 5 1", 2, "", "error: relay 5: the bypass bank of the R4610A in slot 13 has relays 1..4\n"},
    // A bank the card lacks, a slot of another kind or without a card:
    // the library names the banks there are (FindSlotBank).
    {"--sim load 4 power 1 1", 2, "", "error: bank \"power\": the R2404B in slot 4 has switch"},
    {"--sim load 13 power 1 1", 2, "", "error: bank \"power\": the R4610A in slot 13 has aux"},
    {"--sim pin 1 aux 1 1", 2, "", "error: bank \"aux\": the R2401A in slot 1 has switch, power"},
    {"--sim pin 13 abus5-row 1 1", 2, "", "error: bank \"abus5-row\": the R4610A in slot 13 has"},
    {"--sim pin 14 uut-instbus 1 1", 2, "", "error: bank \"uut-instbus\": the R4611A in slot 14 has"},
    {"--sim pin 9 abus1-instbus 1 1", 2, "", "error: bank \"abus1-instbus\": the R4621A in slot 9 has"},
    {"--sim load 15 switch 1 1", 2, "", "slot 15"},
    {"--sim=R1950 load 9 switch 1 1", 2, "", "slot 9"},
    {"--sim load 1 bogus", 2, "", "error: bank \"bogus\": the R2401A in slot 1 has switch, power\n"},
    // sense and open-all on a slot of another kind, and a card without a
    // current-sense selector: refused from what the slot scan recorded
    // (GetSlotCardCapabilities), before the unit is opened to change it.
    {"--sim load 8 sense 1", 2, "", "error: slot 8 holds the R4620A, a pin matrix card, not a load card\n"},
    {"--sim load 3 sense 1", 2, "", "error: the R2403A in slot 3 has no current-sense selector\n"},
    {"--sim load 15 sense 1", 2, "", "error: slot 15 is empty or holds a card the library does not know\n"},
    {"--sim load 22 sense 1", 2, "", "error: slot 22: the unit has slots 1..21\n"},
    {"--sim=R1950 load 9 sense 1", 2, "", "error: slot 9: the R1950 has slots 1..6\n"},
    {"--sim pin 1 open-all", 2, "", "error: slot 1 holds the R2401A, a load card, not a pin matrix card\n"},
    {"--sim pin 15 open-all", 2, "", "error: slot 15 is empty or holds a card the library does not know\n"},
    // The whole card off is for load cards, and off only.
    {"--sim load 8 off", 2, "", "error: slot 8 holds the R4620A, a pin matrix card, not a load card\n"},
    {"--sim load 1 on", 2, "", "error: state \"on\": only off sets a whole card at once (load 1 off)"},
    // The DAC relays the card reads back itself: the library refuses a
    // slot without them through a look.
    {"--sim pin 9 dac1dac2gnd 1 0 1", 2, "", "no DAC1, DAC2 and GND relays"},
    {"--sim pin 1 dac1dac2gnd 1 0 1", 2, "", "slot 1"},
    {"--sim pin 13 bypass 1-4 2", 2, "", "error: state \"2\""},
    {"--sim pin 8 dac1dac2gnd 1 0 x", 2, "", "error: gnd \"x\""},
    {"--sim pin 13 aux 1 half", 2, "", "error: state \"half\""},
    {"--sim dac 1 17", 2, "", "error: volts \"17\": the DACs take -16..16 V"},
    {"--sim dac 1 -16.5", 2, "", "error: volts \"-16.5\""},
    {"--sim dac 1 nan", 2, "", "error: volts \"nan\""},
    {"--sim dac 3 1", 2, "", "error: dac \"3\": the R1900A has DACs 1..2"},
    {"--sim=R1950 dac 1 1", 2, "", "error: dac \"1\": the R1950 has no DACs"},
    {"--sim bogus", 2, "",
     "error: command \"bogus\": not a command; 'slu help' lists them (--sim takes a chassis only as "
     "--sim=CHASSIS)\n",
     kLocalOnly},
    {"bogus --sim", 2, "", "error: command \"bogus\": not a command; 'slu help' lists them"},
    {"--sim load 1", 2, "",
     "error: load needs a bank or an action: BANK ELEMENTS STATE, sense, show, off ('slu help load')"},
    {"--sim pin 13", 2, "", "error: pin needs a bank or an action: BANK ELEMENTS STATE, open-all, dac1dac2gnd, show"},
    {"", 2, "", "error: a command is required"},
    {"--sim load 1 switch 3 1 extra", 2, "", "extra"},
    {"--sim=R1950@9 info", 2, "", "error: --sim \"R1950@9\": invalid backend \"sim:R1950@9\": unit address 9"},
    {"--sim --trace=/nonexistent-dir/trace.log info", 2, "",
     "error: --trace \"/nonexistent-dir/trace.log\": the file cannot be opened for append"},
};

TEST(SluTool, BadValuesAreUsageErrorsThatNameTheArgumentAndItsRange) {
    for (const Case& c : kBadValueCases) Expect(c);
}

// What is refused is refused before the unit is opened to change it: the
// trace shows the look at the card, and no write.
TEST(SluTool, ARefusedValueSendsNoWrite) {
    for (const char* arguments :
         {"--sim --trace load 1 switch 9 1", "--sim --trace pin 13 aux 41 1", "--sim --trace load 5 switch 3 1",
          "--sim=R1950 --trace dac 1 1", "--sim --trace pin 13 abus5-row 1 1", "--sim --trace load 4 power 1 1",
          "--sim --trace pin 9 dac1dac2gnd 1 0 1", "--sim --trace load 22 switch 1 1",
          "--sim --trace load 1 switch 5-9 on", "--sim --trace load 8 sense 1", "--sim --trace load 3 sense 1",
          "--sim --trace pin 1 open-all", "--sim --trace load 8 off", "--sim --trace load 1 on",
          "--sim --trace pin 8 dac1dac2gnd 1 0", "--sim --trace load 1 switch 3 on extra"}) {
        SCOPED_TRACE(arguments);
        Result r = Slu(arguments);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(Writes(r.err).empty()) << r.err;
    }
}

// A list or range of channels or relays goes out in one batch call, and the
// tool says what it set and how many register writes that took: a register
// whose bits stay as they were costs none.
TEST(SluTool, ListsGoOutInOneBatchCall) {
    const Case cases[] = {
        {"--sim load 1 switch 1,2,5-8 on", 0, "slot 1: switch 1 2 5-8 on (1 register write)\n", ""},
        // Duplicates are fine; a range of one is still a list.
        {"--sim load 1 switch 8,3,3,1-2 1", 0, "slot 1: switch 1-3 8 on (1 register write)\n", ""},
        {"--sim load 1 switch 3-3 on", 0, "slot 1: switch 3 on (1 register write)\n", ""},
        {"--sim load 1 switch 1-8 off", 0, "slot 1: switch 1-8 off (0 register writes)\n", ""},
        {"--sim load 10 switch 1,2,5-8,17-24 on", 0, "slot 10: switch 1 2 5-8 17-24 on (2 register writes)\n", ""},
        {"--sim load 1 power 1-8 on", 0, "slot 1: power 1-8 on (1 register write)\n", ""},
        {"--sim load 6 power 1-24 on", 0, "slot 6: power 1-24 on (3 register writes)\n", ""},
        {"--sim load 5 switch 2.1-2.4 on", 0, "slot 5: switch 2.1-2.4 on (1 register write)\n", ""},
        {"--sim load 5 switch 1.1-24.4 on", 0, "slot 5: switch 1.1-24.4 on (12 register writes)\n", ""},
        {"--sim load 5 switch 11,24,3.3 on", 0, "slot 5: switch 1.1 2.4 3.3 on (2 register writes)\n", ""},
        {"--sim load 5 switch 1.2-3.3,4.4 on", 0, "slot 5: switch 1.2-3.3 4.4 on", ""},
        {"--sim load 6 switch 1.1-4.2 on", 0, "slot 6: switch 1.1-4.2 on (1 register write)\n", ""},
        {"--sim load 7 switch 1-3,16 on", 0, "slot 7: switch 1-3 16 on (2 register writes)\n", ""},
        {"--sim load 7 selector 3,3,1-2 on", 0, "slot 7: selector 1-3 on (1 register write)\n", ""},
        {"--sim pin 13 aux 1-40 close", 0, "slot 13: aux 1-40 closed (5 register writes)\n", ""},
        {"--sim pin 13 abus4-row 1,3,5 1", 0, "slot 13: abus4-row 1 3 5 closed (1 register write)\n", ""},
        {"--sim pin 8 uut-instbus 1-16 1", 0, "slot 8: uut-instbus 1-16 closed (2 register writes)\n", ""},
        {"--sim pin 8 abus2-instbus 9-16 close", 0, "slot 8: abus2-instbus 9-16 closed (1 register write)\n", ""},
        {"--sim pin 13 bypass 1-4 close", 0, "slot 13: bypass 1-4 closed (1 register write)\n", ""},
    };
    for (const Case& c : cases) Expect(c);
}

// Every item of a list is checked before anything is sent, the elements by
// the library (CheckBankElements): the first bad one is named, in the
// library's sentence where it lies outside the bank, exit status 2, and the
// trace shows no write.
TEST(SluTool, ABadItemOfAListIsRefusedBeforeAnyWrite) {
    const Case cases[] = {
        {"load 1 switch 1,9 on", 2, "", "error: channel 9: the switch bank of the R2401A in slot 1 has channels 1..8\n"},
        {"load 1 switch 5-9 on", 2, "",
         "error: channel 9: the switch bank of the R2401A in slot 1 has channels 1..8 (in \"5-9\")\n"},
        // A range is checked by its ends before it is counted out.
        {"load 1 switch 1-2000000000 on", 2, "",
         "error: channel 2000000000: the switch bank of the R2401A in slot 1 has channels 1..8 (in \"1-2000000000\")\n"},
        {"load 1 switch 8-5 on", 2, "", "error: channel \"8-5\": a range A-B runs upwards, A <= B\n"},
        {"load 1 switch 1,,2 on", 2, "",
         "error: channel \"1,,2\": an item of the list is empty; a channel is a number; a list is numbers and ranges "
         "A-B with commas between (1,2,5-8)\n"},
        {"load 1 switch 2, on", 2, "", "error: channel \"2,\": an item of the list is empty"},
        {"load 1 switch 1-2-3 on", 2, "", "error: channel \"1-2-3\": a range is A-B; a channel is a number"},
        {"load 1 switch 2.1-2.2 on", 2, "", "error: channel \"2.1-2.2\": a channel is a number"},
        {"load 1 switch 1-x on", 2, "", "error: channel \"1-x\": a channel is a number"},
        {"load 1 switch 1,2", 2, "", "error: state missing"},
        {"load 1 switch 1,2 maybe", 2, "", "error: state \"maybe\": a state is 1 or 0"},
        {"load 1 power 1,0 on", 2, "", "error: channel 0: the power bank of the R2401A in slot 1 has channels 1..8\n"},
        {"load 4 power 1-2 on", 2, "", "error: bank \"power\": the R2404B in slot 4 has switch"},
        {"load 5 switch 2.1-2.5 on", 2, "",
         "error: load \"2.1-2.5\": the switch bank of slot 5 takes CH.LOAD: channel 1..24, load 1..4"},
        {"load 5 switch 1,2.1 on", 2, "", "error: load \"1\": the switch bank of slot 5 takes CH.LOAD"},
        {"load 5 switch 11-14 on", 2, "",
         "error: load \"11-14\": on the switch bank of slot 5 a range A.X-B.Y is loads X..Y of each channel A..B: "
         "2.1-2.4 (the loads of channel 2) or 1.1-24.4 (every load)\n"},
        {"load 5 switch 2.4-2.1 on", 2, "", "error: load \"2.4-2.1\": a range A.X-B.Y runs upwards"},
        {"load 7 selector 0-4 on", 2, "",
         "error: channel 0: the selector bank of the M5521A in slot 7 has channels 1..16 (in \"0-4\")\n"},
        {"load 7 selector 1-4", 2, "", "error: state missing"},
        {"pin 13 aux 1-41 close", 2, "",
         "error: relay 41: the aux bank of the R4610A in slot 13 has relays 1..40 (in \"1-41\")\n"},
        {"pin 13 aux 1,-1 close", 2, "", "error: relay -1: the aux bank of the R4610A in slot 13 has relays 1..40\n"},
        {"pin 8 uut-instbus 1,17 1", 2, "",
         "error: relay 17: the uut-instbus bank of the R4620A in slot 8 has relays 1..16\n"},
        {"pin 13 abus5-row 1-3 1", 2, "", "error: bank \"abus5-row\": the R4610A in slot 13 has"},
        {"pin 9 abus1-instbus 1-2 1", 2, "", "error: bank \"abus1-instbus\": the R4621A in slot 9 has"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        Result r = Slu(std::string("--sim --trace ") + c.arguments);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(Has(r.err, c.inErr)) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_TRUE(Writes(r.err).empty()) << r.err;
    }
    Result r = Slu("--sim --json load 5 switch 2.1,2.9 on");
    EXPECT_EQ(r.status, 2) << r.err;
    json::Value error = json::Parse(r.err);
    EXPECT_EQ(error["error"].text, "usage");
    EXPECT_EQ(error["argument"].text, "load");
    EXPECT_TRUE(Has(error["text"].text, "load \"2.9\": the switch bank of slot 5")) << error["text"].text;
}

// A list costs one settle wait, after the last of its writes, where one
// call per switch would wait after each.
TEST(SluTool, AListWaitsToSettleOnce) {
    // The digital output's write marks where the bring-up ends.
    Result r = Slu("--sim --trace=stdout shell", "dio 0\nload 10 switch 1,2,5-8,17-24 on\n");
    ASSERT_EQ(r.status, 0) << r.err;
    size_t marker = r.out.find("slot 0 reg 12 value 0x00");
    ASSERT_NE(marker, std::string::npos) << r.out;
    std::vector<std::string> lines;
    std::istringstream after(r.out.substr(r.out.find('\n', marker) + 1));
    for (std::string line; std::getline(after, line);) {
        if (Has(line, "] write ") || Has(line, "] wait ")) lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_TRUE(Has(lines[0], "] write ") && Has(lines[0], "slot 10 reg 4 value 0xF3")) << lines[0];
    EXPECT_TRUE(Has(lines[1], "] write ") && Has(lines[1], "slot 10 reg 6 value 0xFF")) << lines[1];
    EXPECT_TRUE(Has(lines[2], "] wait ") && Has(lines[2], "slot 10")) << lines[2];
    EXPECT_TRUE(Has(r.out, "slot 10: switch 1 2 5-8 17-24 on (2 register writes)")) << r.out;
}

// The hardware view of a shell's last line, hw --json: a bank of a slot by
// its name, as the simulated hardware holds it beside the library's.
class HardwareView {
public:
    explicit HardwareView(const json::Value& hw) : m_hw(hw) {}
    const json::Value& Bank(int slot, const std::string& name) const {
        for (const json::Value& s : m_hw["slots"].items) {
            if (s["slot"].number != slot) continue;
            for (const json::Value& b : s["banks"].items) {
                if (b["name"].text == name) return b;
            }
        }
        throw std::runtime_error("no bank " + name + " in slot " + std::to_string(slot));
    }

private:
    const json::Value& m_hw;
};

std::vector<int> Numbers(const json::Value& list) {
    std::vector<int> out;
    for (const json::Value& item : list.items) out.push_back(static_cast<int>(item.number));
    return out;
}

// The items of a list as text: "2.4" as it is, a number as its digits.
std::vector<std::string> Texts(const json::Value& list) {
    std::vector<std::string> out;
    for (const json::Value& item : list.items) {
        out.push_back(item.type == json::Value::Type::kNumber ? std::to_string(static_cast<int>(item.number))
                                                              : item.text);
    }
    return out;
}

// What lists set is what the simulated hardware holds and what the
// library's read-backs report, on a single-load, a dual-load and a pin card.
TEST(SluTool, ListsSetTheHardware) {
    Result r = Slu("--sim --json shell",
                   "load 1 switch 1,2,5-8 on\n"
                   "load 1 power 2-3 on\n"
                   "load 5 switch 2.1-2.4,244 on\n"
                   "load 7 switch 1-3 on\n"
                   "load 7 selector 5 on\n"
                   "pin 13 aux 1-40 close\n"
                   "pin 13 aux 10-20,10 open\n"
                   "pin 13 abus2-row 5,7 1\n"
                   "hw\n");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<json::Value> lines = json::ParseLines(r.out);
    ASSERT_EQ(lines.size(), 9u) << r.out;
    const HardwareView hw(lines[8]);
    const std::vector<int> switches = {1, 2, 5, 6, 7, 8};
    EXPECT_EQ(hw.Bank(1, "switch")["bytes"][0].number, 0xF3);
    EXPECT_EQ(Numbers(hw.Bank(1, "switch")["hardware"]), switches);
    EXPECT_EQ(Numbers(hw.Bank(1, "switch")["library"]), switches);
    EXPECT_EQ(Numbers(hw.Bank(1, "power")["hardware"]), (std::vector<int>{2, 3}));
    EXPECT_EQ(Numbers(hw.Bank(1, "power")["library"]), (std::vector<int>{2, 3}));

    const std::vector<std::string> loads = {"2.1", "2.2", "2.3", "2.4", "24.4"};
    EXPECT_EQ(Texts(hw.Bank(5, "switch")["hardware"]), loads);
    EXPECT_EQ(Texts(hw.Bank(5, "switch")["library"]), loads);
    EXPECT_EQ(Numbers(hw.Bank(7, "switch")["hardware"]), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(Numbers(hw.Bank(7, "selector")["hardware"]), (std::vector<int>{5}));
    EXPECT_EQ(Numbers(hw.Bank(7, "selector")["library"]), (std::vector<int>{5}));

    std::vector<int> aux;
    for (int relay = 1; relay <= 40; ++relay) {
        if (relay < 10 || relay > 20) aux.push_back(relay);
    }
    EXPECT_EQ(Numbers(hw.Bank(13, "aux")["hardware"]), aux);
    EXPECT_EQ(Numbers(hw.Bank(13, "aux")["library"]), aux);
    EXPECT_EQ(Numbers(hw.Bank(13, "abus2-row")["hardware"]), (std::vector<int>{5, 7}));
    EXPECT_EQ(Numbers(hw.Bank(13, "abus2-row")["library"]), (std::vector<int>{5, 7}));

    // Each list's own result: the bank's elements it set and the writes it
    // made; on a dual-load card also the switch functions' channel codes.
    EXPECT_EQ(lines[0]["bank"].text, "switch");
    EXPECT_EQ(Numbers(lines[0]["elements"]), switches);
    EXPECT_TRUE(lines[0]["state"].IsBool() && lines[0]["state"].boolean);
    EXPECT_EQ(lines[0]["writes"].number, 1);
    EXPECT_EQ(Numbers(lines[2]["elements"]), (std::vector<int>{5, 6, 7, 8, 96}));
    EXPECT_EQ(Numbers(lines[2]["channel_codes"]), (std::vector<int>{21, 22, 23, 24, 244}));
    EXPECT_EQ(lines[2]["writes"].number, 2);
    EXPECT_EQ(Numbers(lines[3]["elements"]), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(lines[4]["bank"].text, "selector");
    EXPECT_EQ(lines[5]["writes"].number, 5);
    EXPECT_EQ(lines[6]["elements"].items.size(), 11u) << "a duplicate is set once";
    EXPECT_TRUE(lines[6]["state"].IsBool() && !lines[6]["state"].boolean);
    EXPECT_EQ(lines[6]["writes"].number, 2);
    EXPECT_EQ(lines[7]["bank"].text, "abus2-row");
    EXPECT_FALSE(lines[7].Has("channel_codes")) << "relays have no channel codes";
}

// Every bank the library lists, of every card the simulated chassis holds,
// is driven by its name alone: the names and elements come from the tool's
// own scan and banks, every element of each bank is set, and the hardware
// holds them.
TEST(SluTool, EveryBankTheLibraryListsIsDrivenByItsName) {
    Result r = Slu("--sim --json scan");
    ASSERT_EQ(r.status, 0) << r.err;
    const json::Value scan = json::Parse(r.out);
    std::string commands;
    std::vector<std::pair<int, std::string>> banks;
    for (const json::Value& slot : scan["slots"].items) {
        if (slot["banks"].items.empty()) continue;
        const std::string number = std::to_string(static_cast<int>(slot["slot"].number));
        Result info = Slu("--sim --json banks " + number);
        ASSERT_EQ(info.status, 0) << info.err;
        const json::Value list = json::Parse(info.out);
        for (const json::Value& bank : list["banks"].items) {
            const int elements = static_cast<int>(bank["elements"].number);
            std::string all = "1-" + std::to_string(elements);
            // A bank of loads is typed CH.LOAD: every load of every channel.
            if (bank["element"].text == "load") {
                const int loads = static_cast<int>(slot["capabilities"]["loads_per_channel"].number);
                all = "1.1-" + std::to_string(elements / loads) + "." + std::to_string(loads);
            }
            const std::string command = slot["kind"].text == "pin" ? "pin " : "load ";
            commands += command + number + " " + bank["name"].text + " " + all + " on\n";
            banks.emplace_back(std::stoi(number), bank["name"].text);
        }
    }
    ASSERT_GE(banks.size(), 40u) << r.out;
    r = Slu("--sim --json shell", commands + "hw\n");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<json::Value> lines = json::ParseLines(r.out);
    ASSERT_EQ(lines.size(), banks.size() + 1) << r.out;
    const HardwareView hw(lines.back());
    for (size_t i = 0; i < banks.size(); ++i) {
        SCOPED_TRACE(std::to_string(banks[i].first) + " " + banks[i].second);
        const json::Value& bank = hw.Bank(banks[i].first, banks[i].second);
        EXPECT_EQ(lines[i]["bank"].text, banks[i].second);
        EXPECT_EQ(lines[i]["elements"].items.size(), static_cast<size_t>(bank["elements"].number));
        EXPECT_EQ(bank["hardware"].items.size(), static_cast<size_t>(bank["elements"].number));
        EXPECT_EQ(Texts(bank["hardware"]), Texts(bank["library"]));
        EXPECT_GT(lines[i]["writes"].number, 0);
    }
}

// A batch call that fails says so as every failed call does, with the
// library's sentence of what failed and the register writes it made before
// the failure.
TEST(SluTool, AFailedListSaysHowManyWritesWentOut) {
    // The stand-in driver fails only the writes of one register: the third
    // aux register of its pin card in slot 5, a register of its M5522A in 9.
    auto failing = [](const char* reg) {
        return portable::Environment{{"SLU_BACKEND", std::string("quickusb:") + SLU_STANDIN_PATH},
                                     {"QUSB_STANDIN_FAIL", "write"},
                                     {"QUSB_STANDIN_FAIL_REGISTER", reg}};
    };
    const std::string driverCode = "1 QUICKUSB_ERROR (an error code of the USB driver (QuickUSB), passed up unchanged)";
    struct Failure {
        const char* arguments;
        const char* reg;
        const char* writes;
    } failures[] = {
        {"pin 5 aux 1-40 close", "5:11", "; 2 register writes made\n"},
        {"load 9 switch 1.1-24.4 on", "9:8", "; 2 register writes made\n"},
        // One relay goes out the same way, in the failing register.
        {"pin 5 aux 17 close", "5:11", "; 0 register writes made\n"},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.arguments);
        Result r = Slu(f.arguments, "", failing(f.reg));
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(r.err.rfind("SetBankElements failed: " + driverCode, 0), 0u) << r.err;
        EXPECT_TRUE(Has(r.err, "USB driver")) << "the library's sentence: " << r.err;
        ASSERT_GE(r.err.size(), std::strlen(f.writes));
        EXPECT_EQ(r.err.substr(r.err.size() - std::strlen(f.writes)), f.writes) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }

    Result r = Slu("--json pin 5 aux 1-40 close", "", failing("5:11"));
    EXPECT_EQ(r.status, 1) << r.err;
    json::Value error = json::Parse(r.err);
    EXPECT_EQ(error["error"].text, "call");
    EXPECT_EQ(error["function"].text, "SetBankElements");
    EXPECT_EQ(error["code"].number, 1);
    EXPECT_EQ(error["name"].text, "QUICKUSB_ERROR");
    EXPECT_EQ(error["writes"].number, 2);
    EXPECT_TRUE(Has(error["detail"].text, "USB driver")) << error["detail"].text;

    r = Slu("pin 5 aux 1-16 close", "", failing("5:11"));
    EXPECT_EQ(r.status, 0) << "the failing register is not among these: " << r.err;
    EXPECT_TRUE(Has(r.out, "slot 5: aux 1-16 closed (2 register writes)")) << r.out;
}

// Commands that only look open the unit with AttachSLU: the trace shows
// reads, and no register write and no module setting; the commands that
// change something write.
TEST(SluTool, LookingNeverWrites) {
    for (const char* command : {"info", "show", "show 13", "--json show", "scan", "peek 1 0", "cfg 1", "list", "dio", "od", "dac 1", "load 1 show",
                                "pin 8 show", "banks 8", "hw", "--json scan", "--json hw", "help"}) {
        SCOPED_TRACE(command);
        Result r = Slu(std::string("--sim --trace ") + command);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(Writes(r.err).empty()) << r.err;
    }
    Result r = Slu("--sim --trace info");
    EXPECT_TRUE(Has(r.err, "] read ")) << r.err;
    r = Slu("--sim --trace poke 1 4 0x10");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.err, "0A 01 04 10 FF FF FF FF")) << r.err;
    EXPECT_GE(Writes(r.err).size(), 42u) << "InitSLU programs the module and initialises every card: " << r.err;
}

// A failure to open says what the library says, then what the backend
// says of it, and how to get going without the hardware.
TEST(SluTool, OpenFailuresSayWhatWentWrongAndSuggestTheSimulator) {
    struct Failure {
        const char* arguments;
        portable::Environment env;
        std::vector<std::string> inErr;
    } failures[] = {
        {"info",
         {{"SLU_BACKEND", "bogus"}},
         {"AttachSLU failed: 3 QUICKUSB_ERROR (an error code of the USB driver",
          "backend: SLU_BACKEND: invalid backend \"bogus\"", "(at character 1)", "hint: add --sim"}},
        {"info",
         {{"SLU_BACKEND", "sim:R1950@9"}},
         {"AttachSLU failed: 3", "backend: SLU_BACKEND: invalid backend \"sim:R1950@9\": unit address 9 is outside 0..7",
          "hint: add --sim"}},
        {"info",
         {{"SLU_BACKEND", "quickusb:/nonexistent/libquickusb.so"}},
         {"AttachSLU failed: -22 SLU_ERR_DRIVER_NOT_LOADED (the USB driver library could not be loaded)",
          "backend: quickusb", "/nonexistent/libquickusb.so", "hint: add --sim"}},
        {"--sim --module 1 info",
         {},
         {"AttachSLU failed: 3", "backend: sim: built-in simulated chassis, 1 module", "hint: 'slu --sim list'"}},
        {"--sim --module 1 load 1 switch 3 1", {}, {"AttachSLU failed: 3", "hint: 'slu --sim list'"}},
        {"list", {}, {"FindUSBList failed: -22", "backend: quickusb", "hint: add --sim"}},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.arguments + (f.env.empty() ? std::string() : " with " + f.env[0].second));
        Result r = Slu(f.arguments, "", f.env);
        EXPECT_EQ(r.status, 1) << r.err;
        for (const std::string& part : f.inErr) EXPECT_TRUE(Has(r.err, part)) << part << " in: " << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

TEST(SluTool, VersionHelpAndOptionsAfterTheCommand) {
    Result r = Slu("--version");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string("slu ") + SLU_PROJECT_VERSION + " (libslu " + SLU_PROJECT_VERSION + ")\n");

    for (const char* help : {"help", "--help"}) {
        r = Slu(help);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(Has(r.out, "Usage: slu")) << r.out;
        EXPECT_TRUE(Has(r.out, "InitSLU, which first\ninitialises every card")) << r.out;
        EXPECT_TRUE(Has(r.out, "AttachSLU and write nothing")) << r.out;
        EXPECT_TRUE(Has(r.out, "  poke                        * write VALUE")) << r.out;
        // The options as they are typed: a value of --sim and --trace only
        // after '='.
        EXPECT_TRUE(Has(r.out, "\n  --sim[=CHASSIS] ")) << r.out;
        EXPECT_TRUE(Has(r.out, "\n  --trace[=stdout|FILE] ")) << r.out;
        EXPECT_TRUE(Has(r.out, "\n  --module N ")) << r.out;
        EXPECT_FALSE(Has(r.out, "TEXT")) << r.out;
    }
    r = Slu("help load");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "Usage: slu load")) << r.out;
    EXPECT_TRUE(Has(r.out, "CH.LOAD")) << r.out;
    EXPECT_TRUE(Has(r.out, "'slu banks SLOT' lists")) << r.out;
    EXPECT_TRUE(Has(r.out, "opens it with InitSLU, which first\ninitialises every card")) << r.out;
    r = Slu("help info");
    EXPECT_FALSE(Has(r.out, "InitSLU")) << "a look says nothing of initialising: " << r.out;
    // A command of a command stands after the slot.
    r = Slu("help load sense");
    EXPECT_TRUE(Has(r.out, "Usage: slu load SLOT sense ")) << r.out;
    r = Slu("help load bogus");
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Has(r.err, "command \"load bogus\": not a command")) << r.err;

    const Case after[] = {
        {"list --sim", 0, "QUSB-0", ""},
        {"--sim list --json", 0, "{\"modules\":[\"QUSB-0\"]}", ""},
        {"info --json --sim=R1950@2", 0, "\"address\":2", ""},
        {"load 1 switch 3 on --sim", 0, "slot 1: switch 3 on", ""},
        {"peek 0 0 --module 0 --sim", 0, "0x1E", ""},
    };
    for (const Case& c : after) Expect(c);
}

// --json: every result and every error one JSON object, booleans as
// booleans, what is not known as null.
TEST(SluTool, JsonResultsAndErrorsParse) {
    Result r = Slu("--sim --json info");
    ASSERT_EQ(r.status, 0) << r.err;
    json::Value info = json::Parse(r.out);
    // What the unit has, by the fields of SLUUnitCapabilities.
    EXPECT_EQ(info["capabilities"]["model_code"].number, 30);
    EXPECT_EQ(info["capabilities"]["model"].text, "R1900A");
    EXPECT_EQ(info["capabilities"]["slots"].number, 21);
    EXPECT_EQ(info["capabilities"]["dacs"].number, 2);
    EXPECT_TRUE(Has(info["capabilities"]["status"].text, "status register")) << info["capabilities"]["status"].text;
    EXPECT_TRUE(info["status"].IsBool());
    EXPECT_TRUE(info["read_only"].boolean);
    EXPECT_TRUE(info["digital_output"].IsNull()) << "write-only, and not set by a look";
    EXPECT_TRUE(info["dac1_volts"].IsNull());

    r = Slu("--sim --json scan");
    ASSERT_EQ(r.status, 0) << r.err;
    json::Value scan = json::Parse(r.out);
    EXPECT_EQ(scan["slots"].items.size(), 21u);
    const json::Value& first = scan["slots"][0];
    EXPECT_EQ(first["kind"].text, "load");
    EXPECT_TRUE(Has(first["description"].text, "R2401A")) << first["description"].text;
    EXPECT_EQ(first["card_id"].number, 1);
    EXPECT_EQ(first["capabilities"]["channels"].number, 8);
    EXPECT_EQ(first["capabilities"]["family"].text, "single-load");
    EXPECT_EQ(first["capabilities"]["settle_ticks"].number, 170000);
    EXPECT_EQ(Texts(first["banks"]), (std::vector<std::string>{"switch", "power"}));
    EXPECT_TRUE(first["answered"].boolean);
    EXPECT_EQ(scan["slots"][4]["capabilities"]["channel_code_rule"].text, "load");
    EXPECT_EQ(scan["slots"][7]["capabilities"]["uut_to_inst_bus_relays"].number, 16);
    EXPECT_EQ(scan["slots"][7]["capabilities"]["a_bus_to_inst_bus_relays"].number, 16);
    EXPECT_EQ(scan["slots"][12]["capabilities"]["aux_relays"].number, 40);
    EXPECT_TRUE(scan["slots"][12]["capabilities"]["dac1_dac2_gnd"].boolean);
    EXPECT_TRUE(scan["slots"][14]["kind"].IsNull()) << "an empty slot";
    EXPECT_TRUE(scan["slots"][14]["capabilities"].IsNull());
    EXPECT_TRUE(scan["slots"][14]["banks"].items.empty());
    r = Slu("--sim=R1950 --json scan");
    EXPECT_EQ(json::Parse(r.out)["slots"].items.size(), 6u);
    EXPECT_EQ(json::Parse(r.out)["capabilities"]["slots"].number, 6);
    EXPECT_EQ(json::Parse(r.out)["capabilities"]["dacs"].number, 0);

    // A bank as GetSlotBanks describes it.
    r = Slu("--sim --json banks 13");
    ASSERT_EQ(r.status, 0) << r.err;
    const json::Value banks = json::Parse(r.out)["banks"];
    ASSERT_GE(banks.items.size(), 1u) << r.out;
    EXPECT_EQ(banks[0]["name"].text, "aux");
    EXPECT_EQ(banks[0]["elements"].number, 40);
    EXPECT_EQ(banks[0]["element"].text, "relay");
    EXPECT_EQ(banks[0]["first_register"].number, 9);
    EXPECT_EQ(banks[0]["bit_offset"].number, 0);
    EXPECT_GT(banks[0]["settle_ticks"].number, 0);

    r = Slu("--sim --json pin 8 dac1dac2gnd 1 0 on");
    ASSERT_EQ(r.status, 0) << r.err;
    json::Value dac = json::Parse(r.out);
    EXPECT_TRUE(dac["dac1"].IsBool() && dac["dac1"].boolean);
    EXPECT_TRUE(dac["dac2"].IsBool() && !dac["dac2"].boolean);
    r = Slu("--sim --json load 7 selector 12 on");
    EXPECT_EQ(json::Parse(r.out)["bank"].text, "selector");
    EXPECT_EQ(Numbers(json::Parse(r.out)["elements"]), (std::vector<int>{12}));
    r = Slu("--sim --json pin 13 bypass 1,4 1");
    EXPECT_EQ(Numbers(json::Parse(r.out)["elements"]), (std::vector<int>{1, 4}));
    EXPECT_TRUE(json::Parse(r.out)["state"].boolean);
    r = Slu("--sim --json shell", "pin 8 abus1-row 17 close\npin 8 dac1dac2gnd 1 0 1\npin 8 show\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const json::Value show = json::ParseLines(r.out).back()["read_backs"];
    EXPECT_EQ(Numbers(show["abus1-row"]), (std::vector<int>{17}));
    EXPECT_TRUE(show["uut-instbus"].items.empty());
    EXPECT_TRUE(show["dac1"].IsBool() && show["dac1"].boolean);
    EXPECT_TRUE(show["dac2"].IsBool() && !show["dac2"].boolean);

    // Errors go to standard error as objects of their own, with the exit
    // status of the text mode.
    struct Error {
        const char* arguments;
        int status;
        const char* kind;
        const char* function;  // for a failed call
        int code;
        const char* name;
    } errors[] = {
        {"--sim --json load 1 sense 129", 1, "call", "SetLoadCardCurrentSense", -14, "SLU_ERR_RANGE"},
        {"--sim --json --module 2 info", 1, "call", "AttachSLU", 3, "QUICKUSB_ERROR"},
        {"--json list", 1, "call", "FindUSBList", -22, "SLU_ERR_DRIVER_NOT_LOADED"},
        {"--sim --json load 1 switch 3 2", 2, "usage", nullptr, 0, nullptr},
        {"--sim --json bogus", 2, "usage", nullptr, 0, nullptr},
        {"--json --sim=R1950@9 info", 2, "usage", nullptr, 0, nullptr},
        {"--json --sim info extra", 2, "usage", nullptr, 0, nullptr},
    };
    for (const Error& e : errors) {
        SCOPED_TRACE(e.arguments);
        r = Slu(e.arguments);
        EXPECT_EQ(r.status, e.status) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
        json::Value error = json::Parse(r.err);
        EXPECT_EQ(error["error"].text, e.kind);
        EXPECT_FALSE(error["text"].text.empty());
        if (e.function == nullptr) continue;
        EXPECT_FALSE(error["detail"].text.empty());
        EXPECT_EQ(error["function"].text, e.function);
        EXPECT_EQ(error["code"].number, e.code);
        EXPECT_EQ(error["name"].text, e.name);
    }
    json::Value open = json::Parse(Slu("--sim --json --module 2 info").err);
    EXPECT_TRUE(Has(open["backend"].text, "sim: built-in simulated chassis")) << open["backend"].text;
    EXPECT_FALSE(open["hint"].text.empty());
}

// The hardware view as structured JSON: the simulated hardware's banks
// (SLUSimGetBanks), their registers and elements on or closed, beside the
// library's read-backs of the banks of the same names.
TEST(SluTool, HardwareViewAsJson) {
    Result r = Slu("--sim --json shell", "load 1 switch 3 on\nload 5 switch 2.4 on\npin 13 aux 40 1\nhw\n");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<json::Value> lines = json::ParseLines(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    const json::Value& view = lines[3];
    const HardwareView hw(view);
    EXPECT_TRUE(Has(view["module"].text, "QUSB-0: R1900A (model 30)")) << view["module"].text;
    EXPECT_TRUE(Has(view["module"].text, "3=0x00A2")) << "InitSLU programmed the module: " << view["module"].text;
    EXPECT_TRUE(Has(view["unit"].text, "1E (30)")) << "the model code register: " << view["unit"].text;
    EXPECT_EQ(hw.Bank(1, "switch")["first_register"].number, 4);
    EXPECT_EQ(hw.Bank(1, "switch")["bit_offset"].number, 0);
    EXPECT_EQ(hw.Bank(1, "switch")["bytes"][0].number, 0x04);
    EXPECT_EQ(Numbers(hw.Bank(1, "switch")["hardware"]), (std::vector<int>{3}));
    EXPECT_EQ(Numbers(hw.Bank(1, "switch")["library"]), (std::vector<int>{3}));
    EXPECT_EQ(Texts(hw.Bank(5, "switch")["hardware"]), (std::vector<std::string>{"2.4"}));
    EXPECT_EQ(Texts(hw.Bank(5, "switch")["library"]), (std::vector<std::string>{"2.4"}));
    EXPECT_EQ(Numbers(hw.Bank(13, "aux")["hardware"]), (std::vector<int>{40}));
    EXPECT_EQ(hw.Bank(13, "aux")["elements"].number, 40);
    EXPECT_EQ(hw.Bank(13, "aux")["bytes"].items.size(), 5u) << "registers 9 to 13";
    EXPECT_EQ(hw.Bank(13, "aux")["bytes"][4].number, 0x80);
    // The hardware's bank that the library keeps none of.
    EXPECT_TRUE(hw.Bank(13, "upper-nibble")["library"].IsNull());
    EXPECT_EQ(hw.Bank(13, "bypass")["bit_offset"].number, 0);
    EXPECT_EQ(hw.Bank(8, "bypass")["bit_offset"].number, 4);

    // A look knows the hardware, not what the library set.
    r = Slu("--sim --json hw");
    ASSERT_EQ(r.status, 0) << r.err;
    const json::Value looked = json::Parse(r.out);
    EXPECT_TRUE(HardwareView(looked).Bank(1, "switch")["library"].IsNull());
    EXPECT_TRUE(HardwareView(looked).Bank(1, "switch")["hardware"].items.empty());
}

// The whole chassis in one table: on the unit a shell set, every element
// as the library set it; on a look, what the hardware can tell.
TEST(SluTool, ShowGivesTheWholeChassisAtAGlance) {
    Result r = Slu("--sim --json shell", "load 1 switch 3 on\npin 13 abus1-row 17 close\ndio 0x5A\nshow\nshow 13\n");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<json::Value> lines = json::ParseLines(r.out);
    ASSERT_EQ(lines.size(), 5u) << r.out;
    const json::Value& all = lines[3];
    EXPECT_TRUE(all["read_backs_known"].boolean);
    EXPECT_EQ(all["io"]["digital_output"].number, 0x5A);
    ASSERT_EQ(all["slots"].items.size(), 21u);
    auto bank = [](const json::Value& slot, const std::string& name) -> const json::Value& {
        for (const json::Value& b : slot["banks"].items) {
            if (b["name"].text == name) return b;
        }
        throw std::runtime_error("no bank " + name);
    };
    EXPECT_EQ(Numbers(bank(all["slots"][0], "switch")["set"]), (std::vector<int>{3}));
    EXPECT_TRUE(Numbers(bank(all["slots"][0], "power")["set"]).empty());
    EXPECT_EQ(Numbers(bank(all["slots"][12], "abus1-row")["set"]), (std::vector<int>{17}));
    EXPECT_TRUE(all["slots"][14]["description"].IsNull());
    EXPECT_TRUE(all["slots"][14]["banks"].items.empty());
    EXPECT_EQ(lines[4]["slot"].number, 13);
    EXPECT_EQ(Numbers(bank(lines[4], "abus1-row")["set"]), (std::vector<int>{17}));

    r = Slu("--sim shell", "pin 13 abus1-row 17 close\nshow 13\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "abus1-row       40  ........ ........ #....... ........ ........  closed: 17")) << r.out;

    // A look cannot know what was set, and says so with its marks.
    r = Slu("--sim show");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "R1900A) at unit address 0, slots 1..21")) << r.out;
    EXPECT_TRUE(Has(r.out, "switch           8  ????????")) << r.out;
    EXPECT_TRUE(Has(r.out, "slot 15  empty")) << r.out;
    EXPECT_TRUE(Has(r.out, "digital output ?")) << r.out;
    r = Slu("--sim --json show");
    ASSERT_EQ(r.status, 0) << r.err;
    const json::Value looked = json::Parse(r.out);
    EXPECT_FALSE(looked["read_backs_known"].boolean);
    EXPECT_TRUE(looked["slots"][0]["banks"][0]["set"].IsNull());
    EXPECT_TRUE(looked["io"]["digital_output"].IsNull());

    Expect({"--sim show 22", 2, "", "slot 22 is not a slot of the R1900A (1..21)"});
}

TEST(SluTool, RunFileBuildsOnOneOpenUnitAndStopsAtTheFirstFailure) {
    Script good("slu_good.txt",
                "# loads build on each other within one open unit\n"
                "load 1 switch 3 1   # channel 3\n"
                "load 1 switch 5 on\n"
                "\n"
                "load 1 show\n");
    Result r = Slu("--sim run " + good.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "switch on:                3 5")) << r.out;
    EXPECT_FALSE(Has(r.out, "> load")) << "no echo without -v";

    r = Slu("--sim run -v " + good.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "> load 1 switch 3 1\nslot 1: switch 3 on (1 register write)\n> load 1 switch 5 on\n"))
        << r.out;

    // A line refused by its checks stops the file before its first line.
    Script bad("slu_bad.txt", "load 1 switch 3 1\n\nload 1 switch 99 1\nload 1 show\n");
    r = Slu("--sim run " + bad.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Has(r.err, bad.path() + ":3: error: channel 99: the switch bank of the R2401A in slot 1")) << r.err;
    EXPECT_TRUE(Has(r.err, bad.path() + ": no line was run: 1 line refused")) << r.err;
    EXPECT_TRUE(r.out.empty()) << "line 1 ran: " << r.out;

    // What only the open unit lets the library refuse stops the run there.
    Script failing("slu_failing.txt", "load 1 switch 3 on\nload 1 sense 129\nload 1 show\n");
    r = Slu("--sim run " + failing.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.out, "slot 1: switch 3 on")) << r.out;
    EXPECT_TRUE(Has(r.err, failing.path() + ":2: SetLoadCardCurrentSense failed: -14")) << r.err;
    EXPECT_TRUE(Has(r.err, failing.path() + ":2: stopped here; the lines after it were not run")) << r.err;
    EXPECT_FALSE(Has(r.out, "switch on:")) << "line 3 ran: " << r.out;

    r = Slu("--sim --json run " + bad.path());
    json::Value error = json::Parse(r.err);
    EXPECT_EQ(error["line"].number, 3);
    EXPECT_EQ(error["file"].text, bad.path());

    r = Slu("--sim run " + portable::TempPath("slu_no_such_file"));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.err, "run: cannot open")) << r.err;
}

TEST(SluTool, ShellRunsEveryLineWithItsNumberInEachError) {
    Result r = Slu("--sim shell",
                   "pin 13 aux 1 1\n"
                   "pin 13 aux 0 1   # relay 0 is no relay\n"
                   "# a comment\n"
                   "bogus\n"
                   "pin 13 show\n"
                   "help\n"
                   "help load\n"
                   "quit\n"
                   "load 1 show\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Has(r.err, "stdin:2: error: relay 0: the aux bank of the R4610A in slot 13 has relays 1..40")) << r.err;
    EXPECT_TRUE(Has(r.err, "stdin:4: error: command \"bogus\": not a command; 'help' lists them")) << r.err;
    EXPECT_TRUE(Has(r.out, "aux closed:               1\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "quit or exit ends the shell")) << "help in the shell: " << r.out;
    EXPECT_TRUE(Has(r.out, "Usage: load [OPTIONS] slot")) << r.out;
    EXPECT_FALSE(Has(r.out, "switch on")) << "lines after quit ran: " << r.out;

    // A look and then a change: the change opens the unit to control it,
    // and the look after it reports what the library set.
    r = Slu("--sim shell", "info\ndio 0x5A\ninfo\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "digital output:    unknown")) << r.out;
    EXPECT_TRUE(Has(r.out, "digital output:    0x5A (as last set)")) << r.out;
}

// The longest line the shell and run files take; the tool's kMaxLineBytes.
constexpr size_t kMaxLine = 64 * 1024;

// A line longer than the limit is an error that names its file (or stdin)
// and line, and stops the run or the shell with exit status 1, reading no
// more than the limit: an endless line does not fill the memory.
TEST(SluTool, ALineLongerThan64KiBStopsTheRunAndTheShell) {
    const std::string overlong(kMaxLine + 1, 'x');
    // Looks only, which open the unit without the bring-up's settle waits.
    // A run reads its whole file before the first line runs: none of it runs.
    Script longFile("slu_long.txt", "cfg 1\n" + overlong + "\ninfo\n");
    Result r = Slu("--sim run " + longFile.path());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Has(r.err, longFile.path() + ":2: the line is longer than 65536 bytes (64 KiB)")) << r.err;
    EXPECT_TRUE(Has(r.err, longFile.path() + ":2: stopped here; no line of the file was run")) << r.err;
    EXPECT_TRUE(r.out.empty()) << "a line of the file ran: " << r.out;

    r = Slu("--sim --json run " + longFile.path());
    EXPECT_EQ(r.status, 1) << r.err;
    json::Value error = json::Parse(r.err);
    EXPECT_EQ(error["error"].text, "failed");
    EXPECT_EQ(error["file"].text, longFile.path());
    EXPECT_EQ(error["line"].number, 2);
    EXPECT_TRUE(Has(error["text"].text, "longer than 65536 bytes")) << error["text"].text;

    // A line of just the limit is a line (here a comment).
    Script atLimit("slu_at_limit.txt", "#" + std::string(kMaxLine - 1, 'x') + "\ncfg 1\n");
    r = Slu("--sim run " + atLimit.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "slot 1 configuration")) << r.out;

    // An overlong line without an end, as the last of the file.
    Script unended("slu_unended.txt", std::string(3 * kMaxLine, 'x'));
    r = Slu("--sim run " + unended.path());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Has(r.err, unended.path() + ":1: the line is longer than 65536 bytes")) << r.err;

    r = Slu("--sim shell", "cfg 1\n\n" + overlong + "\ninfo\n");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Has(r.err, "stdin:3: the line is longer than 65536 bytes (64 KiB)")) << r.err;
    EXPECT_TRUE(Has(r.err, "the shell stops here")) << r.err;
    EXPECT_TRUE(Has(r.out, "slot 1 configuration")) << r.out;
    EXPECT_FALSE(Has(r.out, "unit address")) << "a line after the long one ran: " << r.out;

    r = Slu("--sim --json shell", overlong);
    EXPECT_EQ(r.status, 1) << r.err;
    error = json::Parse(r.err);
    EXPECT_EQ(error["file"].text, "stdin");
    EXPECT_EQ(error["line"].number, 1);

#if !defined(_WIN32)
    // An endless line: the run ends at once.
    r = Slu("--sim run /dev/zero");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Has(r.err, "/dev/zero:1: the line is longer than 65536 bytes")) << r.err;
#endif
}

// A run FILE that cannot be read is named with the reason, exit status 1,
// whether it is missing, a directory or not readable.
TEST(SluTool, RunNamesAFileItCannotReadAndWhy) {
    const std::string missing = portable::TempPath("slu_no_such_file");
    Result r = Slu("--sim run " + missing);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.err, "run: cannot open " + missing + ": ")) << r.err;
    EXPECT_TRUE(Has(r.err, "o such file")) << r.err;

    std::filesystem::path folder = portable::TempPath("slu_run_folder");
    std::filesystem::create_directories(folder);
    r = Slu("--sim run " + folder.string());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Has(r.err, "run: cannot read " + folder.string() + ": it is a directory")) << r.err;
    r = Slu("--sim --json run " + folder.string());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Has(json::Parse(r.err)["text"].text, "it is a directory")) << r.err;
    std::filesystem::remove_all(folder);
}

TEST(SluTool, RunNamesAFileWithoutReadPermission) {
    Script locked("slu_locked.txt", "cfg 1\n");
    std::filesystem::permissions(locked.path(), std::filesystem::perms::none);
    if (std::ifstream(locked.path()).is_open()) {
        std::filesystem::permissions(locked.path(), std::filesystem::perms::owner_all);
        GTEST_SKIP() << "a file without permissions is readable here (root, or Windows)";
    }
    Result r = Slu("--sim run " + locked.path());
    std::filesystem::permissions(locked.path(), std::filesystem::perms::owner_all);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Has(r.err, "run: cannot open " + locked.path() + ": ")) << r.err;
    EXPECT_TRUE(Has(r.err, "ermission denied")) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
}

// Whether text is well-formed UTF-8: no stray or missing continuation byte,
// no overlong form, no surrogate, nothing above U+10FFFF.
bool WellFormedUtf8(const std::string& text) {
    for (size_t at = 0; at < text.size();) {
        unsigned char lead = static_cast<unsigned char>(text[at]);
        size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || at + length > text.size()) return false;
        unsigned long point = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t i = 1; i < length; ++i) {
            unsigned char c = static_cast<unsigned char>(text[at + i]);
            if ((c & 0xC0) != 0x80) return false;
            point = (point << 6) | (c & 0x3F);
        }
        const unsigned long least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < least[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
        at += length;
    }
    return true;
}

// --json output is UTF-8 that a strict reader takes whatever bytes the
// arguments or lines hold: what is not UTF-8 is U+FFFD, one for each
// ill-formed part, and a control character an escape.
TEST(SluTool, JsonIsUtf8WhateverBytesTheArgumentsHold) {
    const std::string kFffd = "\xEF\xBF\xBD";
#if !defined(_WIN32)
    // Bytes on the command line (the Windows command line is UTF-16).
    struct Argument {
        const char* arguments;
        const char* argument;  // the usage error's "argument", if any
        std::string inText;
    } arguments[] = {
        {"--json --sim load '\xff' switch 1 on", "slot", "slot \"" + kFffd + "\": a number is"},
        {"--json '\xfe\xff' --sim", nullptr, "command \"" + kFffd + kFffd + "\": not a command"},
        // A bank name the library refuses, in its sentence.
        {"--json --sim load 1 '\xe2\x82'", "bank", "bank \"" + kFffd + "\""},
        {"--json --sim load 1 '\xed\xa0\x80'", "bank", "bank \"" + kFffd + kFffd + kFffd + "\""},
        {"--json 'caf\xc3\xa9' --sim", nullptr, "command \"caf\xc3\xa9\": not a command"},
    };
    for (const Argument& a : arguments) {
        SCOPED_TRACE(a.arguments);
        Result r = Slu(a.arguments);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(WellFormedUtf8(r.err)) << r.err;
        json::Value error = json::Parse(r.err);
        EXPECT_EQ(error["error"].text, "usage");
        if (a.argument != nullptr) {
            EXPECT_EQ(error["argument"].text, a.argument);
        }
        EXPECT_TRUE(Has(error["text"].text, a.inText)) << error["text"].text;
    }
#endif
    // Every byte that cannot start a sequence, and the forms UTF-8 forbids,
    // as command words of the shell: each error one line of UTF-8 JSON.
    std::vector<std::string> words;
    for (int byte = 0x80; byte <= 0xFF; ++byte) words.push_back("x" + std::string(1, static_cast<char>(byte)) + "y");
    const std::string forms[] = {
        "\xc0\xaf",          // overlong '/'
        "\xe0\x80\xaf",      // overlong, three bytes
        "\xf0\x80\x80\xaf",  // overlong, four bytes
        "\xed\xa0\x80",      // a surrogate
        "\xf4\x90\x80\x80",  // above U+10FFFF
        "\xf8\x88\x80\x80\x80",
        "\xe2\x82",          // cut short
        "a\x01" "b",         // a control character
    };
    for (const std::string& form : forms) words.push_back("x" + form);
    words.push_back("x\xf0\x9f\x98\x80\xc3\xa9");  // well-formed: kept as it is
    std::string input;
    for (const std::string& word : words) input += word + "\n";
    Result r = Slu("--sim --json shell", input);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(WellFormedUtf8(r.err)) << r.err;
    std::vector<json::Value> errors = json::ParseLines(r.err);
    ASSERT_EQ(errors.size(), words.size()) << r.err;
    for (const json::Value& error : errors) EXPECT_TRUE(Has(error["text"].text, "not a command")) << error["text"].text;
    EXPECT_TRUE(Has(errors[0]["text"].text, "command \"x" + kFffd + "y\"")) << errors[0]["text"].text;
    EXPECT_TRUE(Has(r.err, "command \\\"xa\\u0001b\\\"")) << r.err;
    EXPECT_TRUE(Has(errors.back()["text"].text, "command \"x\xf0\x9f\x98\x80\xc3\xa9\"")) << errors.back()["text"].text;
}

// The tour runs on whatever simulated chassis it is given, and leaves no
// file behind in the system's folder for temporary files.
TEST(SluTool, DemoToursTheChassisItIsGiven) {
    std::filesystem::path folder = portable::TempPath("slu_demo_tmp");
    std::filesystem::create_directories(folder);
    const portable::Environment temp = {{"TMPDIR", folder.string()}, {"TMP", folder.string()}, {"TEMP", folder.string()}};
    Result r = Slu("--sim demo", "", temp);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "Quorvex R2401A 8-Channel High-Current Load Card")) << r.out;
    EXPECT_TRUE(Has(r.out, "agrees")) << r.out;
    EXPECT_FALSE(Has(r.out, "DIFFERS")) << r.out;

    r = Slu("'--sim=R1950@3,2=W3303,4=M5523A,6=R4621A' demo", "", temp);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "unit address:      3")) << r.out;
    // The first card of each family, its banks by the library's names.
    EXPECT_TRUE(Has(r.out, "> slu load 2 switch 3 on")) << r.out;
    EXPECT_TRUE(Has(r.out, "> slu load 2 power 16 on")) << r.out;
    EXPECT_TRUE(Has(r.out, "> slu load 4 switch 2.1 on")) << r.out;
    EXPECT_TRUE(Has(r.out, "> slu load 4 power 24 on")) << r.out;
    EXPECT_TRUE(Has(r.out, "> slu pin 6 aux 3 close")) << r.out;
    EXPECT_TRUE(Has(r.out, "> slu pin 6 abus1-row 32 close")) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\n  power +18-20 +24 +24 +agrees"))) << r.out;
    EXPECT_FALSE(Has(r.out, "DIFFERS")) << r.out;
    EXPECT_FALSE(Has(r.out, "dac1dac2gnd")) << "the R4621A has no DAC relays: " << r.out;

    r = Slu("--sim=R1950 demo", "", temp);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "holds no card the library drives")) << r.out;

    r = Slu("demo", "", temp);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.err, "runs on the simulated chassis only")) << r.err;

    EXPECT_TRUE(std::filesystem::is_empty(folder)) << "the demo left a file behind";
    std::filesystem::remove_all(folder);
}

// The bash completion knows every command the help lists, and completes
// the first word from them.
TEST(SluTool, BashCompletionKnowsEveryCommand) {
    std::ifstream file(SLU_COMPLETION_PATH);
    ASSERT_TRUE(file) << SLU_COMPLETION_PATH;
    std::string script((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    Result help = Slu("help");
    std::string commands = help.out.substr(help.out.find("Commands:"));
    std::regex name(R"(\n  ([a-z][a-z0-9-]*) )");
    std::set<std::string> listed;
    for (std::sregex_iterator it(commands.begin(), commands.end(), name), end; it != end; ++it) listed.insert((*it)[1]);
    EXPECT_GE(listed.size(), 15u) << commands;
    for (const std::string& command : listed) EXPECT_TRUE(Has(script, " " + command + " ")) << command;
    for (const char* group : {"load", "pin"}) {
        Result sub = Slu(std::string("help ") + group);
        std::string list = sub.out.substr(sub.out.find("Commands:"));
        for (std::sregex_iterator it(list.begin(), list.end(), name), end; it != end; ++it) {
            EXPECT_TRUE(Has(script, " " + (*it)[1].str() + " ")) << group << " " << (*it)[1];
        }
    }
#if !defined(_WIN32)
    if (std::system("command -v bash >/dev/null 2>&1") != 0) GTEST_SKIP() << "no bash";
    // Each line completed as bash would: the words of the line, the cursor
    // at its end. The bank words are the library's, which the completion
    // asks the tool for (slu banks SLOT) with the options that choose the
    // unit; without a unit there are only the actions.
    const std::string tool = SLU_CLI_PATH;
    Script lines("slu_completion.sh",
                 std::string("source ") + SLU_COMPLETION_PATH + "\n" +
                     "c() {\n"
                     "    COMP_LINE=$1; COMP_POINT=${#1}\n"
                     "    read -ra COMP_WORDS <<<\"$1\"\n"
                     "    [[ $1 == *' ' ]] && COMP_WORDS+=('')\n"
                     "    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                     "    _slu\n"
                     "    echo \"${COMPREPLY[*]}\"\n"
                     "}\n"
                     "c 'slu lo'\n"
                     "c 'slu --s'\n"
                     "c '" + tool + " --sim load 1 s'\n"
                     "c '" + tool + " --sim=R1950,1=R4620A pin 1 a'\n"
                     "c '" + tool + " --module 0 --sim pin 8 abus1-row 3 '\n"
                     "c '" + tool + " --sim load 5 '\n"
                     "c '" + tool + " load 1 s'\n"
                     "c 'slu help pin '\n");
    Result r = portable::RunProgram("bash", lines.path(), "", portable::TempPath("slu_completion"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "load\n"
              "--sim --station --server\n"
              "switch sense show\n"
              "aux abus1-row abus2-row abus3-row abus4-row abus1-instbus abus2-instbus abus3-instbus abus4-instbus\n"
              "on off close open 1 0\n"
              "switch power sense show off\n"
              "sense show\n"
              "open-all dac1dac2gnd show\n")
        << r.err;
#endif
}

// --sim takes its chassis only after '=', and --trace its target: the word
// after a plain --sim or --trace is the command.
TEST(SluTool, SimAndTraceTakeAValueOnlyAfterEquals) {
    const Case cases[] = {
        {"--sim load 1 switch 3 on", 0, "slot 1: switch 3 on", ""},
        {"--sim=R1950@2 info", 0, "unit address:      2", ""},
        {"--sim= info", 0, "unit address:      0", ""},
        {"--sim=sim:R1950@4 info", 0, "unit address:      4", ""},
        {"--sim R1950 info", 2, "",
         "error: command \"R1950\": not a command; 'slu help' lists them (--sim takes a chassis only as "
         "--sim=CHASSIS)\n"},
        {"R1950 --sim info", 2, "", "error: command \"R1950\": not a command; 'slu help' lists them\n"},
        {"--sim --trace info", 0, "unit address:      0", "] read "},
        {"--sim --trace=stdout cfg 1", 0, "] read ", ""},
        {"--sim --module 0 info", 0, "unit address:      0", ""},
        {"--sim --module=0 info", 0, "unit address:      0", ""},
    };
    for (const Case& c : cases) Expect(c);
}

// A typo of a command, an action, a bank or an option is answered with the
// nearest word there is.
TEST(SluTool, ATypoIsAnsweredWithTheNearestWord) {
    const Case cases[] = {
        {"--sim lod 1 switch 3 on", 2, "", "error: command \"lod\": not a command; did you mean load? 'slu help' lists them\n"},
        {"--sim Info", 2, "", "error: command \"Info\": not a command; did you mean info?"},
        {"--sim scna", 2, "", "did you mean scan?"},
        {"help lod", 2, "", "error: command \"lod\": not a command; did you mean load? 'slu help' lists them\n"},
        {"help pin opn-all", 2, "", "error: command \"pin opn-all\": not a command; did you mean open-all?"},
        // A bank name: the library's sentence lists the card's banks, and
        // the nearest of them, or of the command's actions, is suggested.
        {"--sim load 1 swich 3 on", 2, "",
         "error: bank \"swich\": the R2401A in slot 1 has switch, power; did you mean switch?\n"},
        {"--sim load 1 sens 3", 2, "", "error: bank \"sens\": the R2401A in slot 1 has switch, power; did you mean sense?\n"},
        {"--sim pin 13 opn-all", 2, "", "the R4610A in slot 13 has aux, uut-instbus,"},
        {"--sim pin 13 opn-all", 2, "", "; did you mean open-all?\n"},
        {"--sim pin 8 abus1-rw 3 1", 2, "", "; did you mean abus1-row?\n"},
        {"--sim pin 13 abus5-row 1 1", 2, "", "; did you mean abus1-row, abus2-row, abus3-row or abus4-row?\n"},
        {"--sim info --jsn", 2, "", "error: option \"--jsn\": not an option of info; did you mean --json? 'slu help info'"},
        {"--sim run --chek x.txt", 2, "", "error: option \"--chek\": not an option of run; did you mean --check?"},
        // No suggestion where nothing is near.
        {"--sim load 1 bnk 1 on", 2, "", "error: bank \"bnk\": the R2401A in slot 1 has switch, power\n"},
        {"frobnicate --sim", 2, "", "error: command \"frobnicate\": not a command; 'slu help' lists them\n"},
    };
    for (const Case& c : cases) Expect(c);
    Result r = Slu("--sim shell", "lod 1 switch 3 on\nload 1 swich 3 on\nR1950 info\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Has(r.err, "stdin:3: error: command \"R1950\": not a command; 'help' lists them\n")) << r.err;
    EXPECT_FALSE(Has(r.out, "unit address")) << "info ran: " << r.out;
    EXPECT_TRUE(Has(r.err, "stdin:1: error: command \"lod\": not a command; did you mean load? 'help' lists them\n"))
        << r.err;
    EXPECT_TRUE(Has(r.err, "stdin:2: error: bank \"swich\": the R2401A in slot 1 has switch, power; did you mean "
                           "switch?\n"))
        << r.err;
}

// What the command line parser would have said is said in the tool's own
// words: a missing argument, one too many, an unknown option, a value of
// the wrong form. Each is a usage error, exit status 2, and nothing is sent.
TEST(SluTool, EveryParseErrorIsTheToolsSentence) {
    const Case cases[] = {
        {"--sim pin 8 dac1dac2gnd 1 0", 2, "",
         "error: dac1dac2gnd takes three states, DAC1 DAC2 GND (each 1 or 0, on or off, close or open), and 2 were "
         "given\n"},
        {"--sim pin 8 dac1dac2gnd 1 0 1 1", 2, "", "error: dac1dac2gnd takes three states, DAC1 DAC2 GND"},
        {"--sim pin 8 dac1dac2gnd", 2, "", "and 0 were given\n"},
        {"--sim --module x info", 2, "", "error: --module \"x\": a module is a number 0..9999, the N of QUSB-N\n"},
        {"--sim --module -1 info", 2, "", "error: --module \"-1\": a module is a number 0..9999"},
        {"--sim info --module", 2, "", "error: --module needs N, the unit behind module QUSB-N (--module 1)\n"},
        {"--sim info --bogus", 2, "", "error: option \"--bogus\": not an option of info; 'slu help info' lists them\n"},
        {"--bogus", 2, "", "error: option \"--bogus\": not an option of slu; 'slu help' lists them\n"},
        {"--sim cfg", 2, "", "error: cfg needs SLOT, a card slot of the unit ('slu help cfg')\n"},
        {"--sim peek 1", 2, "", "error: peek needs REGISTER, register 0..255 ('slu help peek')\n"},
        {"--sim dac", 2, "", "error: dac needs DAC, a DAC of the unit ('slu info' lists them) ('slu help dac')\n"},
        {"--sim load 1 sense", 2, "",
         "error: load SLOT sense needs CHANNEL, the channel, 0 for none, as the card takes it ('slu help load sense')\n"},
        {"--sim run", 2, "", "error: run needs FILE, the file of commands ('slu help run')\n"},
        {"--sim info extra", 2, "", "error: argument \"extra\": info takes no arguments; 'slu help info' says more\n"},
        {"--sim cfg 1 2", 2, "", "error: argument \"2\": cfg takes SLOT and nothing after them; 'slu help cfg' says more\n"},
        {"--sim load 1 switch 3 1 extra", 2, "",
         "error: argument \"extra\": load takes SLOT [BANK] [ELEMENTS] [STATE] and nothing after them; 'slu help load' "
         "says more\n"},
        {"--sim load 1 sense 3 4", 2, "",
         "error: argument \"4\": load SLOT sense takes CHANNEL and nothing after them; 'slu help load sense' says more\n"},
        {"--sim load 1 show extra", 2, "", "error: argument \"extra\": load SLOT show takes no arguments"},
        {"--sim pin 13 aux 3 open-all", 2, "", "error: argument \"aux\": pin SLOT open-all takes no arguments"},
    };
    for (const Case& c : cases) {
        Expect(c);
        Result r = Slu(c.arguments);
        for (const char* words : {"required", "Could not convert", "was not expected", "Run with --help", "TEXT"}) {
            EXPECT_FALSE(Has(r.err, words)) << c.arguments << ": " << r.err;
        }
    }
    // In the shell, with the shell's help.
    Result r = Slu("--sim shell", "cfg\ninfo extra\npin 8 dac1dac2gnd 1\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Has(r.err, "stdin:1: error: cfg needs SLOT, a card slot of the unit ('help cfg')\n")) << r.err;
    EXPECT_TRUE(Has(r.err, "stdin:2: error: argument \"extra\": info takes no arguments; 'help info' says more\n"))
        << r.err;
    EXPECT_TRUE(Has(r.err, "stdin:3: error: dac1dac2gnd takes three states")) << r.err;
    // And as JSON, naming the argument.
    r = Slu("--sim --json cfg");
    EXPECT_EQ(r.status, 2);
    json::Value error = json::Parse(r.err);
    EXPECT_EQ(error["error"].text, "usage");
    EXPECT_EQ(error["argument"].text, "slot");
    EXPECT_EQ(error["text"].text, "cfg needs SLOT, a card slot of the unit ('slu help cfg')");
}

// load SLOT off: every element of every bank of a load card off, in one
// call with one settle wait; the hardware holds it.
TEST(SluTool, LoadOffSwitchesTheWholeCardOffInOneCall) {
    Result r = Slu("--sim --json shell",
                   "load 1 switch 1-8 on\nload 1 power 2-3 on\nload 5 switch 2.1-2.4 on\nload 7 selector 1-3 on\n"
                   "load 1 off\nload 5 off\nload 7 off\nload 10 off\nhw\n");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<json::Value> lines = json::ParseLines(r.out);
    ASSERT_EQ(lines.size(), 9u) << r.out;
    EXPECT_EQ(Texts(lines[4]["banks"]), (std::vector<std::string>{"switch", "power"}));
    EXPECT_FALSE(lines[4]["state"].boolean);
    EXPECT_EQ(lines[4]["writes"].number, 2);
    EXPECT_EQ(lines[5]["writes"].number, 1);
    EXPECT_EQ(Texts(lines[6]["banks"]), (std::vector<std::string>{"switch", "selector", "power"}));
    EXPECT_EQ(lines[7]["writes"].number, 0) << "a card already off costs no write";
    const HardwareView hw(lines[8]);
    for (const auto& [slot, bank] : std::vector<std::pair<int, std::string>>{
             {1, "switch"}, {1, "power"}, {5, "switch"}, {7, "selector"}, {7, "switch"}}) {
        SCOPED_TRACE(std::to_string(slot) + " " + bank);
        EXPECT_TRUE(hw.Bank(slot, bank)["hardware"].items.empty());
        EXPECT_TRUE(hw.Bank(slot, bank)["library"].items.empty());
    }

    r = Slu("--sim load 1 off");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "slot 1: switch, power all off (0 register writes)\n");

    // The digital output's write marks where the last list ends: then the
    // two registers of slot 1 and a single wait.
    r = Slu("--sim --trace=stdout shell", "load 1 switch 1-8 on\nload 1 power 1-8 on\ndio 0\nload 1 off\n");
    ASSERT_EQ(r.status, 0) << r.err;
    size_t marker = r.out.find("slot 0 reg 12 value 0x00");
    ASSERT_NE(marker, std::string::npos) << r.out;
    std::vector<std::string> after;
    std::istringstream rest(r.out.substr(r.out.find('\n', marker) + 1));
    for (std::string line; std::getline(rest, line);) {
        if (Has(line, "] write ") || Has(line, "] wait ")) after.push_back(line);
    }
    ASSERT_EQ(after.size(), 3u) << r.out;
    EXPECT_TRUE(Has(after[0], "slot 1 reg") && Has(after[0], "value 0x00")) << after[0];
    EXPECT_TRUE(Has(after[1], "slot 1 reg") && Has(after[1], "value 0x00")) << after[1];
    EXPECT_TRUE(Has(after[2], "] wait ")) << after[2];
}

// slu run checks its whole file before the first line runs, through a
// handle that only looks: every refused line is named, and none runs.
TEST(SluTool, RunChecksTheWholeFileBeforeItsFirstLine) {
    Script bad("slu_check_bad.txt",
               "reset\n"
               "load 1 switch 3 on\n"
               "info\n"
               "load 1 switch 9 on\n"
               "pin 13 aux 1,41 close   # relay 41 is none\n"
               "load 8 sense 1\n"
               "sleep 3600001\n"
               "lod 1 off\n"
               "cfg 1\n");
    for (const char* run : {"run ", "run --check "}) {
        SCOPED_TRACE(run);
        Result r = Slu(std::string("--sim --trace ") + run + bad.path());
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(r.out.empty()) << "a line ran: " << r.out;
        EXPECT_TRUE(Writes(r.err).empty()) << r.err;
        for (const char* refusal :
             {":4: error: channel 9: the switch bank of the R2401A in slot 1 has channels 1..8\n",
              ":5: error: relay 41: the aux bank of the R4610A in slot 13 has relays 1..40\n",
              ":6: error: slot 8 holds the R4620A, a pin matrix card, not a load card\n",
              ":7: error: ms \"3600001\": a pause is 0..3600000 ms (an hour)\n",
              ":8: error: command \"lod\": not a command; did you mean load? 'help' lists them\n",
              ": no line was run: 5 lines refused, and a file runs only when every line passes its checks\n"}) {
            EXPECT_TRUE(Has(r.err, bad.path() + refusal)) << refusal << r.err;
        }
        EXPECT_FALSE(Has(r.err, ":1: ")) << r.err;
        EXPECT_FALSE(Has(r.err, ":9: ")) << r.err;
    }
    Result r = Slu("--sim --json run " + bad.path());
    std::vector<json::Value> errors = json::ParseLines(r.err);
    ASSERT_EQ(errors.size(), 5u) << r.err;
    EXPECT_EQ(errors[0]["line"].number, 4);
    EXPECT_EQ(errors[0]["argument"].text, "channel");
    EXPECT_EQ(errors[4]["line"].number, 8);

    // A file that passes: --check runs none of it and changes nothing.
    Script good("slu_check_good.txt",
                "load 1 switch 1,2,5-8 on\nsleep 0\nload 1 show\nreset\npin 8 dac1dac2gnd 1 0 1\nload 1 off\ninfo\n");
    r = Slu("--sim --trace run --check " + good.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, good.path() + ": 7 commands checked, every one passes; none was run\n");
    EXPECT_TRUE(Writes(r.err).empty()) << r.err;
    r = Slu("--sim --json run --check " + good.path());
    EXPECT_EQ(r.status, 0) << r.err;
    json::Value checked = json::Parse(r.out);
    EXPECT_EQ(checked["checked"].number, 7);
    EXPECT_TRUE(checked["passed"].boolean);

    // And it runs as it was checked; sleep and reset work in a file.
    r = Slu("--sim run " + good.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "slot 1: switch 1 2 5-8 on (1 register write)\nslept 0 ms\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "switch on:                1 2 5-8\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "unit reset (ResetSLU): every card initialised")) << r.out;
    EXPECT_TRUE(Has(r.out, "slot 1: switch, power all off (0 register writes)\n")) << "the reset turned them off: "
                                                                                       << r.out;
    EXPECT_TRUE(Has(r.out, "digital output:    0x00 (as last set)")) << r.out;
}

// A reset in the shell brings the unit up anew: what was on is off, in the
// hardware and in the library's read-backs.
TEST(SluTool, ResetBringsTheUnitUpAnew) {
    Result r = Slu("--sim --json shell", "load 1 switch 3 on\npin 13 aux 40 close\nreset\nhw\n");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<json::Value> lines = json::ParseLines(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_TRUE(lines[2]["reset"].boolean);
    EXPECT_EQ(lines[2]["function"].text, "ResetSLU");
    const HardwareView hw(lines[3]);
    EXPECT_TRUE(hw.Bank(1, "switch")["hardware"].items.empty());
    EXPECT_TRUE(hw.Bank(1, "switch")["library"].items.empty());
    EXPECT_TRUE(hw.Bank(13, "aux")["hardware"].items.empty());
    r = Slu("--sim sleep 5");
    EXPECT_EQ(r.status, 2) << "sleep is for the lines of a shell or a file";
    EXPECT_TRUE(Has(r.err, "command \"sleep\": not a command")) << r.err;
}

// run --safe-on-failure: a line that fails as it runs leaves every load
// off and every relay open; without it the unit stays as the lines left it.
TEST(SluTool, RunCanLeaveTheUnitSafeWhenALineFails) {
    Result scan = Slu("--sim --json scan");
    ASSERT_EQ(scan.status, 0) << scan.err;
    std::vector<int> pinSlots;
    const json::Value parsed = json::Parse(scan.out);
    for (const json::Value& slot : parsed["slots"].items) {
        if (slot["kind"].text == "pin") pinSlots.push_back(static_cast<int>(slot["slot"].number));
    }
    ASSERT_FALSE(pinSlots.empty());
    // The registers of the banks the file sets, as the library lists them.
    auto firstRegister = [](int slot, const std::string& bank) {
        json::Value banks = json::Parse(Slu("--sim --json banks " + std::to_string(slot)).out)["banks"];
        for (const json::Value& b : banks.items) {
            if (b["name"].text == bank) return static_cast<int>(b["first_register"].number);
        }
        return -1;
    };
    // The digital output's write marks where the lines end and the safe
    // state begins; line 5 fails as it runs (the channel is the library's to
    // refuse, on the open unit).
    Script file("slu_safe.txt",
                "load 1 switch 1-8 on\nload 1 power 1-8 on\npin 8 abus1-row 17 close\npin 8 dac1dac2gnd 1 1 1\n"
                "dio 0x5A\nload 1 sense 129\nload 1 switch 1 on\n");
    Result r = Slu("--sim --trace=stdout run --safe-on-failure " + file.path());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Has(r.err, file.path() + ":6: SetLoadCardCurrentSense failed: -14")) << r.err;
    EXPECT_TRUE(Has(r.err, file.path() + ":6: stopped here")) << r.err;
    const size_t marker = r.out.find("slot 0 reg 12 value 0x5A");
    ASSERT_NE(marker, std::string::npos) << r.out;
    const std::vector<std::string> safe = Writes(r.out.substr(marker + 1));
    auto wrote = [&](int slot, int reg, const char* value) {
        const std::string frame = "slot " + std::to_string(slot) + " reg " + std::to_string(reg) + " value " + value;
        return std::any_of(safe.begin(), safe.end(), [&](const std::string& line) { return Has(line, frame); });
    };
    EXPECT_TRUE(wrote(1, firstRegister(1, "switch"), "0x00")) << r.out;
    EXPECT_TRUE(wrote(1, firstRegister(1, "power"), "0x00")) << r.out;
    EXPECT_TRUE(wrote(8, firstRegister(8, "abus1-row") + 2, "0x00")) << "relay 17: " << r.out;
    // Each pin matrix card's own open-all: its control register 2 at 0x20,
    // which opens the DAC1, DAC2 and GND relays too.
    for (int slot : pinSlots) EXPECT_TRUE(wrote(slot, 2, "0x20")) << slot << ": " << r.out;
    EXPECT_TRUE(Has(r.out, "safe state: every bank of every card off or open")) << r.out;
    EXPECT_FALSE(Has(r.out, "slot 1: switch 1 on")) << "line 7 ran: " << r.out;

    r = Slu("--sim --json run --safe-on-failure " + file.path());
    EXPECT_EQ(r.status, 1) << r.err;
    const json::Value state = json::ParseLines(r.out).back();
    EXPECT_TRUE(state["safe_state"].boolean) << r.out;
    EXPECT_GT(state["writes"].number, 0);
    EXPECT_EQ(Numbers(state["open_all"]), pinSlots);

    // Without the option the run stops and leaves the unit as it is.
    r = Slu("--sim --trace=stdout run " + file.path());
    EXPECT_EQ(r.status, 1) << r.err;
    ASSERT_NE(r.out.find("slot 0 reg 12 value 0x5A"), std::string::npos) << r.out;
    EXPECT_TRUE(Writes(r.out.substr(r.out.find("slot 0 reg 12 value 0x5A") + 1)).empty()) << r.out;
    EXPECT_FALSE(Has(r.out, "safe state")) << r.out;
}

#if !defined(_WIN32)
// A terminal for the tool, as a person at a keyboard has: what is typed
// goes in as keystrokes, what the tool writes comes back.
class Terminal {
public:
    explicit Terminal(const std::vector<std::string>& arguments) {
        struct winsize size = {24, 100, 0, 0};
        m_pid = forkpty(&m_fd, nullptr, nullptr, &size);
        if (m_pid == 0) {
            unsetenv("SLU_BACKEND");
            unsetenv("SLU_TRACE");
            setenv("TERM", "xterm", 1);
            std::vector<char*> argv;
            std::string tool = SLU_CLI_PATH;
            argv.push_back(&tool[0]);
            std::vector<std::string> words = arguments;
            for (std::string& word : words) argv.push_back(&word[0]);
            argv.push_back(nullptr);
            execv(tool.c_str(), argv.data());
            _exit(127);
        }
    }
    ~Terminal() {
        if (m_fd >= 0) close(m_fd);
        if (m_pid > 0 && !m_reaped) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    bool Started() const { return m_pid > 0; }
    void Type(const std::string& keys) {
        // The line editor takes the terminal out of canonical mode after it
        // prints its prompt: keys typed before that would be the kernel's
        // to echo and edit, not the editor's. Every use here is the shell's
        // editor, so wait (a while at most) until it has the terminal.
        for (int i = 0; i < 500; ++i) {
            struct termios mode {};
            if (tcgetattr(m_fd, &mode) != 0 || (mode.c_lflag & ICANON) == 0) break;
            usleep(10000);
        }
        for (size_t at = 0; at < keys.size();) {
            ssize_t n = write(m_fd, keys.data() + at, keys.size() - at);
            if (n <= 0) return;
            at += static_cast<size_t>(n);
        }
    }
    // Reads until what the tool wrote since the last call holds text; false
    // when the tool ends first, or writes nothing for 30 seconds (it hangs).
    bool WaitFor(const std::string& text) {
        for (;;) {
            size_t found = m_seen.find(text, m_from);
            if (found != std::string::npos) {
                m_from = found + text.size();
                return true;
            }
            struct pollfd ready = {m_fd, POLLIN, 0};
            if (poll(&ready, 1, 30000) <= 0) return false;
            char buffer[4096];
            ssize_t n = read(m_fd, buffer, sizeof buffer);
            if (n <= 0) return false;
            m_seen.append(buffer, static_cast<size_t>(n));
        }
    }
    // Waits until the line editor holds the terminal (the line discipline
    // no longer collects lines itself), so that what is typed next reaches
    // the editor and not the kernel's own line editing: the prompt may be
    // printed a moment before the editor takes the terminal.
    bool WaitForEditor() {
        for (int i = 0; i < 1000; ++i) {
            struct termios mode {};
            if (tcgetattr(m_fd, &mode) != 0) return false;
            if ((mode.c_lflag & ICANON) == 0) return true;
            usleep(10000);
        }
        return false;
    }
    // The exit status, once the tool has ended.
    int Status() {
        while (WaitFor("\x01\x02 never written")) {
        }
        int status = 0;
        m_reaped = waitpid(m_pid, &status, 0) == m_pid;
        return m_reaped && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string& Seen() const { return m_seen; }

private:
    int m_fd = -1;
    pid_t m_pid = -1;
    bool m_reaped = false;
    std::string m_seen;
    size_t m_from = 0;
};

// The shell on a terminal edits lines, keeps their history and completes
// commands and the bank names of a slot's card with Tab.
TEST(SluTool, ShellOnATerminalEditsCompletesAndRemembers) {
    if (!Has(Slu("help shell").out, "libedit")) GTEST_SKIP() << "this slu was built without libedit";
    Terminal terminal({"--sim", "shell"});
    ASSERT_TRUE(terminal.Started());
    ASSERT_TRUE(terminal.WaitFor("slu> ")) << terminal.Seen();
    ASSERT_TRUE(terminal.WaitForEditor()) << terminal.Seen();
    // "lo" completes to load, "sw" to the switch bank of slot 1's card.
    terminal.Type("lo\t1 sw\t3 on\r");
    ASSERT_TRUE(terminal.WaitFor("slot 1: switch 3 on (1 register write)")) << terminal.Seen();
    ASSERT_TRUE(terminal.WaitFor("slu> ")) << terminal.Seen();
    ASSERT_TRUE(terminal.WaitForEditor()) << terminal.Seen();
    // The line before, from the history (Ctrl-P), edited: on becomes off.
    terminal.Type("\x10\x7f" "ff\r");
    ASSERT_TRUE(terminal.WaitFor("slot 1: switch 3 off")) << terminal.Seen();
    ASSERT_TRUE(terminal.WaitFor("slu> ")) << terminal.Seen();
    ASSERT_TRUE(terminal.WaitForEditor()) << terminal.Seen();
    // A bank of a pin matrix card: abus2-r completes to abus2-row.
    terminal.Type("pin 13 abus2-r\t5 close\r");
    ASSERT_TRUE(terminal.WaitFor("slot 13: abus2-row 5 closed (1 register write)")) << terminal.Seen();
    ASSERT_TRUE(terminal.WaitFor("slu> ")) << terminal.Seen();
    ASSERT_TRUE(terminal.WaitForEditor()) << terminal.Seen();
    terminal.Type("pin 13 sh\t\r");
    ASSERT_TRUE(terminal.WaitFor("abus2-row closed:         5")) << terminal.Seen();
    ASSERT_TRUE(terminal.WaitFor("slu> ")) << terminal.Seen();
    ASSERT_TRUE(terminal.WaitForEditor()) << terminal.Seen();
    terminal.Type("quit\r");
    EXPECT_EQ(terminal.Status(), 0) << terminal.Seen();
}
#endif

#if defined(SLU_MAN_PAGE)
// The man page is made from the help when the tool is built: the help
// itself, a section of each command's help, and the sections of slu.h2m.
TEST(SluTool, ManPageHasASectionPerCommandAndTheUsualOnes) {
    std::ifstream file(SLU_MAN_PAGE);
    ASSERT_TRUE(file) << SLU_MAN_PAGE;
    std::string page((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(Has(page, ".TH SLU \"1\"")) << page.substr(0, 400);
    EXPECT_TRUE(Has(page, "AttachSLU")) << page;
    EXPECT_TRUE(Has(page, SLU_PROJECT_VERSION)) << page.substr(0, 400);
    // The sections, in the order a man page has them.
    std::vector<size_t> at;
    for (const char* section : {".SH NAME", ".SH SYNOPSIS", ".SH DESCRIPTION", ".SH COMMANDS", ".SH \"EXIT STATUS\"",
                                ".SH ENVIRONMENT", ".SH EXAMPLES", ".SH \"SEE ALSO\""}) {
        SCOPED_TRACE(section);
        at.push_back(page.find(std::string("\n") + section + "\n"));
        EXPECT_NE(at.back(), std::string::npos) << page;
    }
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << page;
    const std::string environment = page.substr(page.find(".SH ENVIRONMENT"));
    EXPECT_TRUE(Has(environment, "SLU_BACKEND")) << environment;
    EXPECT_TRUE(Has(environment, "SLU_TRACE")) << environment;
    const std::string status = page.substr(page.find(".SH \"EXIT STATUS\""));
    for (const char* code : {".B 0\n", ".B 1\n", ".B 2\n"}) EXPECT_TRUE(Has(status, code)) << code << status;

    // A subsection of every command the help lists, and of load's and
    // pin's own, each holding that command's usage line.
    Result help = Slu("help");
    const std::string commands = help.out.substr(help.out.find("Commands:"));
    std::regex name(R"(\n  ([a-z][a-z0-9-]*) )");
    size_t listed = 0;
    for (std::sregex_iterator it(commands.begin(), commands.end(), name), end; it != end; ++it, ++listed) {
        const std::string command = (*it)[1];
        SCOPED_TRACE(command);
        const size_t section = page.find(".SS \"slu " + command + "\"\n");
        ASSERT_NE(section, std::string::npos) << page;
        EXPECT_TRUE(Has(page.substr(section, 2000), "Usage: slu " + command)) << page.substr(section, 2000);
    }
    EXPECT_GE(listed, 15u) << commands;
    for (const char* action : {"load SLOT sense", "load SLOT show", "pin SLOT open-all", "pin SLOT dac1dac2gnd"}) {
        SCOPED_TRACE(action);
        const size_t section = page.find(std::string(".SS \"slu ") + action + "\"\n");
        ASSERT_NE(section, std::string::npos) << page;
        EXPECT_TRUE(Has(page.substr(section, 2000), std::string("Usage: slu ") + action)) << page.substr(section, 2000);
    }
}
#else
TEST(SluTool, ManPageHasASectionPerCommandAndTheUsualOnes) {
    GTEST_SKIP() << "help2man was not found when the build was configured, so no man page was made";
}
#endif


#if defined(SLUD_PATH) && !defined(_WIN32)
// ---- Through slud: the same commands sent to a station -----------------------

// slud on the simulated chassis, on a Unix socket in a folder of its own,
// stopped (SIGTERM) and removed with the folder at the end.
class Station {
public:
    // setup, when given, prepares the folder (certificates) and gives slud's
    // options beyond the Unix socket.
    explicit Station(bool trace = false,
                     const std::function<std::vector<std::string>(const std::string&)>& setup = nullptr) {
        char pattern[] = "/tmp/slu-cli-slud-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made == nullptr) throw std::runtime_error("mkdtemp failed");
        m_dir = made;
        m_address = "unix:" + m_dir + "/slud.sock";
        std::vector<std::string> args = {SLUD_PATH, "--sim", "--listen", m_address, "--db", m_dir + "/slud.db"};
        if (setup) {
            for (const std::string& option : setup(m_dir)) args.push_back(option);
        }
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            std::string entry = *e;
            if (entry.rfind("SLU_BACKEND=", 0) != 0 && entry.rfind("SLU_TRACE=", 0) != 0) env.push_back(entry);
        }
        if (trace) env.push_back("SLU_TRACE=" + TracePath());
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(&a[0]);
        for (auto& e : env) envp.push_back(&e[0]);
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        const std::string log = m_dir + "/slud.log";
        m_pid = fork();
        if (m_pid == 0) {
            FILE* out = std::freopen(log.c_str(), "w", stderr);
            if (out != nullptr) dup2(fileno(stderr), 1);
            execve(SLUD_PATH, argv.data(), envp.data());
            _exit(127);
        }
        // Ready once it says so of every address.
        const size_t addresses = static_cast<size_t>(std::count(args.begin(), args.end(), "--listen"));
        auto listening = [&] {
            std::string text = portable::ReadFile(log);
            size_t lines = 0;
            for (size_t at = text.find("listening on "); at != std::string::npos; at = text.find("listening on ", at + 1))
                ++lines;
            return lines >= addresses;
        };
        for (int i = 0; i < 500 && !listening(); ++i) usleep(10000);
        if (!listening()) throw std::runtime_error("slud did not start: " + portable::ReadFile(log));
        std::smatch tcp;
        const std::string text = portable::ReadFile(log);
        if (std::regex_search(text, tcp, std::regex("listening on (127\\.0\\.0\\.1:[0-9]+)"))) m_tcp = tcp[1];
    }
    ~Station() {
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
        std::filesystem::remove_all(m_dir);
    }
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    const std::string& Address() const { return m_address; }
    // The loopback TCP address, where slud serves one.
    const std::string& Tcp() const { return m_tcp; }
    const std::string& Dir() const { return m_dir; }
    std::string TracePath() const { return m_dir + "/trace.log"; }
    // The tool through this station.
    Result Tool(const std::string& arguments, const portable::Environment& env = {}) const {
        return Slu("--server " + m_address + " " + arguments, "", env);
    }

private:
    std::string m_dir;
    std::string m_address;
    std::string m_tcp;
    pid_t m_pid = -1;
};

// Every command case of the full simulated chassis again, through slud:
// the same exit status and messages, the library's errors as the station
// sends them; where the station's read-backs know more, what they say.
TEST(ThroughSlud, TheCommandTablesGiveTheSameResults) {
    Station station;
    int run = 0;
    const std::vector<std::pair<const Case*, size_t>> tables = {{kCommandCases, std::size(kCommandCases)},
                                                                 {kBadValueCases, std::size(kBadValueCases)}};
    for (const auto& [table, size] : tables) {
        for (const Case& c : std::vector<Case>(table, table + size)) {
            const std::string arguments = c.arguments;
            if (arguments.rfind("--sim ", 0) != 0 || c.throughSlud == kLocalOnly) continue;
            SCOPED_TRACE(arguments);
            Result r = station.Tool(arguments.substr(6));
            EXPECT_EQ(r.status, c.status) << r.out << r.err;
            const char* out = c.throughSlud != nullptr ? c.throughSlud : c.inOut;
            EXPECT_TRUE(Has(r.out, out)) << "stdout: " << r.out;
            EXPECT_TRUE(Has(r.err, c.inErr)) << "stderr: " << r.err;
            ++run;
        }
    }
    EXPECT_GT(run, 100);
}

// Through slud a change is the one register write it names: no bring-up
// before it, and the next command's change leaves the first one standing.
TEST(ThroughSlud, EachChangeWritesOnlyWhatItNames) {
    Station station(true);
    auto writes = [&] { return Writes(portable::ReadFile(station.TracePath())).size(); };
    const size_t start = writes();
    EXPECT_GT(start, 0u) << "slud's own bring-up is in the trace";
    Result r = station.Tool("load 1 switch 3 on");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(writes(), start + 1);
    r = station.Tool("pin 8 aux 1 close");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(writes(), start + 2);
    r = station.Tool("load 1 show");
    EXPECT_TRUE(Has(r.out, "switch on:                3\n")) << r.out;
    r = station.Tool("--json show 8");
    EXPECT_TRUE(Has(r.out, "\"aux\"")) << r.out;
    // The whole chassis: every read-back known, the station named.
    r = station.Tool("show");
    EXPECT_TRUE(Has(r.out, "slots 1..21, through slud at " + station.Address() + " (its read-backs)\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "switch           8  ..#.....  on: 3\n")) << r.out;
    EXPECT_FALSE(Has(r.out, "?")) << r.out;
    const json::Value shown = json::Parse(station.Tool("--json show").out);
    EXPECT_TRUE(shown["read_backs_known"].boolean);
    EXPECT_EQ(shown["server"].text, station.Address());
    EXPECT_EQ(shown["slots"][7]["banks"][0]["set"][0].number, 1) << "slot 8's aux 1 closed";
    r = station.Tool("info");
    EXPECT_TRUE(Has(r.out, "through:           slud at " + station.Address())) << r.out;
    EXPECT_EQ(writes(), start + 2) << "the read-backs write nothing";
}

// slud under a station file: the tool's names, routes, dry runs and counts
// are the station's, its rules hold, and the counts are slud's.
TEST(ThroughSlud, TheStationFilesCommandsAreTheStations) {
    Station station(false, [](const std::string&) {
        return std::vector<std::string>{"--station", SLU_EXAMPLE_STATION};
    });
    struct Case {
        const char* command;
        int status;
        const char* out;
        const char* err;
    } cases[] = {
        {"set VBAT_LOAD on", 0, "VBAT_LOAD on (1 register write)", ""},
        {"set --check GND_LOAD on", 0, "refused: rule \"no-supply-short\"", ""},
        {"set GND_LOAD on", 1, "", "SLU_ERR_RULE"},
        {"connect DMM_TO_VBAT", 0, "DMM_TO_VBAT connected (3 register writes)", ""},
        {"disconnect DMM_TO_VBAT", 0, "DMM_TO_VBAT disconnected (3 register writes)", ""},
        {"set VBAT_LOAD off", 0, "VBAT_LOAD off (1 register write)", ""},
        {"counts VBAT_LOAD", 0, "1/switch/5  1 cycle of 10000000 rated", ""},
        {"set NO_SUCH_NAME on", 1, "", "SLU_ERR_UNKNOWN_NAME"},
    };
    for (const Case& c : cases) {
        Result r = station.Tool(c.command);
        EXPECT_EQ(r.status, c.status) << c.command << ": " << r.out << r.err;
        EXPECT_TRUE(Has(r.out, c.out)) << c.command << ": " << r.out;
        EXPECT_TRUE(Has(r.err, c.err)) << c.command << ": " << r.err;
    }
    // The hardware as the names left it.
    Result r = station.Tool("--json show 13");
    const json::Value shown = json::Parse(r.out);
    for (const json::Value& bank : shown["banks"].items) {
        if (bank["name"].text == "abus1-row") {
            EXPECT_TRUE(bank["set"].items.empty()) << r.out;
        }
    }
}

// The default socket is used without being told, and --local or an empty
// SLU_SERVER keep the tool to the library; --server and --sim exclude each
// other.
TEST(ThroughSlud, TheDefaultSocketIsFoundAndLocalIsKept) {
    Station station;
    const portable::Environment here = {{"XDG_RUNTIME_DIR", station.Dir()}, {"SLU_SERVER", ""}};
    const portable::Environment found = {{"XDG_RUNTIME_DIR", station.Dir()}};
    // Slu sets SLU_SERVER empty first; unsetting it again is the env's -u.
    Result r = portable::RunProgram("env", "-u SLU_SERVER -u SLU_BACKEND XDG_RUNTIME_DIR=" + station.Dir() + " " +
                                               SLU_CLI_PATH + " --json info",
                                    "", portable::TempPath("slu_cli_default"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "\"server\":\"" + station.Address() + "\"")) << r.out;
    for (const char* local : {"--local --json info", "--no-server --json info"}) {
        r = Slu(local, "", found);
        EXPECT_FALSE(Has(r.out + r.err, "slud")) << local << ": " << r.out << r.err;
    }
    r = Slu("--json info", "", here);
    EXPECT_FALSE(Has(r.out + r.err, "slud")) << r.out << r.err;
    r = station.Tool("--sim info");
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Has(r.err, "--server and --sim exclude each other")) << r.err;
    r = Slu("--server unix:" + station.Dir() + "/none.sock info");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.err, "refused by slud at unix:" + station.Dir() + "/none.sock: UNAVAILABLE")) << r.err;
}

// Over TCP the tool takes slud's authority and bearer token, from its
// options or the environment, and is refused without the right token.
TEST(ThroughSlud, TcpTakesTheAuthorityAndTheToken) {
    if (std::system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl";
    Station station(false, [](const std::string& dir) {
        const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        const std::string script =
            "cd '" + dir + "' && printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > san.ext && "
            "openssl req -x509" + key + " -keyout ca.key -out ca.pem -days 2 -subj /CN=cli-ca && "
            "openssl req" + key + " -keyout server.key -out server.csr -subj /CN=localhost && "
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
            "-extfile san.ext && printf 'the-cli-token\\n' > token && printf 'not-it\\n' > wrong && "
            "chmod 600 token wrong";
        if (std::system(("(" + script + ") > '" + dir + "/openssl.log' 2>&1").c_str()) != 0)
            throw std::runtime_error("openssl failed: " + portable::ReadFile(dir + "/openssl.log"));
        std::ofstream(dir + "/slud.toml") << "[tls]\ncert = \"" << dir << "/server.pem\"\nkey = \"" << dir
                                          << "/server.key\"\ntoken_file = \"" << dir << "/token\"\n";
        return std::vector<std::string>{"--config", dir + "/slud.toml", "--listen", "127.0.0.1:0"};
    });
    ASSERT_FALSE(station.Tcp().empty());
    const std::string dir = station.Dir(), server = "--server " + station.Tcp() + " ";
    const struct {
        std::string arguments;
        portable::Environment env;
        int status;
        std::string inErr;
    } cases[] = {
        {server + "--ca " + dir + "/ca.pem --token-file " + dir + "/token info", {}, 0, ""},
        {server + "info", {{"SLU_SERVER_CA", dir + "/ca.pem"}, {"SLU_TOKEN_FILE", dir + "/token"}}, 0, ""},
        {"info", {{"SLU_SERVER", station.Tcp()}, {"SLU_SERVER_CA", dir + "/ca.pem"},
                  {"SLU_TOKEN_FILE", dir + "/token"}}, 0, ""},
        {server + "--ca " + dir + "/ca.pem --token-file " + dir + "/wrong info", {}, 1, ": UNAUTHENTICATED: "},
        {server + "--ca " + dir + "/ca.pem info", {}, 1, "refused by slud at " + station.Tcp()},
        {server + "--token-file " + dir + "/token info", {}, 1, ": UNAVAILABLE: "},
        {server + "--ca " + dir + "/none.pem info", {}, 1, "none.pem: cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        Result r = Slu(c.arguments, "", c.env);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        if (c.status == 0) {
            EXPECT_TRUE(Has(r.out, "through:           slud at " + station.Tcp())) << r.out;
        }
        EXPECT_TRUE(Has(r.err, c.inErr)) << r.err;
    }
}

// Lines of a child's standard output, each waited for at most a while.
class ChildLines {
public:
    explicit ChildLines(const std::string& command) : m_pipe(popen(command.c_str(), "r")) {}
    ~ChildLines() {
        if (m_pipe != nullptr) pclose(m_pipe);
    }
    // False when no whole line came within timeoutMs.
    bool Next(std::string* line, int timeoutMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            size_t at = m_buffer.find('\n');
            if (at != std::string::npos) {
                *line = m_buffer.substr(0, at);
                m_buffer.erase(0, at + 1);
                return true;
            }
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            if (left <= 0 || m_pipe == nullptr) return false;
            pollfd fd{fileno(m_pipe), POLLIN, 0};
            if (poll(&fd, 1, left) <= 0) return false;
            char chunk[4096];
            ssize_t n = read(fileno(m_pipe), chunk, sizeof chunk);
            if (n <= 0) return false;
            m_buffer.append(chunk, static_cast<size_t>(n));
        }
    }

private:
    FILE* m_pipe;
    std::string m_buffer;
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// slu watch sees each change another client makes, who made it and what:
// the requirement is under 50 ms median from the change's end to its line.
TEST(ThroughSlud, WatchSeesAnotherClientsChangeWithin50Ms) {
    Station station;
    constexpr int kChanges = 7;
    ChildLines watch("env SLU_SERVER= " + std::string(SLU_CLI_PATH) + " --server " + station.Address() +
                     " --json watch --count " + std::to_string(kChanges + 1));
    std::string line;
    ASSERT_TRUE(watch.Next(&line, 10000)) << "no start event";
    EXPECT_EQ(json::Parse(line)["kind"].text, "start") << line;
    std::vector<double> latencies, delivery;
    for (int element = 1; element <= kChanges; ++element) {
        Result r = station.Tool("load 2 switch " + std::to_string(element) + " on");
        ASSERT_EQ(r.status, 0) << r.err;
        const auto done = std::chrono::steady_clock::now();
        ASSERT_TRUE(watch.Next(&line, 5000)) << "no event of change " << element;
        const auto seen = std::chrono::steady_clock::now();
        const double seenUnixMs = std::chrono::duration<double, std::milli>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count();
        // Seen before the changing tool had ended counts as no wait.
        latencies.push_back(std::max(0.0, std::chrono::duration<double, std::milli>(seen - done).count()));
        const json::Value event = json::Parse(line);
        // From the station's record of the change to the watcher's line read
        // here, reported only: the line is read once the changing tool has
        // ended, so this holds that tool's own exit too (long under a
        // sanitizer's leak check).
        delivery.push_back(seenUnixMs - event["time_unix_ms"].number);
        EXPECT_EQ(event["kind"].text, "change") << line;
        EXPECT_EQ(event["client"].text, "slu") << line;
        EXPECT_EQ(event["call"].text, "SetBankElements") << line;
        EXPECT_TRUE(Has(event["request"].text, "slot: 2 element: " + std::to_string(element) + " state: true"))
            << line;
    }
    std::printf("slu watch: median %.2f ms, worst %.2f ms from a change's end to its line; median %.2f ms from "
                "the station's record of it (%d changes)\n",
                Median(latencies), *std::max_element(latencies.begin(), latencies.end()), Median(delivery), kChanges);
    EXPECT_LT(Median(latencies), 50.0);
}
#endif

}  // namespace

namespace {

// The README's station file of the default simulated chassis.
std::string StationFile() {
    std::string root = __FILE__;
    return root.substr(0, root.rfind("tests/")) + "examples/station.toml";
}

}  // namespace

TEST(SluTool, StationNamesSetConnectAndCountUnderItsRules) {
    Result r = Slu("--station " + StationFile() + " --sim=station shell",
                   "set VBAT_LOAD on\n"
                   "set --check GND_LOAD on\n"
                   "set GND_LOAD on\n"
                   "connect DMM_TO_VBAT\n"
                   "disconnect DMM_TO_VBAT\n"
                   "counts DMM_TO_VBAT\n");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Has(r.out, "VBAT_LOAD on (1 register write)\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "GND_LOAD on: refused: rule \"no-supply-short\"")) << r.out;
    EXPECT_TRUE(Has(r.err, "stdin:3: SetNamed failed: -31 SLU_ERR_RULE")) << r.err;
    EXPECT_TRUE(Has(r.out, "DMM_TO_VBAT connected (3 register writes)\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "13/abus1-row/17  1 cycle of 100000000 rated\n")) << r.out;

    r = Slu("--station " + StationFile() + "x info");
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Has(r.err, "station.tomlx: the station file cannot be opened")) << r.err;
}
