// Unit-level commands: the module list, info, scan, the card configuration
// register, the digital and open-drain outputs, the DACs and raw register
// access.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <ostream>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <thread>
#endif

#include "commands.h"

namespace slutool {
namespace {

// Carries out the commands that work on the unit itself: listing modules, describing the unit and
// its cards, reading and writing registers, outputs and DACs, pausing and resetting. Commands that
// only read get the unit from the session with Look(), and those that change it use Control(); a
// null unit ends the command. Values of the write-only outputs and DACs are read back only while
// Controlling() is true, and are otherwise reported as unknown, or null in JSON. Several commands
// look at their arguments before returning on Checking(), so that order matters.
std::string Hex2(int value) {
    char buf[8];
    // The mask keeps the low byte, so 0x105 prints as 0x05. The text is therefore four characters
    // and fits the buffer.
    std::snprintf(buf, sizeof buf, "0x%02X", static_cast<unsigned>(value) & 0xFFu);
    return buf;
}

// Prints four decimals, so 1.25 becomes "1.2500 V".
std::string VoltsText(double volts) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4f V", volts);
    return buf;
}

// What an attached unit cannot say of a write-only register.
const char kUnknownOutput[] = "unknown (a write-only register, and this command only looks)";

// Returns null for a kind without a word. Scan tests for that and prints "-" or a JSON null, so a
// new caller must test as well.
const char* KindName(int kind) {
    switch (kind) {
        case SLU_CARD_KIND_LOAD: return "load";
        case SLU_CARD_KIND_PIN: return "pin";
        default: return nullptr;
    }
}

// The word for an enum value of the C header, by its place among names;
// the number itself for a value the tool has no word for.
std::string EnumWord(int value, std::initializer_list<const char*> names) {
    // Both branches give JSON text for AddRaw: value 1 among plain, load and selector gives "load"
    // in quotes, while 7 gives the bare number 7. The words must therefore stay in the numeric
    // order of the enum.
    if (value >= 0 && static_cast<size_t>(value) < names.size()) return JsonString(names.begin()[value]);
    return std::to_string(value);
}

// The capabilities of a driven card as JSON, its fields by their C names;
// null without one.
std::string CapabilitiesJson(const CardView& card) {
    const SLUCardCapabilities& c = card.caps;
    // The bare word null is valid JSON, and Scan adds the result raw.
    if (c.family == SLU_FAMILY_NONE) return "null";
    JsonObject o;
    o.AddRaw("family", EnumWord(c.family, {"none", "single-load", "dual-load", "pin-matrix"}));
    o.Add("channels", c.channels).Add("loads_per_channel", c.loadsPerChannel);
    o.AddRaw("channel_code_rule", EnumWord(c.channelCodeRule, {"plain", "load", "selector"}));
    o.Add("power_switches", c.powerSwitches).AddBool("current_sense", c.currentSense != 0);
    o.Add("aux_relays", c.auxRelays).Add("uut_to_inst_bus_relays", c.uutToInstBusRelays);
    o.Add("a_bus_to_row_relays", c.aBusToRowRelays).Add("a_bus_to_inst_bus_relays", c.aBusToInstBusRelays);
    o.Add("protection_bypass_relays", c.protectionBypassRelays).AddBool("dac1_dac2_gnd", c.dac1Dac2Gnd != 0);
    o.Add("settle_ticks", c.settleTicks);
    return o.str();
}

// What the unit has, its fields by their C names.
std::string UnitJson(const SLUUnitCapabilities& u) {
    JsonObject o;
    o.Add("model_code", u.modelCode).Add("model", u.model).Add("model_text", u.modelText);
    o.Add("slots", u.slots).Add("dacs", u.dacs).Add("status", u.status);
    return o.str();
}

// A slot of the unit from lowest (0: the unit itself) to its last card slot.
int UnitSlot(Session& s, const std::string& text, int lowest) {
    // The upper bound comes from the unit's own slot count, so callers need a unit before they can
    // read a slot. Configuration passes 1 as the lowest, and the two register commands pass 0 to
    // let the unit itself be addressed.
    const int last = s.Unit().slots;
    return IntIn("slot", text, lowest, last,
                 s.UnitName() + " has slots 1.." + std::to_string(last) + (lowest == 0 ? ", and 0 is the unit itself" : ""));
}

// A JSON number, or null when the value is not known.
std::string Maybe(bool known, long long value) { return known ? std::to_string(value) : "null"; }

}  // namespace

