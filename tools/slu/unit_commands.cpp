// Unit-level commands: info, scan, digital and open-drain outputs, DACs and
// raw register access.
#include <cstdio>
#include <ostream>

#include "commands.h"

namespace slutool {
namespace {

std::string Hex2(long long value) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02llX", value & 0xFF);
    return buf;
}

void Info(Session& s) {
    SLUUnit* unit = s.Unit();
    if (unit == nullptr) return;
    int model = -1;
    char text[64] = {};
    if (GetSLUInfo(unit, &model, text) != 0) s.Fail("GetSLUInfo failed: model not recognised or not readable");
    int status = -1, fixture = -1, input = -1, output = -1, openDrain = -1;
    s.Check("GetSLUStatus", GetSLUStatus(unit, &status));
    s.Check("GetSLUFixtureID", GetSLUFixtureID(unit, &fixture));
    s.Check("GetDigitalInput", GetDigitalInput(unit, &input));
    s.Check("GetDigitalOutput", GetDigitalOutput(unit, &output));
    s.Check("GetOpenDrainOutput", GetOpenDrainOutput(unit, &openDrain));
    double volts[2] = {0, 0};
    bool hasDac[2];
    for (int dac = 1; dac <= 2; ++dac) {
        int rc = GetDacVoltage(unit, dac, &volts[dac - 1]);
        hasDac[dac - 1] = rc == SLU_OK;
        if (rc != SLU_OK && rc != SLU_ERR_NOT_SUPPORTED) s.Check("GetDacVoltage", rc);
    }
    if (s.json) {
        JsonObject o;
        o.Add("model", static_cast<long long>(model)).Add("text", text).Add("address", static_cast<long long>(s.Address()));
        o.Add("status", static_cast<long long>(status)).Add("fixture_id", static_cast<long long>(fixture));
        o.Add("digital_input", static_cast<long long>(input)).Add("digital_output", static_cast<long long>(output));
        o.Add("open_drain_output", static_cast<long long>(openDrain));
        if (hasDac[0]) o.Add("dac1_volts", volts[0]);
        if (hasDac[1]) o.Add("dac2_volts", volts[1]);
        s.out() << o.str() << "\n";
        return;
    }
    s.out() << "model:             " << text << " (code " << model << ")\n"
            << "unit address:      " << s.Address() << "\n"
            << "status:            " << status << "\n"
            << "fixture ID:        " << fixture << "\n"
            << "digital input:     " << Hex2(input) << "\n"
            << "digital output:    " << Hex2(output) << "\n"
            << "open-drain output: " << Hex2(openDrain) << "\n";
    for (int dac = 0; dac < 2; ++dac) {
        char buf[64];
        if (hasDac[dac]) {
            std::snprintf(buf, sizeof buf, "DAC %d:             %.4f V\n", dac + 1, volts[dac]);
        } else {
            std::snprintf(buf, sizeof buf, "DAC %d:             none on this model\n", dac + 1);
        }
        s.out() << buf;
    }
}

void Scan(Session& s) {
    SLUUnit* unit = s.Unit();
    if (unit == nullptr) return;
    std::vector<std::string> rows;
    if (!s.json) s.out() << "slot  kind  card ID  description\n";
    for (int slot = 1; slot <= 21; ++slot) {
        int cardId = -1;
        char description[64] = {};
        bool answered = GetSlotCardInfo(unit, slot, &cardId, description) != 0;
        std::string kind = SlotKind(unit, slot);
        if (s.json) {
            JsonObject o;
            o.Add("slot", static_cast<long long>(slot)).Add("kind", kind).Add("card_id", static_cast<long long>(cardId));
            o.Add("description", description).AddBool("answered", answered);
            rows.push_back(o.str());
        } else {
            char line[128];
            std::snprintf(line, sizeof line, "%4d  %-4s  %7d  %s%s\n", slot, kind.c_str(), cardId,
                          answered ? description : "(no answer)", "");
            s.out() << line;
        }
    }
    if (s.json) s.out() << JsonObject().AddRaw("slots", JsonArray(rows)).str() << "\n";
}

void Output(Session& s, bool openDrain, CommandArgs& a) {
    SLUUnit* unit = s.Unit();
    if (unit == nullptr) return;
    const char* name = openDrain ? "open_drain_output" : "digital_output";
    if (a.hasValue) {
        int rc = openDrain ? SetOpenDrainOutput(unit, static_cast<int>(a.value))
                           : SetDigitalOutput(unit, static_cast<int>(a.value));
        if (!s.Check(openDrain ? "SetOpenDrainOutput" : "SetDigitalOutput", rc)) return;
    }
    int output = -1;
    if (!s.Check(openDrain ? "GetOpenDrainOutput" : "GetDigitalOutput",
                 openDrain ? GetOpenDrainOutput(unit, &output) : GetDigitalOutput(unit, &output)))
        return;
    int input = -1;
    if (!openDrain && !s.Check("GetDigitalInput", GetDigitalInput(unit, &input))) return;
    if (s.json) {
        JsonObject o;
        o.Add(name, static_cast<long long>(output));
        if (!openDrain) o.Add("digital_input", static_cast<long long>(input));
        s.out() << o.str() << "\n";
    } else {
        s.out() << (openDrain ? "open-drain output: " : "digital output: ") << Hex2(output) << "\n";
        if (!openDrain) s.out() << "digital input:  " << Hex2(input) << "\n";
    }
}

void Dac(Session& s, CommandArgs& a) {
    SLUUnit* unit = s.Unit();
    if (unit == nullptr) return;
    int dac = static_cast<int>(a.dac);
    if (a.hasValue && !s.Check("SetDacVoltage", SetDacVoltage(unit, dac, a.volts))) return;
    double volts = 0;
    if (!s.Check("GetDacVoltage", GetDacVoltage(unit, dac, &volts))) return;
    if (s.json) {
        s.out() << JsonObject().Add("dac", static_cast<long long>(dac)).Add("volts", volts).str() << "\n";
    } else {
        char buf[64];
        std::snprintf(buf, sizeof buf, "DAC %d: %.4f V\n", dac, volts);
        s.out() << buf;
    }
}

void PeekCmd(Session& s, CommandArgs& a) {
    SLUUnit* unit = s.Unit();
    if (unit == nullptr) return;
    int value = -1;
    if (!s.Check("Peek", Peek(unit, static_cast<int>(a.slot), static_cast<int>(a.reg), &value))) return;
    if (s.json) {
        s.out() << JsonObject().Add("slot", a.slot).Add("register", a.reg).Add("value", static_cast<long long>(value)).str()
                << "\n";
    } else {
        s.out() << "slot " << a.slot << " register " << a.reg << ": " << Hex2(value) << " (" << value << ")\n";
    }
}

void PokeCmd(Session& s, CommandArgs& a) {
    SLUUnit* unit = s.Unit();
    if (unit == nullptr) return;
    if (!s.Check("Poke", Poke(unit, static_cast<int>(a.slot), static_cast<int>(a.reg), static_cast<int>(a.value))))
        return;
    if (s.json) {
        s.out() << JsonObject().Add("slot", a.slot).Add("register", a.reg).Add("value", a.value & 0xFF).str() << "\n";
    } else {
        s.out() << "slot " << a.slot << " register " << a.reg << " <- " << Hex2(a.value) << "\n";
    }
}

}  // namespace

