// The simulator's view of the hardware beside the library's read-backs, and
// the guided tour.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <ostream>
#include <random>
#include <system_error>

#include "commands.h"
#include "slu/slu_sim.h"

namespace slutool {
namespace {

int Describe(int module, int slot, std::string* view) {
    std::string text(16384, '\0');
    int rc = SLUSimDescribe(module, slot, &text[0], static_cast<int>(text.size()));
    text.resize(rc == SLU_OK ? text.find('\0') : 0);
    *view = text;
    return rc;
}

// The view without its first line, which names the slot again.
std::string Body(const std::string& view) {
    size_t end = view.find('\n');
    return end == std::string::npos ? std::string() : view.substr(end + 1);
}

// The simulated card's banks in a slot, as its hardware holds them; none
// for a slot without one. rc, when not null, receives the call's result.
std::vector<SLUSimBank> SimBanks(int module, int slot, int* rc = nullptr) {
    int count = 0;
    int result = SLUSimGetBanks(module, slot, nullptr, 0, &count);
    std::vector<SLUSimBank> banks;
    if (result == SLU_OK && count > 0) {
        banks.resize(static_cast<size_t>(count));
        banks[0].size = sizeof(SLUSimBank);
        result = SLUSimGetBanks(module, slot, banks.data(), count, &count);
        banks.resize(result == SLU_OK ? std::min(banks.size(), static_cast<size_t>(count)) : 0);
    }
    if (rc != nullptr) *rc = result;
    return banks;
}

// One bank of the simulated hardware beside the library's bank of the same
// name, if it has one.
struct HardwareRow {
    std::string name;
    int firstRegister = 0;
    int lastRegister = 0;
    int elements = 0;
    int bitOffset = 0;
    std::vector<int> bytes;     // the registers' values as the hardware holds them
    std::vector<int> hardware;  // the elements on or closed in the hardware
    int libraryBank = -1;       // the library's bank of that name; -1: none
    bool known = false;         // the library's read-back is known (a controlling handle's)
    std::vector<int> library;   // the elements on or closed as the library set them
    bool Agrees() const { return libraryBank < 0 || !known || hardware == library; }
};

// The rows of a slot's card; false when a read-back could not be had
// (reported).
bool HardwareRows(Session& s, SLUUnit* unit, const CardView& card, std::vector<HardwareRow>* rows) {
    bool ok = true;
    rows->clear();
    for (const SLUSimBank& bank : SimBanks(s.module, card.slot)) {
        HardwareRow row;
        row.name = bank.name;
        row.elements = bank.elements;
        row.bitOffset = bank.bitOffset;
        row.firstRegister = bank.firstRegister;
        row.lastRegister = LastRegister(bank.firstRegister, bank.elements, bank.bitOffset);
        for (int reg = row.firstRegister; reg <= row.lastRegister; ++reg) {
            int value = -1;
            if (SLUSimGetRegister(s.module, card.slot, reg, &value) == SLU_OK) row.bytes.push_back(value);
        }
        for (int e = 1; e <= bank.elements && e <= SLU_SIM_BANK_MAX_ELEMENTS; ++e) {
            if (bank.state[e - 1] != 0) row.hardware.push_back(e);
        }
        for (size_t i = 0; i < card.banks.size(); ++i) {
            if (row.name == card.banks[i].name) row.libraryBank = static_cast<int>(i);
        }
        if (row.libraryBank >= 0 && s.Controlling()) {
            row.known = ReadBack(s, unit, card.slot, row.libraryBank, card.banks[static_cast<size_t>(row.libraryBank)].elements,
                                 &row.library);
            ok = ok && row.known;
        }
        rows->push_back(row);
    }
    return ok;
}

// The elements of a row as the library's bank of its name types them.
std::string RowItems(const CardView& card, const HardwareRow& row, const std::vector<int>& elements) {
    if (elements.empty()) return "-";
    if (row.libraryBank < 0) {
        std::vector<std::string> items;
        for (int e : elements) items.push_back(std::to_string(e));
        return Joined(items, "-");
    }
    return BankForm(card, card.banks[static_cast<size_t>(row.libraryBank)]).Items(elements);
}

std::string RowJsonItems(const CardView& card, const HardwareRow& row, const std::vector<int>& elements) {
    if (row.libraryBank < 0) return JsonIntArray(elements);
    return BankForm(card, card.banks[static_cast<size_t>(row.libraryBank)]).JsonItems(elements);
}

std::string Hex(const std::vector<int>& bytes) {
    std::string out;
    for (int b : bytes) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(b) & 0xFFu);
        out += (out.empty() ? "" : " ") + std::string(buf);
    }
    return out;
}