// Needs no unit: it asks the library for the attached modules and prints them with an index that
// starts at 0.
void ListModules(Session& s) {
    // Filled with zeros, so that the walk below finds an empty string after the last name written.
    char names[512] = {};
    int count = 0;
    if (!s.Check("FindUSBList", FindUSBList(names, &count))) return;
    std::vector<std::string> list;
    // The names lie one after another, each with its own terminator. For "AB", "CD" and an empty
    // string, p moves on by 3 from AB to CD, then by 3 to the empty string, where the loop ends.
    // The count from the library is a second limit. The step may use list.back() because the body
    // has just added a name.
    for (const char* p = names; *p != '\0' && list.size() < static_cast<size_t>(count); p += list.back().size() + 1) {
        list.emplace_back(p);
    }
    if (s.json) {
        std::vector<std::string> quoted;
        for (const std::string& name : list) quoted.push_back(JsonString(name));
        s.out() << JsonObject().AddRaw("modules", JsonArray(quoted)).str() << "\n";
        return;
    }
    s.out() << count << (count == 1 ? " module:" : " modules:") << "\n";
    for (size_t i = 0; i < list.size(); ++i) s.out() << "  " << i << "  " << list[i] << "\n";
}

// Reads what the unit can report, adds the outputs and DACs when this session controls the unit,
// and prints it all together at the end.
void Info(Session& s) {
    if (s.Checking()) return;
    SLUUnit* unit = s.Look();
    if (unit == nullptr) return;
    const SLUUnitCapabilities& caps = s.Unit();
    int status = -1, fixture = -1, input = -1;
    // The three reads are independent: a failed one goes through Check but does not stop the
    // others, and its flag makes the JSON field null.
    bool hasStatus = s.Check("GetSLUStatus", GetSLUStatus(unit, &status));
    bool hasFixture = s.Check("GetSLUFixtureID", GetSLUFixtureID(unit, &fixture));
    bool hasInput = s.Check("GetDigitalInput", GetDigitalInput(unit, &input));
    // The outputs and DACs are write-only: only what this handle set is known.
    const bool set = s.Controlling();
    int output = -1, openDrain = -1;
    // A negative DAC count is raised to 0, since as a vector size it would turn into a huge
    // number. DACs are numbered from 1, so DAC 1 is kept in volts[0].
    std::vector<double> volts(static_cast<size_t>(std::max(caps.dacs, 0)), 0.0);
    if (set) {
        s.Check("GetDigitalOutput", GetDigitalOutput(unit, &output));
        s.Check("GetOpenDrainOutput", GetOpenDrainOutput(unit, &openDrain));
        for (int dac = 1; dac <= caps.dacs; ++dac) s.Check("GetDacVoltage", GetDacVoltage(unit, dac, &volts[dac - 1]));
    }
    if (s.json) {
        JsonObject o;
        o.AddRaw("capabilities", UnitJson(caps)).Add("address", s.Address()).AddBool("read_only", !set);
        if (s.Remote()) {
            o.Add("server", ServerAddress()).Add("backend", BackendFirstLine());
        } else {
            o.AddNull("server");
        }
        if (hasStatus) {
            o.AddBool("status", status != 0);
        } else {
            o.AddNull("status");
        }
        o.AddRaw("fixture_id", Maybe(hasFixture, fixture)).AddRaw("digital_input", Maybe(hasInput, input));
        o.AddRaw("digital_output", Maybe(set, output)).AddRaw("open_drain_output", Maybe(set, openDrain));
        for (int dac = 1; dac <= caps.dacs; ++dac) {
            // The key carries the DAC number, such as dac1_volts. It is present even when the
            // voltage is not known, with null as its value.
            std::string key = "dac" + std::to_string(dac) + "_volts";
            if (set) {
                o.Add(key, volts[dac - 1]);
            } else {
                o.AddNull(key);
            }
        }
        s.out() << o.str() << "\n";
        return;
    }
    // These values are what was last set, not a measurement, and the suffix says so.
    const char* asSet = s.Remote() ? " (as last set, through slud)" : " (as last set)";
    if (s.Remote()) s.out() << "through:           " << BackendFirstLine() << "\n";
    s.out() << "model:             " << caps.modelText << " (" << (caps.model[0] != '\0' ? caps.model : "?")
            << ", code " << caps.modelCode << ")\n"
            << "unit address:      " << s.Address() << "\n"
            << "slots:             1.." << caps.slots << "\n"
            << "status:            " << (hasStatus ? std::to_string(status) : "?") << " (" << caps.status << ")\n"
            << "fixture ID:        " << fixture << "\n"
            << "digital input:     " << Hex2(input) << "\n"
            << "digital output:    " << (set ? Hex2(output) + asSet : kUnknownOutput) << "\n"
            << "open-drain output: " << (set ? Hex2(openDrain) + asSet : kUnknownOutput) << "\n";
    if (caps.dacs <= 0) s.out() << "DACs:              none on this model\n";
    for (int dac = 1; dac <= caps.dacs; ++dac) {
        s.out() << "DAC " << dac << ":             " << (set ? VoltsText(volts[dac - 1]) + asSet : kUnknownOutput)
                << "\n";
    }
}