void AddCardCommands(CLI::App& app, Session& session, CommandArgs& args);

void AddUnitCommands(CLI::App& app, Session& s, CommandArgs& a) {
    app.add_subcommand("info", "model, address, status, fixture ID, digital I/O and DAC volts")
        ->callback([&] { Info(s); });
    app.add_subcommand("scan", "a table of every slot: kind, card ID and description")->callback([&] { Scan(s); });

    auto* dio = app.add_subcommand("dio", "show the digital input and output, or set the output to VALUE");
    dio->add_option("value", a.value, "new output byte")->each([&](const std::string&) { a.hasValue = true; });
    dio->callback([&] { Output(s, false, a); });
    auto* od = app.add_subcommand("od", "show the open-drain output, or set it to VALUE");
    od->add_option("value", a.value, "new output byte")->each([&](const std::string&) { a.hasValue = true; });
    od->callback([&] { Output(s, true, a); });

    auto* dac = app.add_subcommand("dac", "show DAC channel 1 or 2, or set it to VOLTS (-16..16)");
    dac->add_option("channel", a.dac, "DAC channel, 1 or 2")->required();
    dac->add_option("volts", a.volts, "new voltage")->each([&](const std::string&) { a.hasValue = true; });
    dac->callback([&] { Dac(s, a); });

    auto* peek = app.add_subcommand("peek", "read register REG of SLOT (slot 0 is the unit itself)");
    peek->add_option("slot", a.slot)->required();
    peek->add_option("register", a.reg)->required();
    peek->callback([&] { PeekCmd(s, a); });
    auto* poke = app.add_subcommand("poke", "write VALUE to register REG of SLOT");
    poke->add_option("slot", a.slot)->required();
    poke->add_option("register", a.reg)->required();
    poke->add_option("value", a.value)->required();
    poke->callback([&] { PokeCmd(s, a); });

    app.add_subcommand("hw", "the simulated hardware's registers beside the library's read-backs")
        ->callback([&] { ShowHardware(s); });

    AddCardCommands(app, s, a);
}

SLUCardCapabilities Capabilities(SLUUnit* unit, int slot) {
    SLUCardCapabilities caps{};
    caps.size = sizeof caps;
    // An unusable slot still reports its kind; any other failure leaves zeros.
    int rc = GetSlotCardCapabilities(unit, slot, &caps);
    if (rc != SLU_OK && rc != SLU_ERR_SLOT_UNUSABLE) caps = SLUCardCapabilities{};
    return caps;
}

std::string SlotKind(SLUUnit* unit, int slot) {
    switch (Capabilities(unit, slot).kind) {
        case SLU_CARD_KIND_LOAD:
            return "load";
        case SLU_CARD_KIND_PIN:
            return "pin";
        default:
            return "-";
    }
}

bool RunLine(Session& s, const std::string& line) {
    CLI::App app{"one command on the open unit"};
    app.require_subcommand(1);
    app.allow_windows_style_options(false);
    CommandArgs args;
    AddUnitCommands(app, s, args);
    int before = s.Failures();
    try {
        app.parse(line, false);
    } catch (const CLI::CallForHelp&) {
        s.out() << app.help();
    } catch (const CLI::ParseError& e) {
        s.Fail(std::string("error: ") + e.what());
    }
    return s.Failures() == before;
}

}  // namespace slutool
