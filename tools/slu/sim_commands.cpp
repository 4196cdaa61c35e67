// The simulator's view of the hardware beside the library's read-backs, and
// the guided tour.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <regex>
#include <sstream>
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

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string Indent(const std::string& text, const char* prefix) {
    std::string out;
    for (const std::string& line : Lines(text)) out += prefix + line + "\n";
    return out;
}

// The view without its first line, which names the slot again.
std::string Body(const std::string& view) {
    size_t end = view.find('\n');
    return end == std::string::npos ? std::string() : view.substr(end + 1);
}

// One bank of registers of the hardware view: "switch  regs 4-5  00 14  on: 3 5".
struct Bank {
    std::string name;
    int first = 0;
    int last = 0;
    std::vector<int> bytes;
    std::string listName;  // "on" or "closed", empty for a bank without a list
    std::vector<std::string> items;
    std::string note;  // what else the line says ("ready", "0.000 V")
};

std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

std::vector<Bank> Banks(const std::string& body, std::vector<std::pair<int, int>>* others) {
    static const std::regex kLine(
        R"(^\s*(.+?)\s+regs? (\d+)(?:-(\d+))?\s+([0-9A-F]{2}(?: [0-9A-F]{2})*)(?:\s+(.*))?$)");
    static const std::regex kOthers(R"(^\s*other registers:(.*)$)");
    std::vector<Bank> banks;
    for (const std::string& line : Lines(body)) {
        std::smatch m;
        if (std::regex_match(line, m, kOthers)) {
            for (const std::string& entry : Words(m[1])) {
                size_t eq = entry.find('=');
                if (eq == std::string::npos) continue;
                others->emplace_back(std::stoi(entry.substr(0, eq)), std::stoi(entry.substr(eq + 1), nullptr, 16));
            }
            continue;
        }
        if (!std::regex_match(line, m, kLine)) continue;
        Bank bank;
        bank.name = m[1];
        bank.first = std::stoi(m[2]);
        bank.last = m[3].matched ? std::stoi(m[3]) : bank.first;
        for (const std::string& byte : Words(m[4])) bank.bytes.push_back(std::stoi(byte, nullptr, 16));
        std::string rest = m[5];
        for (const char* list : {"on", "closed"}) {
            std::string head = std::string(list) + ": ";
            if (rest.rfind(head, 0) != 0) continue;
            bank.listName = list;
            std::string items = rest.substr(head.size());
            if (items != "none") bank.items = Words(items);
            rest.clear();
        }
        bank.note = rest;
        banks.push_back(bank);
    }
    return banks;
}

std::string BankJson(const Bank& bank) {
    JsonObject o;
    o.Add("name", bank.name).Add("first_register", bank.first).Add("last_register", bank.last);
    o.AddRaw("bytes", JsonIntArray(bank.bytes));
    if (!bank.listName.empty()) o.AddRaw(bank.listName, JsonItems(bank.items));
    if (!bank.note.empty()) o.Add("note", bank.note);
    return o.str();
}

// The hardware view of a slot as JSON: its banks and any other register.
std::string HardwareJson(const std::string& view) {
    std::vector<std::pair<int, int>> others;
    std::vector<std::string> banks;
    for (const Bank& bank : Banks(Body(view), &others)) banks.push_back(BankJson(bank));
    std::vector<std::string> extra;
    for (const auto& [reg, value] : others) extra.push_back(JsonObject().Add("register", reg).Add("value", value).str());
    return JsonObject().AddRaw("banks", JsonArray(banks)).AddRaw("other_registers", JsonArray(extra)).str();
}