// Walks the card slots from 1 upwards. Text rows are written as they are made, while JSON rows are
// collected and written as one object after the loop.
void Scan(Session& s) {
    if (s.Checking()) return;
    SLUUnit* unit = s.Look();
    if (unit == nullptr) return;
    const SLUUnitCapabilities& caps = s.Unit();
    std::vector<std::string> rows;
    if (!s.json) {
        s.out() << caps.modelText << ": slots 1.." << caps.slots << "\n"
                << "slot  kind  card ID  description\n";
    }
    for (int slot = 1; slot <= caps.slots; ++slot) {
        CardView card = ViewCard(s, unit, slot);
        const char* kind = KindName(card.caps.kind);
        if (s.json) {
            JsonObject o;
            o.Add("slot", slot);
            if (kind != nullptr) {
                o.Add("kind", kind);
            } else {
                o.AddNull("kind");
            }
            o.Add("card_id", card.cardId);
            o.Add("description", card.description).AddBool("answered", card.answered).AddBool("usable", card.usable);
            o.AddRaw("capabilities", CapabilitiesJson(card));
            std::vector<std::string> banks;
            for (const SLUBankInfo& bank : card.banks) banks.push_back(JsonString(bank.name));
            o.AddRaw("banks", JsonArray(banks));
            rows.push_back(o.str());
            continue;
        }
        char line[160];
        // The widths 4, 4 and 7 line the columns up under the heading words slot, kind and card
        // ID. The two notes are independent: a card that is neither answered nor usable gets both.
        std::snprintf(line, sizeof line, "%4d  %-4s  %7d  %s%s\n", slot, kind != nullptr ? kind : "-", card.cardId,
                      card.answered ? card.description.c_str() : "(no answer)",
                      card.usable ? "" : " (could not be read at the scan)");
        s.out() << line;
    }
    if (s.json) s.out() << JsonObject().AddRaw("capabilities", UnitJson(caps)).AddRaw("slots", JsonArray(rows)).str() << "\n";
}