// A slot's banks, the hardware beside the library, as a table under the
// card's description; false when a bank differs.
bool PrintRows(Session& s, const CardView& card, const std::vector<HardwareRow>& rows) {
    s.out() << "\nslot " << card.slot << ", " << card.description << "\n";
    const bool known = s.Controlling();
    char line[512];
    std::snprintf(line, sizeof line, "  %-15s %-10s %-18s %-18s %-8s %s\n", "bank", "registers", "hardware",
                  known ? "library" : "", "", "bytes");
    s.out() << line;
    bool agree = true;
    for (const HardwareRow& row : rows) {
        std::string regs = std::to_string(row.firstRegister);
        if (row.lastRegister > row.firstRegister) regs += "-" + std::to_string(row.lastRegister);
        std::string library, verdict;
        if (known && row.libraryBank < 0) {
            library = "(no library bank)";
        } else if (known) {
            library = RowItems(card, row, row.library);
            verdict = row.Agrees() ? "agrees" : "DIFFERS";
        }
        std::snprintf(line, sizeof line, "  %-15s %-10s %-18s %-18s %-8s %s\n", row.name.c_str(), regs.c_str(),
                      RowItems(card, row, row.hardware).c_str(), library.c_str(), verdict.c_str(),
                      Hex(row.bytes).c_str());
        s.out() << line;
        agree = agree && row.Agrees();
    }
    if (!known) {
        s.out() << "  library read-backs: unknown here: the library reports what it set, and this command only looks\n"
                << "  (set and show them on one open unit in 'slu shell' or 'slu run FILE')\n";
    }
    return agree;
}

std::string RowsJson(const CardView& card, const std::vector<HardwareRow>& rows) {
    std::vector<std::string> banks;
    for (const HardwareRow& row : rows) {
        JsonObject o;
        o.Add("name", row.name).Add("elements", row.elements).Add("first_register", row.firstRegister);
        o.Add("bit_offset", row.bitOffset).AddRaw("bytes", JsonIntArray(row.bytes));
        o.AddRaw("hardware", RowJsonItems(card, row, row.hardware));
        if (row.known) {
            o.AddRaw("library", RowJsonItems(card, row, row.library));
        } else {
            o.AddNull("library");
        }
        banks.push_back(o.str());
    }
    return JsonArray(banks);
}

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

void Section(Session& s, const std::string& title) { s.out() << "\n== " << title << "\n" << std::flush; }

// The tour's changes on the chassis at hand, one command line each: on
// the first card of each family, an element of its first bank and the last
// of its second, and the DAC1, DAC2 and GND relays where it has them.
std::vector<std::string> TourActions(Session& s, SLUUnit* unit, std::vector<int>* slots) {
    std::vector<std::string> actions;
    std::vector<int> families;
    for (int slot = 1; slot <= s.Unit().slots; ++slot) {
        const CardView card = ViewCard(s, unit, slot);
        const int family = card.caps.family;
        if (card.banks.empty() || std::find(families.begin(), families.end(), family) != families.end()) continue;
        families.push_back(family);
        slots->push_back(slot);
        const std::string command =
            std::string(card.caps.kind == SLU_CARD_KIND_PIN ? "pin " : "load ") + std::to_string(slot) + " ";
        for (size_t i = 0; i < card.banks.size() && i < 2; ++i) {
            const BankForm form(card, card.banks[i]);
            const int element = i == 0 ? std::min(3, form.Bank().elements) : form.Bank().elements;
            actions.push_back(command + form.Bank().name + " " + form.Item(element) + " " +
                              (form.StateWord(true) == "closed" ? "close" : "on"));
        }
        if (card.caps.dac1Dac2Gnd != 0) actions.push_back(command + "dac1dac2gnd close open close");
    }
    return actions;
}

// Each bank of the card as the simulated hardware holds it beside the
// library's read-back of it; false when one differs.
bool CompareWithHardware(Session& s, SLUUnit* unit, int slot) {
    const CardView card = ViewCard(s, unit, slot);
    std::vector<HardwareRow> rows;
    const bool read = HardwareRows(s, unit, card, &rows);
    const bool agree = PrintRows(s, card, rows) && read;
    if (!agree) s.Fail("demo: the hardware and the library's read-backs of slot " + std::to_string(slot) + " differ");
    return agree;
}

}  // namespace