// The module's summary, what each slot holds and its settings, as JSON.
std::string ModuleJson(const std::string& view) {
    static const std::regex kSlot(R"(^\s*slot\s+(\d+): (.*)$)");
    static const std::regex kSettings(R"(^\s*settings:(.*)$)");
    std::vector<std::string> lines = Lines(view);
    JsonObject o;
    o.Add("summary", lines.empty() ? std::string() : lines.front());
    std::vector<std::string> slots;
    JsonObject settings;
    for (const std::string& line : lines) {
        std::smatch m;
        if (std::regex_match(line, m, kSlot)) {
            slots.push_back(JsonObject().Add("slot", std::stoi(m[1])).Add("holds", m[2].str()).str());
        } else if (std::regex_match(line, m, kSettings)) {
            for (const std::string& entry : Words(m[1])) {
                size_t eq = entry.find('=');
                if (eq != std::string::npos) settings.Add(entry.substr(0, eq), std::stoll(entry.substr(eq + 1), nullptr, 16));
            }
        }
    }
    return o.AddRaw("slots", JsonArray(slots)).AddRaw("settings", settings.str()).str();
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

// The first slot whose card passes the test; 0 when none does.
template <typename Test>
int FirstSlot(Session& s, SLUUnit* unit, Test test) {
    for (int slot = 1; slot <= s.LastSlot(); ++slot) {
        CardView card = ViewCard(s, unit, slot);
        if (card.usable && card.caps.family != SLU_FAMILY_NONE && test(card)) return slot;
    }
    return 0;
}

// The tour's changes on the chassis at hand, one command line each.
std::vector<std::string> TourActions(Session& s, SLUUnit* unit, std::vector<int>* slots) {
    std::vector<std::string> actions;
    auto add = [&](int slot, const std::string& command) {
        actions.push_back(command);
        if (slots->empty() || slots->back() != slot) slots->push_back(slot);
    };
    int single = FirstSlot(s, unit, [](const CardView& c) { return c.caps.family == SLU_FAMILY_SINGLE_LOAD; });
    if (single != 0) {
        CardView c = ViewCard(s, unit, single);
        std::string load = "load " + std::to_string(single);
        int high = c.caps.channels >= 5 ? 5 : c.caps.channels;
        add(single, load + " switch 3 on");
        add(single, load + " switch " + std::to_string(high) + " on");
        if (c.caps.powerSwitches >= 3) add(single, load + " power 3 on");
    }
    int dual = FirstSlot(s, unit, [](const CardView& c) { return c.caps.channelCodeRule == SLU_CHANNEL_CODE_LOAD; });
    if (dual != 0) {
        CardView c = ViewCard(s, unit, dual);
        add(dual, "load " + std::to_string(dual) + " switch 2." + std::to_string(c.caps.loadsPerChannel) + " on");
    }
    int selector =
        FirstSlot(s, unit, [](const CardView& c) { return c.caps.channelCodeRule == SLU_CHANNEL_CODE_SELECTOR; });
    if (selector != 0) add(selector, "load " + std::to_string(selector) + " switch 1.2");
    int pin = FirstSlot(s, unit, [](const CardView& c) { return c.caps.family == SLU_FAMILY_PIN_MATRIX; });
    if (pin != 0) {
        CardView c = ViewCard(s, unit, pin);
        add(pin, "pin " + std::to_string(pin) + " aux " + std::to_string(c.caps.auxRelays) + " close");
        add(pin, "pin " + std::to_string(pin) + " row 1 2 close");
    }
    int dacs = FirstSlot(s, unit, [](const CardView& c) { return c.caps.dac1Dac2Gnd != 0; });
    if (dacs != 0) add(dacs, "pin " + std::to_string(dacs) + " dac1dac2gnd close open close");
    return actions;
}

// The items of a hardware list as the library names them: the simulator
// writes a shared power switch as "1+2", the library reads both channels.
std::vector<std::string> Expanded(const std::vector<std::string>& items) {
    std::vector<std::string> out;
    for (const std::string& item : items) {
        size_t plus = item.find('+');
        if (plus == std::string::npos) {
            out.push_back(item);
        } else {
            out.push_back(item.substr(0, plus));
            out.push_back(item.substr(plus + 1));
        }
    }
    return out;
}

// Each bank of the card as the simulated hardware holds it beside the
// library's read-back of the same group; false when one differs.
bool CompareWithHardware(Session& s, SLUUnit* unit, int slot) {
    CardView card = ViewCard(s, unit, slot);
    std::string view;
    if (!s.Check("SLUSimDescribe", Describe(s.module, slot, &view))) return false;
    std::vector<std::pair<int, int>> others;
    std::vector<Bank> banks = Banks(Body(view), &others);
    bool agree = true;
    for (const ReadBack& group : ReadBacks(unit, card)) {
        for (const Bank& bank : banks) {
            if (bank.name != group.bank) continue;
            std::vector<std::string> hardware = Expanded(bank.items);
            bool same = hardware == group.items;
            char line[256];
            std::snprintf(line, sizeof line, "  slot %2d %-18s hardware %-12s library %-12s %s\n", slot,
                          bank.name.c_str(), Joined(hardware, "none").c_str(), Joined(group.items, "none").c_str(),
                          same ? "agrees" : "DIFFERS");
            s.out() << line;
            agree = agree && same;
        }
    }
    if (!agree) s.Fail("demo: the hardware and the library's read-backs of slot " + std::to_string(slot) + " differ");
    return agree;
}

}  // namespace

