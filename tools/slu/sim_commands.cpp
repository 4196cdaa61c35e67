// The simulator's view of the hardware, and the guided tour.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <ostream>
#include <random>
#include <system_error>

#include "commands.h"
#include "slu/slu_sim.h"

namespace slutool {
namespace {

// A new, empty file of our own in the system's folder for temporary files;
// empty when none can be made.
std::string NewTraceFile() {
    std::error_code error;
    std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error) return std::string();
    std::mt19937_64 random(std::random_device{}() ^
                           static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path path = folder / ("slu-demo-trace-" + std::to_string(random()) + ".log");
        if (std::filesystem::exists(path, error)) continue;
        if (std::ofstream(path).is_open()) return path.string();
    }
    return std::string();
}

std::string Describe(int module, int slot, int* rc) {
    static char text[8192];
    text[0] = '\0';
    *rc = SLUSimDescribe(module, slot, text, sizeof text);
    return text;
}

std::string Indent(const std::string& text, const char* prefix) {
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out += prefix + text.substr(start, end - start) + "\n";
        start = end + 1;
    }
    return out;
}

// The view without its first line, which names the slot again.
std::string Body(const std::string& view) {
    size_t end = view.find('\n');
    return end == std::string::npos ? std::string() : view.substr(end + 1);
}

void Section(Session& s, const char* title) {
    s.out() << "\n== " << title << "\n" << std::flush;
}

// One register as the simulated card holds it beside what the library's
// read-backs say it must hold.
bool Agrees(Session& s, int slot, int reg, int expected, int mask, const char* what) {
    int actual = -1;
    if (!s.Check("SLUSimGetRegister", SLUSimGetRegister(s.module, slot, reg, &actual))) return false;
    actual &= mask;
    char line[160];
    std::snprintf(line, sizeof line, "  slot %2d register %2d: hardware 0x%02X, library 0x%02X (%s): %s\n", slot, reg,
                  actual, expected, what, actual == expected ? "agrees" : "DIFFERS");
    s.out() << line;
    if (actual != expected) s.Fail("hardware and library disagree");
    return actual == expected;
}

// A register's byte as the library's read-backs give it: bit k from get(k).
template <typename Get>
int ByteFrom(Get get) {
    int value = 0;
    for (int bit = 0; bit < 8; ++bit) {
        int state = 0;
        if (get(bit, &state) == SLU_OK && state != 0) value |= 1 << bit;
    }
    return value;
}

}  // namespace

void ShowHardware(Session& s) {
    SLUUnit* unit = s.Unit();
    if (unit == nullptr) return;
    int rc = 0;
    std::string chassis = Describe(s.module, -1, &rc);
    if (!s.Check("SLUSimDescribe", rc)) {
        s.err() << "the hardware view needs the simulated chassis: add --sim\n";
        return;
    }
    if (s.json) {
        std::vector<std::string> slots;
        for (int slot = 0; slot <= 21; ++slot) {
            std::string hardware = Describe(s.module, slot, &rc);
            if (rc != SLU_OK) continue;
            slots.push_back(JsonObject().Add("slot", static_cast<long long>(slot)).Add("hardware", hardware).str());
        }
        s.out() << JsonObject().Add("module", chassis).AddRaw("slots", JsonArray(slots)).str() << "\n";
        return;
    }
    s.out() << chassis;
    if (!chassis.empty() && chassis.back() != '\n') s.out() << "\n";
    s.out() << "\nslot 0, the unit\n  hardware:\n" << Indent(Body(Describe(s.module, 0, &rc)), "  ");
    for (int slot = 1; slot <= 21; ++slot) {
        int cardId = 0;
        char description[64] = {};
        // Only the cards the library drives have read-backs to show.
        if (!GetSlotCardInfo(unit, slot, &cardId, description) || Capabilities(unit, slot).family == SLU_FAMILY_NONE) {
            continue;
        }
        s.out() << "\nslot " << slot << ", " << description << "\n";
        s.out() << "  hardware:\n" << Indent(Body(Describe(s.module, slot, &rc)), "  ");
        s.out() << "  library read-backs:\n";
        ShowCard(s, unit, slot, "    ");
    }
}