void ShowHardware(Session& s) {
    if (s.Checking()) return;
    std::string chassis;
    int rc = Describe(s.module, -1, &chassis);
    if (rc == SLU_ERR_NOT_SIMULATED) {
        s.Fail("hw shows the simulated hardware, and the backend in use is another (" + BackendFirstLine() +
               "): add --sim");
        return;
    }
    if (!s.Check("SLUSimDescribe", rc)) return;
    SLUUnit* unit = s.Look();
    if (unit == nullptr) return;
    // Described again with this tool's handle among the module's.
    Describe(s.module, -1, &chassis);
    std::string unitView;
    Describe(s.module, 0, &unitView);
    if (!s.json) s.out() << chassis << "\nslot 0, the unit\n" << Body(unitView);
    std::vector<std::string> slots;
    for (int slot = 1; slot <= s.Unit().slots; ++slot) {
        const CardView card = ViewCard(s, unit, slot);
        std::vector<HardwareRow> rows;
        HardwareRows(s, unit, card, &rows);
        if (rows.empty()) continue;
        if (!s.json) {
            PrintRows(s, card, rows);
            continue;
        }
        slots.push_back(JsonObject().Add("slot", slot).Add("description", card.description)
                            .AddRaw("banks", RowsJson(card, rows))
                            .str());
    }
    if (s.json) {
        s.out() << JsonObject().Add("module", chassis).Add("unit", Body(unitView)).AddRaw("slots", JsonArray(slots)).str()
                << "\n";
    }
}

void Demo(Session& s) {
    const std::string backend = BackendFirstLine();
    if (backend.rfind("sim", 0) != 0) {
        s.Fail("demo: the tour compares the library with the simulated hardware, so it runs on the simulated "
               "chassis only: use 'slu --sim demo' or SLU_BACKEND=sim:... (the backend in use: " +
               backend + ")");
        return;
    }
    s.out() << "A tour of libslu on the simulated chassis: " << backend << ".\n";
    Section(s, "1. list the USB modules (FindUSBList)");
    ListModules(s);

    Section(s, "2. look at module " + std::to_string(s.module) +
                   " (AttachSLU): find the unit address, read the model and each slot's card, write nothing");
    SLUUnit* unit = s.Look();
    if (unit == nullptr) return;
    RunLine(s, "info");
    RunLine(s, "scan");
    std::vector<int> slots;
    std::vector<std::string> actions = TourActions(s, unit, &slots);
    if (actions.empty()) {
        s.out() << "\nThis chassis holds no card the library drives, so the tour ends here.\n";
        s.Close();
        return;
    }

    Section(s, "3. open it to change it (InitSLU): program the module, reset the unit, initialise every card");
    unit = s.Control();
    if (unit == nullptr) return;
    s.out() << "unit at address " << s.Address() << ", every card at its power-on state\n";

    Section(s, "4. switch loads and close relays, with the trace on (SLUSetTrace): one line per USB frame or wait");
    // The trace goes to a file of ours, shown after each command, so that it
    // reads in order with the commands whatever the output is.
    std::string tracePath = NewTraceFile();
    if (tracePath.empty()) {
        s.Fail("demo: cannot make a trace file in the system's folder for temporary files");
        return;
    }
    s.Check("SLUSetTrace", SLUSetTrace(tracePath.c_str()));
    {
        // The trace takes its file ahead in blocks of NUL bytes, so what it
        // has written ends at the first NUL after the lines shown so far.
        std::streamoff shown = 0;
        for (const std::string& action : actions) {
            s.out() << "> slu " << action << "\n";
            RunLine(s, action);
            std::ifstream trace(tracePath, std::ios::binary);
            trace.seekg(shown);
            std::string text((std::istreambuf_iterator<char>(trace)), std::istreambuf_iterator<char>());
            text.resize(std::min(text.size(), text.find('\0')));
            std::size_t end = text.rfind('\n');
            if (end == std::string::npos) continue;
            std::istringstream lines(text.substr(0, end + 1));
            for (std::string line; std::getline(lines, line);) s.out() << "    " << line << "\n";
            shown += static_cast<std::streamoff>(end + 1);
        }
    }
    // Both ends closed first: Windows does not remove a file that is open.
    s.Check("SLUSetTrace", SLUSetTrace(nullptr));
    std::error_code error;
    std::filesystem::remove(tracePath, error);

    Section(s, "5. read them back: the cards' registers are write-only, so the library answers from what it set");
    for (int slot : slots) {
        const CardView card = ViewCard(s, unit, slot);
        RunLine(s, std::string(card.caps.kind == SLU_CARD_KIND_PIN ? "pin " : "load ") + std::to_string(slot) + " show");
    }

    Section(s, "6. the simulated hardware holds what the library's read-backs say (SLUSimGetBanks)");
    for (int slot : slots) CompareWithHardware(s, unit, slot);

    Section(s, "7. close the unit (CloseSLU)");
    s.Close();
    s.out() << (s.Failures() > 0 ? "the tour met a failure: see above\n" : "closed; every step of the tour succeeded\n");
}

}  // namespace slutool