void ShowHardware(Session& s) {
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
    std::vector<std::string> slots;
    if (!s.json) {
        s.out() << chassis;
        std::string unitView;
        Describe(s.module, 0, &unitView);
        s.out() << "\nslot 0, the unit\n  hardware:\n" << Indent(Body(unitView), "  ");
    }
    for (int slot = 0; slot <= s.LastSlot(); ++slot) {
        std::string view;
        if (Describe(s.module, slot, &view) != SLU_OK) continue;
        CardView card = slot > 0 ? ViewCard(s, unit, slot) : CardView();
        // Only the cards the library drives have read-backs to show.
        bool driven = slot > 0 && card.usable && card.caps.family != SLU_FAMILY_NONE;
        if (s.json) {
            JsonObject o;
            o.Add("slot", slot).AddRaw("hardware", HardwareJson(view));
            if (driven) {
                std::string readBacks;
                ShowReadBacks(s, unit, card, "", &readBacks);
                o.Add("description", card.description).AddRaw("read_backs", readBacks);
            }
            slots.push_back(o.str());
        } else if (driven) {
            s.out() << "\nslot " << slot << ", " << card.description << "\n";
            s.out() << "  hardware:\n" << Indent(Body(view), "  ");
            s.out() << "  library read-backs:\n";
            ShowReadBacks(s, unit, card, "    ", nullptr);
        }
    }
    if (s.json) s.out() << JsonObject().AddRaw("module", ModuleJson(chassis)).AddRaw("slots", JsonArray(slots)).str() << "\n";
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
        std::ifstream trace(tracePath);
        for (const std::string& action : actions) {
            s.out() << "> slu " << action << "\n";
            RunLine(s, action);
            std::string line;
            while (std::getline(trace, line)) s.out() << "    " << line << "\n";
            trace.clear();
        }
    }
    // Both ends closed first: Windows does not remove a file that is open.
    s.Check("SLUSetTrace", SLUSetTrace(nullptr));
    std::error_code error;
    std::filesystem::remove(tracePath, error);

    Section(s, "5. read them back: the cards' registers are write-only, so the library answers from what it set");
    for (int slot : slots) {
        CardView card = ViewCard(s, unit, slot);
        RunLine(s, std::string(card.caps.kind == SLU_CARD_KIND_LOAD ? "load " : "pin ") + std::to_string(slot) + " show");
    }

    Section(s, "6. the simulated hardware holds what the library's read-backs say (SLUSimDescribe)");
    for (int slot : slots) CompareWithHardware(s, unit, slot);

    Section(s, "7. close the unit (CloseSLU)");
    s.Close();
    s.out() << (s.Failures() > 0 ? "the tour met a failure: see above\n" : "closed; every step of the tour succeeded\n");
}

}  // namespace slutool
