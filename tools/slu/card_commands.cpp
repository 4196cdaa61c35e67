// Load-card and pin-card commands.
#include <ostream>
#include <sstream>

#include "commands.h"

namespace slutool {
namespace {

std::string OnOff(long long state) { return state != 0 ? "on" : "off"; }
std::string Closed(long long state) { return state != 0 ? "closed" : "open"; }

std::string List(const std::vector<int>& items) {
    if (items.empty()) return "-";
    std::ostringstream out;
    for (size_t i = 0; i < items.size(); ++i) out << (i ? " " : "") << items[i];
    return out.str();
}

unsigned PinSlot(const CommandArgs& a) { return static_cast<unsigned>(a.slot); }

void Done(Session& s, const JsonObject& json, const std::string& text) {
    if (s.json) {
        s.out() << json.str() << "\n";
    } else {
        s.out() << text << "\n";
    }
}

void LoadShow(Session& s, SLUUnit* unit, int slot, const char* indent = "  ", bool header = true) {
    int cardId = 0;
    char description[64] = {};
    GetSlotCardInfo(unit, slot, &cardId, description);
    const SLUCardCapabilities caps = Capabilities(unit, slot);
    const bool selector = caps.channelCodeRule == SLU_CHANNEL_CODE_SELECTOR;
    const bool loadCodes = caps.channelCodeRule == SLU_CHANNEL_CODE_LOAD;
    std::vector<int> switches;
    std::vector<int> selected;
    for (int channel = 1; channel <= caps.channels; ++channel) {
        if (caps.channelCodeRule == SLU_CHANNEL_CODE_PLAIN) {
            int state = 0;
            if (GetLoadCardSwitch(unit, slot, channel, &state) == SLU_OK && state != 0) switches.push_back(channel);
            continue;
        }
        // Digit 0 is the channel's own switch on a selector card; digit 1
        // reads 1 when load 2 is selected, and so does digit 2.
        for (int load = selector ? 0 : 1; load <= (selector ? 1 : caps.loadsPerChannel); ++load) {
            int state = 0;
            if (GetLoadCardSwitch(unit, slot, channel * 10 + load, &state) != SLU_OK || state == 0) continue;
            if (selector && load == 1) {
                selected.push_back(channel);
            } else {
                switches.push_back(channel * 10 + load);
            }
        }
    }
    std::vector<int> power;
    for (int channel = 1; channel <= caps.powerSwitches; ++channel) {
        int state = 0;
        if (GetLoadCardPowerSwitch(unit, slot, channel, &state) == SLU_OK && state != 0) power.push_back(channel);
    }
    int sense = -1;
    bool hasSense = caps.currentSense != 0 && GetLoadCardCurrentSense(unit, slot, &sense) == SLU_OK;
    if (s.json) {
        JsonObject o;
        o.Add("slot", static_cast<long long>(slot)).Add("card_id", static_cast<long long>(cardId)).Add("description", description);
        o.AddRaw(loadCodes ? "loads_on" : "switches_on", JsonIntArray(switches));
        if (selector) o.AddRaw("load2_selected", JsonIntArray(selected));
        o.AddRaw("power_on", JsonIntArray(power));
        if (hasSense) o.Add("current_sense", static_cast<long long>(sense));
        s.out() << o.str() << "\n";
        return;
    }
    if (header) s.out() << "slot " << slot << ": " << description << "\n";
    if (loadCodes) {
        s.out() << indent << "loads on (channel*10+load): " << List(switches) << "\n";
    } else {
        s.out() << indent << "switches on:    " << List(switches) << "\n";
    }
    if (selector) s.out() << indent << "load 2 selected: " << List(selected) << "\n";
    s.out() << indent << "power on:       " << List(power) << "\n";
    if (hasSense) s.out() << indent << "current sense:  " << sense << "\n";
}

void PinShow(Session& s, SLUUnit* unit, unsigned slot, const char* indent = "  ", bool header = true) {
    int cardId = 0;
    char description[64] = {};
    GetSlotCardInfo(unit, static_cast<int>(slot), &cardId, description);
    const SLUCardCapabilities caps = Capabilities(unit, static_cast<int>(slot));
    // The relays 1..count of a group that read closed.
    auto group = [&](int count, auto get) {
        std::vector<int> closed;
        for (int n = 1; n <= count; ++n) {
            int state = 0;
            if (get(static_cast<unsigned>(n), &state) == SLU_OK && state != 0) closed.push_back(n);
        }
        return closed;
    };
    std::vector<int> aux = group(caps.auxRelays, [&](unsigned n, int* st) { return GetPinCardAuxRelay(unit, slot, n, st); });
    std::vector<int> uut =
        group(caps.uutToInstBusRelays, [&](unsigned n, int* st) { return GetPinCardUutToInstBusRelay(unit, slot, n, st); });
    // The 64-pin and one of the 32-pin cards have no instrument-bus relays.
    bool uutGroup = caps.uutToInstBusRelays > 0;
    std::vector<int> rows[4], inst[4];
    for (unsigned bus = 1; bus <= 4; ++bus) {
        rows[bus - 1] = group(caps.aBusToRowRelays,
                              [&](unsigned n, int* st) { return GetPinCardABusToRowRelay(unit, slot, bus, n, st); });
        inst[bus - 1] = group(caps.aBusToInstBusRelays, [&](unsigned n, int* st) {
            return GetPinCardABusToInstrumentBusRelay(unit, slot, bus, n, st);
        });
    }
    int bypass[4] = {0, 0, 0, 0};
    s.Check("GetPinCardProtectionBypassRelay",
            GetPinCardProtectionBypassRelay(unit, slot, &bypass[0], &bypass[1], &bypass[2], &bypass[3]));
    SLU_BOOL dac1 = 0, dac2 = 0, gnd = 0;
    bool hasDac = false;
    if (caps.dac1Dac2Gnd != 0) {
        hasDac = s.Check("GetPinCardDac1Dac2GndRelay", GetPinCardDac1Dac2GndRelay(unit, slot, &dac1, &dac2, &gnd));
    }
    if (s.json) {
        JsonObject o;
        o.Add("slot", static_cast<long long>(slot)).Add("card_id", static_cast<long long>(cardId)).Add("description", description);
        o.AddRaw("aux_closed", JsonIntArray(aux)).AddRaw("uut_closed", JsonIntArray(uut));
        std::vector<std::string> r, i;
        for (int b = 0; b < 4; ++b) {
            r.push_back(JsonIntArray(rows[b]));
            i.push_back(JsonIntArray(inst[b]));
        }
        o.AddRaw("row_closed", JsonArray(r)).AddRaw("instbus_closed", JsonArray(i));
        o.AddRaw("bypass", JsonIntArray({bypass[0], bypass[1], bypass[2], bypass[3]}));
        if (hasDac) o.AddBool("dac1", dac1 != 0).AddBool("dac2", dac2 != 0).AddBool("gnd", gnd != 0);
        s.out() << o.str() << "\n";
        return;
    }
    if (header) s.out() << "slot " << slot << ": " << description << "\n";
    auto line = [&](const std::string& label, const std::string& value) {
        s.out() << indent << label << std::string(label.size() < 22 ? 22 - label.size() : 1, ' ') << value << "\n";
    };
    line("aux closed:", List(aux));
    if (uutGroup) line("uut-instbus closed:", List(uut));
    for (int b = 0; b < 4; ++b) {
        line("abus" + std::to_string(b + 1) + "-row closed:", List(rows[b]));
        if (uutGroup) line("abus" + std::to_string(b + 1) + "-instbus closed:", List(inst[b]));
    }
    line("protection bypass:", std::to_string(bypass[0]) + " " + std::to_string(bypass[1]) + " " +
                                   std::to_string(bypass[2]) + " " + std::to_string(bypass[3]));
    if (hasDac) {
        s.out() << indent << "dac1 " << Closed(dac1) << ", dac2 " << Closed(dac2) << ", gnd " << Closed(gnd) << "\n";
    }
}

}  // namespace

void ShowCard(Session& s, SLUUnit* unit, int slot, const char* indent) {
    std::string kind = SlotKind(unit, slot);
    if (kind == "load") LoadShow(s, unit, slot, indent, false);
    if (kind == "pin") PinShow(s, unit, static_cast<unsigned>(slot), indent, false);
}

void AddCardCommands(CLI::App& app, Session& s, CommandArgs& a) {
    auto* load = app.add_subcommand("load", "switch loads, power switches and current sense of a load card");
    load->add_option("slot", a.slot, "slot 1..21")->required();
    load->require_subcommand(1);
    auto* sw = load->add_subcommand("switch", "set the load switch of CHANNEL (dual-load cards: channel*10+load)");
    sw->add_option("channel", a.channel)->required();
    sw->add_option("state", a.state, "1 on, 0 off")->required();
    sw->callback([&] {
        SLUUnit* unit = s.Unit();
        if (unit == nullptr) return;
        int slot = static_cast<int>(a.slot), channel = static_cast<int>(a.channel);
        if (!s.Check("SetLoadCardSwitch", SetLoadCardSwitch(unit, slot, channel, static_cast<int>(a.state)))) return;
        Done(s, JsonObject().Add("slot", a.slot).Add("channel", a.channel).Add("switch", a.state != 0 ? 1LL : 0LL),
             "slot " + std::to_string(slot) + ": switch " + std::to_string(channel) + " " + OnOff(a.state));
    });
    auto* power = load->add_subcommand("power", "set the power switch of CHANNEL");
    power->add_option("channel", a.channel)->required();
    power->add_option("state", a.state, "1 on, 0 off")->required();
    power->callback([&] {
        SLUUnit* unit = s.Unit();
        if (unit == nullptr) return;
        int slot = static_cast<int>(a.slot), channel = static_cast<int>(a.channel);
        if (!s.Check("SetLoadCardPowerSwitch", SetLoadCardPowerSwitch(unit, slot, channel, static_cast<int>(a.state))))
            return;
        Done(s, JsonObject().Add("slot", a.slot).Add("channel", a.channel).Add("power", a.state != 0 ? 1LL : 0LL),
             "slot " + std::to_string(slot) + ": power " + std::to_string(channel) + " " + OnOff(a.state));
    });
    auto* sense = load->add_subcommand("sense", "route CHANNEL to the current sense (0: none)");
    sense->add_option("channel", a.channel)->required();
    sense->callback([&] {
        SLUUnit* unit = s.Unit();
        if (unit == nullptr) return;
        int slot = static_cast<int>(a.slot), channel = static_cast<int>(a.channel);
        if (!s.Check("SetLoadCardCurrentSense", SetLoadCardCurrentSense(unit, slot, channel))) return;
        Done(s, JsonObject().Add("slot", a.slot).Add("current_sense", a.channel),
             "slot " + std::to_string(slot) + ": current sense " + std::to_string(channel));
    });
    load->add_subcommand("show", "the card's switches, power switches and current sense")->callback([&] {
        SLUUnit* unit = s.Unit();
        if (unit != nullptr) LoadShow(s, unit, static_cast<int>(a.slot));
    });

    auto* pin = app.add_subcommand("pin", "drive the relays of a pin matrix card");
    pin->add_option("slot", a.slot, "slot 1..21")->required();
    pin->require_subcommand(1);
    pin->add_subcommand("open-all", "open every relay of the card")->callback([&] {
        SLUUnit* unit = s.Unit();
        if (unit == nullptr || !s.Check("PinCardOpenAllRelay", PinCardOpenAllRelay(unit, PinSlot(a)))) return;
        Done(s, JsonObject().Add("slot", a.slot).Add("opened", "all"), "slot " + std::to_string(a.slot) + ": all relays open");
    });
    auto relay = [&](const char* name, const char* help, const char* function, bool withBus,
                     int (*setPlain)(SLUUnit*, unsigned, unsigned, int),
                     int (*setBus)(SLUUnit*, unsigned, unsigned, unsigned, int)) {
        auto* c = pin->add_subcommand(name, help);
        if (withBus) c->add_option("bus", a.bus, "analog bus 1..4")->required();
        c->add_option("relay", a.relay)->required();
        c->add_option("state", a.state, "1 closed, 0 open")->required();
        c->callback([&s, &a, name, function, withBus, setPlain, setBus] {
            SLUUnit* unit = s.Unit();
            if (unit == nullptr) return;
            auto r = static_cast<unsigned>(a.relay);
            int st = static_cast<int>(a.state);
            int rc = withBus ? setBus(unit, PinSlot(a), static_cast<unsigned>(a.bus), r, st) : setPlain(unit, PinSlot(a), r, st);
            if (!s.Check(function, rc)) return;
            JsonObject o;
            o.Add("slot", a.slot).Add("group", name);
            if (withBus) o.Add("bus", a.bus);
            o.Add("relay", a.relay).Add("closed", a.state != 0 ? 1LL : 0LL);
            std::string text = "slot " + std::to_string(a.slot) + ": " + name;
            if (withBus) text += " bus " + std::to_string(a.bus);
            Done(s, o, text + " relay " + std::to_string(a.relay) + " " + Closed(a.state));
        });
    };
    relay("aux", "close or open aux relay RELAY", "SetPinCardAuxRelay", false, SetPinCardAuxRelay, nullptr);
    relay("uut", "close or open UUT-to-instrument-bus relay RELAY", "SetPinCardUutToInstBusRelay", false,
          SetPinCardUutToInstBusRelay, nullptr);
    relay("row", "close or open relay RELAY between analog bus BUS and its row", "SetPinCardABusToRowRelay", true,
          nullptr, SetPinCardABusToRowRelay);
    relay("instbus", "close or open relay RELAY between analog bus BUS and the instrument bus",
          "SetPinCardABusToInstrumentBusRelay", true, nullptr, SetPinCardABusToInstrumentBusRelay);
    auto* bypass = pin->add_subcommand("bypass", "set the four protection-bypass relays");
    bypass->add_option("states", a.states, "four states, 1 closed, 0 open")->required()->expected(4);
    bypass->callback([&] {
        SLUUnit* unit = s.Unit();
        if (unit == nullptr) return;
        int st[4];
        for (int i = 0; i < 4; ++i) st[i] = static_cast<int>(a.states[static_cast<size_t>(i)]);
        if (!s.Check("SetPinCardProtectionBypassRelay",
                     SetPinCardProtectionBypassRelay(unit, PinSlot(a), st[0], st[1], st[2], st[3])))
            return;
        Done(s, JsonObject().Add("slot", a.slot).AddRaw("bypass", JsonIntArray({st[0], st[1], st[2], st[3]})),
             "slot " + std::to_string(a.slot) + ": protection bypass " + std::to_string(st[0]) + " " +
                 std::to_string(st[1]) + " " + std::to_string(st[2]) + " " + std::to_string(st[3]));
    });
    auto* dac = pin->add_subcommand("dac1dac2gnd", "set the DAC1, DAC2 and GND relays");
    dac->add_option("states", a.states, "three states: DAC1 DAC2 GND, 1 closed, 0 open")->required()->expected(3);
    dac->callback([&] {
        SLUUnit* unit = s.Unit();
        if (unit == nullptr) return;
        auto f = [&](size_t i) { return static_cast<SLU_BOOL>(a.states[i] != 0); };
        if (!s.Check("SetPinCardDac1Dac2GndRelay", SetPinCardDac1Dac2GndRelay(unit, PinSlot(a), f(0), f(1), f(2)))) return;
        Done(s, JsonObject().Add("slot", a.slot).AddBool("dac1", f(0)).AddBool("dac2", f(1)).AddBool("gnd", f(2)),
             "slot " + std::to_string(a.slot) + ": dac1 " + Closed(f(0)) + ", dac2 " + Closed(f(1)) + ", gnd " +
                 Closed(f(2)));
    });
    pin->add_subcommand("show", "every closed relay of the card")->callback([&] {
        SLUUnit* unit = s.Unit();
        if (unit != nullptr) PinShow(s, unit, PinSlot(a));
    });
}

}  // namespace slutool