// Reads the configuration register of one card. Slot 0 is outside the range here, because the unit
// itself is not a card.
void Configuration(Session& s, const CommandArgs& a) {
    SLUUnit* unit = s.Look();
    if (unit == nullptr) return;
    const int slot = UnitSlot(s, a.slot, 1);
    // Placed after the slot is looked at, so that a checking run still covers that argument, but
    // before the register is read.
    if (s.Checking()) return;
    int value = -1;
    if (!s.Check("GetCardConfiguration", GetCardConfiguration(unit, slot, &value))) return;
    if (s.json) {
        s.out() << JsonObject().Add("slot", slot).Add("configuration", value).str() << "\n";
    } else {
        s.out() << "slot " << slot << " configuration (register 1): " << Hex2(value) << " (" << value << ")\n";
    }
}

// Serves both the digital and the open-drain output, chosen by openDrain. An empty value means
// show the output; any other text is a byte to set first and then show.
void Output(Session& s, const CommandArgs& a, bool openDrain) {
    const bool setting = !a.value.empty();
    int value = setting ? Byte("value", a.value) : 0;
    // While checking, a plain read stops here. A set goes on to Control() and the setter.
    if (!setting && s.Checking()) return;
    // Only a set asks for control; showing the output makes do with Look().
    SLUUnit* unit = setting ? s.Control() : s.Look();
    if (unit == nullptr) return;
    if (setting) {
        int rc = openDrain ? SetOpenDrainOutput(unit, value) : SetDigitalOutput(unit, value);
        if (!s.Check(openDrain ? "SetOpenDrainOutput" : "SetDigitalOutput", rc)) return;
    }
    int output = -1;
    const bool known = s.Controlling();
    // The output is read back after a set as well, so the printed value is the library's answer
    // and not an echo of the argument. Without control the call is skipped and output stays unused
    // at -1.
    if (known && !s.Check(openDrain ? "GetOpenDrainOutput" : "GetDigitalOutput",
                          openDrain ? GetOpenDrainOutput(unit, &output) : GetDigitalOutput(unit, &output))) {
        return;
    }
    int input = -1;
    // The digital input can be read without control, so it is shown even when the output is
    // unknown. It has no part in the open-drain form.
    if (!openDrain && !s.Check("GetDigitalInput", GetDigitalInput(unit, &input))) return;
    if (s.json) {
        JsonObject o;
        o.AddRaw(openDrain ? "open_drain_output" : "digital_output", Maybe(known, output));
        if (!openDrain) o.Add("digital_input", input);
        s.out() << o.str() << "\n";
        return;
    }
    s.out() << (openDrain ? "open-drain output: " : "digital output: ") << (known ? Hex2(output) : kUnknownOutput)
            << "\n";
    if (!openDrain) s.out() << "digital input:  " << Hex2(input) << "\n";
}

void Dac(Session& s, const CommandArgs& a) {
    // The unit's model decides before anything changes.
    SLUUnit* unit = s.Look();
    if (unit == nullptr) return;
    const int dacs = s.Unit().dacs;
    // Handled before the range check, because with no DACs the range 1..0 would hold no valid
    // number and its message would make no sense.
    if (dacs <= 0) throw UsageError("dac", Refusal("dac", a.dac, s.UnitName() + " has no DACs"));
    const int dac = IntIn("dac", a.dac, 1, dacs, s.UnitName() + " has DACs 1.." + std::to_string(dacs));
    const bool setting = !a.volts.empty();
    double volts = setting ? Volts(a.volts) : 0.0;
    // By now the DAC number has been looked at, so a checking run covers it even when no voltage
    // is given.
    if (!setting && s.Checking()) return;
    if (setting) {
        // The unit from Look() served to learn the model; the change goes through the one
        // Control() returns.
        unit = s.Control();
        if (unit == nullptr || !s.Check("SetDacVoltage", SetDacVoltage(unit, dac, volts))) return;
    }
    const bool known = s.Controlling();
    // Overwrites the requested voltage with the one the library reports, and that is what gets
    // printed.
    if (known && !s.Check("GetDacVoltage", GetDacVoltage(unit, dac, &volts))) return;
    if (s.json) {
        JsonObject o;
        o.Add("dac", dac);
        if (known) {
            o.Add("volts", volts);
        } else {
            o.AddNull("volts");
        }
        s.out() << o.str() << "\n";
    } else {
        s.out() << "DAC " << dac << ": " << (known ? VoltsText(volts) : kUnknownOutput) << "\n";
    }
}

