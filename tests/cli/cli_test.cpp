// The slu tool as a user types it: exit status, what it prints, and what it
// reports when a call fails.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "portable.h"

namespace {

using Result = portable::Run;

// Runs the tool with a clean environment for the backend and the trace.
Result Slu(const std::string& arguments, const std::string& input = "") {
    // CTest runs these tests in parallel processes: every file is our own.
    static int calls = 0;
    std::string stem = ::testing::TempDir() + "slu_cli_" + std::to_string(portable::ProcessId()) + "_" +
                       std::to_string(++calls);
    return portable::RunProgram(SLU_CLI_PATH, arguments, input, stem);
}

std::string WriteScript(const std::string& name, const std::string& text) {
    std::string path = ::testing::TempDir() + std::to_string(portable::ProcessId()) + "_" + name;
    std::ofstream(path) << text;
    return path;
}

TEST(SluTool, CommandsAndTheirExitStatus) {
    struct Case {
        const char* arguments;
        int status;
        const char* inOut;  // expected in standard output
        const char* inErr;  // expected in standard error
    } cases[] = {
        {"--sim list", 0, "QUSB-0", ""},
        {"'--sim=R1900A;R1950@3' list", 0, "QUSB-1", ""},
        {"--sim info", 0, "Quorvex R1900A Switch/Load Unit", ""},
        {"--sim=R1950@2 info", 0, "unit address:      2", ""},
        {"--sim=R1950@2 info", 0, "DAC 1:             none on this model", ""},
        {"--sim --json info", 0, "\"model\":30", ""},
        {"--sim scan", 0, "Quorvex R2401A 8-Channel High-Current Load Card", ""},
        {"--sim scan", 0, "  15  -           0  NO CARD", ""},
        {"--sim scan", 0, "  13  pin        67  Quorvex R4610A 40-Pin Matrix Card", ""},
        {"--sim load 1 switch 3 1", 0, "slot 1: switch 3 on", ""},
        {"--sim load 1 switch 9 1", 1, "", "SetLoadCardSwitch failed: -14"},
        {"--sim load 22 switch 1 1", 1, "", "SetLoadCardSwitch failed: -13"},
        {"--sim load 13 power 1 1", 1, "", "SetLoadCardPowerSwitch failed: -2"},
        {"--sim load 5 switch 10 1", 1, "", "SetLoadCardSwitch failed: -3"},
        {"--sim pin 13 aux 40 1", 0, "slot 13: aux relay 40 closed", ""},
        {"--sim pin 13 aux 41 1", 1, "", "SetPinCardAuxRelay failed: -14"},
        {"--sim pin 13 row 5 1 1", 1, "", "SetPinCardABusToRowRelay failed: -15"},
        {"--sim pin 14 uut 1 1", 1, "", "SetPinCardUutToInstBusRelay failed: -2"},
        {"--sim pin 8 dac1dac2gnd 1 0 1", 0, "dac1 closed, dac2 open, gnd closed", ""},
        {"--sim dac 1 1.5", 0, "DAC 1: 1.5000 V", ""},
        {"--sim dac 3 1", 1, "", "SetDacVoltage failed: -10"},
        {"--sim dio 0x1A5", 0, "digital output: 0xA5", ""},
        {"--sim peek 0 0", 0, "slot 0 register 0: 0x1E (30)", ""},
        {"--sim poke 1 4 0x10", 0, "slot 1 register 4 <- 0x10", ""},
        {"--sim hw", 0, "slot", ""},
        {"--sim=R1950@9 info", 2, "", "SLUSetBackend failed: -1"},
        {"--sim bogus", 2, "", "subcommand"},
        {"--sim load 1 switch 3", 2, "", "state"},
        {"list", 1, "", "FindUSBList failed: -22"},
        {"list", 1, "", "--sim"},
        {"--module 3 --sim info", 1, "", "InitSLU failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        Result r = Slu(c.arguments);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_NE(r.out.find(c.inOut), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.inErr), std::string::npos) << r.err;
    }
}

TEST(SluTool, HelpTellsThatOpeningAUnitInitialisesEveryCard) {
    Result r = Slu("--help");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Opening a unit initialises every card"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("slu shell"), std::string::npos);
}

TEST(SluTool, RunFileBuildsOnOneOpenUnitAndStopsAtTheFirstFailure) {
    std::string good = WriteScript("slu_good.txt",
                                   "# loads build on each other within one open unit\n"
                                   "load 1 switch 3 1\n"
                                   "load 1 switch 5 1\n"
                                   "\n"
                                   "load 1 show\n");
    Result r = Slu("--sim run " + good);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("switches on:    3 5"), std::string::npos) << r.out;

    std::string bad = WriteScript("slu_bad.txt", "load 1 switch 3 1\nload 1 switch 99 1\nload 1 show\n");
    r = Slu("--sim run " + bad);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("SetLoadCardSwitch failed: -14"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("slu_bad.txt:2: stopped"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("switches on"), std::string::npos) << r.out;

    r = Slu("--sim run /nonexistent/file");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot open"), std::string::npos);
}

TEST(SluTool, ShellRunsEveryLineAndReportsFailuresInTheExitStatus) {
    Result r = Slu("--sim shell", "pin 13 aux 1 1\npin 13 aux 0 1\npin 13 show\nquit\nload 1 show\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("SetPinCardAuxRelay failed: -14"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("aux closed:           1\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("switches on"), std::string::npos) << "lines after quit ran: " << r.out;
}

TEST(SluTool, TraceShowsEveryTransferOnStandardError) {
    Result r = Slu("--sim --trace poke 1 4 0x10");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("0A 01 04 10 FF FF FF FF"), std::string::npos) << r.err;
}

TEST(SluTool, DemoTourRunsOnTheSimulatedChassis) {
    Result r = Slu("--sim demo");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Quorvex R2401A 8-Channel High-Current Load Card"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("agrees"), std::string::npos) << r.out;
}

}  // namespace