int Demo(Session& s) {
    char info[1024] = {};
    SLUGetBackendInfo(info, sizeof info);
    if (std::strncmp(info, "sim", 3) != 0 && !s.Check("SLUSetBackend", SLUSetBackend("sim"))) return 1;

    s.out() << "A tour of libslu on the built-in simulated chassis: an R1900A unit with one\n"
               "card of every model the library drives in slots 1 to 14.\n";
    Section(s, "1. list the USB modules (FindUSBList)");
    ListModules(s);

    Section(s, "2. open module 0 (InitSLU): program the module, find the unit address, reset the unit, scan and initialise every card");
    SLUUnit* unit = s.Unit();
    if (unit == nullptr) return 1;
    RunLine(s, "info");

    Section(s, "3. what each slot holds (GetSlotCardInfo)");
    RunLine(s, "scan");

    Section(s, "4. switch loads and close relays, with the trace on (SLUSetTrace): one line per USB frame or settle wait");
    const char* actions[] = {
        "load 1 switch 3 1",        // R2401A: channel 3 on
        "load 1 switch 5 1",        // and channel 5, in the same register
        "load 1 power 3 1",         // its power switch
        "load 5 switch 24 1",       // M5522A: channel 2, load 4
        "pin 13 aux 40 1",          // R4610A: the last aux relay
        "pin 13 row 1 2 1",         // analog bus 1 to row 2
        "pin 8 dac1dac2gnd 1 0 1",  // R4620A: DAC1 and GND, read-modify-write of register 2
    };
    // The trace goes to a file of ours, shown after each command, so that it
    // reads in order with the commands whatever the output is.
    std::string tracePath = NewTraceFile();
    if (tracePath.empty()) {
        s.Fail("demo: cannot make a trace file");
        return 1;
    }
    s.Check("SLUSetTrace", SLUSetTrace(tracePath.c_str()));
    {
        std::ifstream trace(tracePath);
        for (const char* action : actions) {
            s.out() << "> slu " << action << "\n";
            RunLine(s, action);
            std::string line;
            while (std::getline(trace, line)) s.out() << "    " << line << "\n";
            trace.clear();
        }
    }
    // Both ends closed first: Windows does not remove a file that is open.
    s.Check("SLUSetTrace", SLUSetTrace(nullptr));
    std::remove(tracePath.c_str());

    Section(s, "5. read them back: the cards' registers are write-only, so the library answers from its shadows");
    for (const char* show : {"load 1 show", "load 5 show", "pin 13 show", "pin 8 show"}) RunLine(s, show);

    Section(s, "6. the simulated hardware holds what the library's read-backs say (SLUSimGetRegister)");
    Agrees(s, 1, 4, ByteFrom([&](int b, int* st) { return GetLoadCardSwitch(unit, 1, b + 1, st); }), 0xFF,
           "R2401A switches 1-8");
    Agrees(s, 1, 5, ByteFrom([&](int b, int* st) { return GetLoadCardPowerSwitch(unit, 1, b + 1, st); }), 0xFF,
           "R2401A power switches 1-8");
    Agrees(s, 5, 6,
           ByteFrom([&](int b, int* st) { return GetLoadCardSwitch(unit, 5, (b / 4 + 1) * 10 + b % 4 + 1, st); }),
           0xFF, "M5522A channels 1-2, loads 1-4");
    Agrees(s, 13, 13, ByteFrom([&](int b, int* st) { return GetPinCardAuxRelay(unit, 13, 33u + b, st); }), 0xFF,
           "R4610A aux relays 33-40");
    Agrees(s, 13, 17, ByteFrom([&](int b, int* st) { return GetPinCardABusToRowRelay(unit, 13, 1, 1u + b, st); }),
           0xFF, "R4610A analog bus 1 to rows 1-8");
    SLU_BOOL dac1 = 0, dac2 = 0, gnd = 0;
    if (s.Check("GetPinCardDac1Dac2GndRelay", GetPinCardDac1Dac2GndRelay(unit, 8, &dac1, &dac2, &gnd))) {
        Agrees(s, 8, 2, (gnd ? 0x02 : 0) | (dac1 ? 0x04 : 0) | (dac2 ? 0x08 : 0), 0x0E,
               "R4620A GND, DAC1, DAC2 in bits 1-3");
    }

    Section(s, "7. close the unit (CloseSLU)");
    s.Close();
    s.out() << (s.Failed() ? "the tour met a failure: see above\n" : "closed; every step of the tour succeeded\n");
    return s.Failed() ? 1 : 0;
}

}  // namespace slutool