// Reads one register of a card, or of the unit itself with slot 0. Both numbers are looked at
// before the checking return, the register after it.
void PeekRegister(Session& s, const CommandArgs& a) {
    SLUUnit* unit = s.Look();
    if (unit == nullptr) return;
    const int slot = UnitSlot(s, a.slot, 0), reg = Register(a.reg);
    if (s.Checking()) return;
    int value = -1;
    if (!s.Check("Peek", Peek(unit, slot, reg, &value))) return;
    if (s.json) {
        s.out() << JsonObject().Add("slot", slot).Add("register", reg).Add("value", value).str() << "\n";
    } else {
        s.out() << "slot " << slot << " register " << reg << ": " << Hex2(value) << " (" << value << ")\n";
    }
}

void PokeRegister(Session& s, const CommandArgs& a) {
    SLUUnit* unit = s.Look();
    if (unit == nullptr) return;
    // All three arguments are worked out before Control() is called, so the session moves on to
    // changing the unit only once they are known. Look() comes first because the slot range
    // depends on the model.
    const int slot = UnitSlot(s, a.slot, 0), reg = Register(a.reg), value = Byte("value", a.value);
    unit = s.Control();
    if (unit == nullptr) return;
    // The register is not read back: the value printed below is the one that was passed in.
    if (!s.Check("Poke", Poke(unit, slot, reg, value))) return;
    if (s.json) {
        s.out() << JsonObject().Add("slot", slot).Add("register", reg).Add("value", value).str() << "\n";
    } else {
        s.out() << "slot " << slot << " register " << reg << " <- " << Hex2(value) << "\n";
    }
}

// Waits for the given number of milliseconds, from 0 up to kLongestPauseMs. The argument is looked
// at before the checking return, so a checking run covers it without sleeping.
void Pause(Session& s, const CommandArgs& a) {
    const int ms = IntIn("ms", a.value, 0, kLongestPauseMs,
                         "a pause is 0.." + std::to_string(kLongestPauseMs) + " ms (an hour)");
    if (s.Checking()) return;
    // Pushes out what earlier commands printed, which could otherwise sit in the buffer until the
    // pause is over.
    s.out() << std::flush;
#if defined(_WIN32)
    Sleep(static_cast<DWORD>(ms));
#else
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
#endif
    if (s.json) {
        s.out() << JsonObject().Add("slept_ms", ms).str() << "\n";
    } else {
        s.out() << "slept " << ms << " ms\n";
    }
}

// Resets the unit by one of two ways and reports the name of the function that did it.
void Reset(Session& s) {
    // The first change of a session opens the unit with InitSLU, whose
    // bring-up is the reset; after that ResetSLU brings it up again.
    // Through slud the session opens nothing: ResetSLU is the reset.
    const bool open = s.Controlling() || s.Remote();
    // Must follow the line that sets open: Control() may itself open the unit, and asking
    // Controlling() afterwards could not tell a fresh opening from an earlier one. A fresh opening
    // has already done the reset, so ResetSLU is then skipped.
    SLUUnit* unit = s.Control();
    if (unit == nullptr) return;
    const char* function = open ? "ResetSLU" : "InitSLU";
    if (open) {
        int rc = ResetSLU(unit);
        // Told to the session before the result is checked, so it happens after a failed reset
        // too.
        s.Rescanned();
        if (!s.Check("ResetSLU", rc)) return;
    }
    if (s.json) {
        s.out() << JsonObject().AddBool("reset", true).Add("function", function).str() << "\n";
    } else {
        s.out() << "unit reset (" << function
                << "): every card initialised, loads and power switches off, relays open; DACs at 0 V\n";
    }
}

}  // namespace slutool
