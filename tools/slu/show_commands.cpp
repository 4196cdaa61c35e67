// slu show: the whole chassis at a glance, as gpioinfo shows GPIO lines:
// every slot and its card, every bank with its elements as marks, the
// unit's inputs, outputs and DACs. What the library set is known only on a
// handle that controls the unit; a look shows what the hardware can tell.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"

namespace slutool {
namespace {

// The marks of a bank's elements, eight to a group: '#' on or closed, '.'
// off or open, '?' unknown.
std::string Marks(int elements, const std::vector<int>* set) {
    std::string marks;
    // A negative count is taken as 0, since the cast would turn it into an enormous size.
    std::vector<bool> on(static_cast<size_t>(elements > 0 ? elements : 0), false);
    if (set != nullptr) {
        for (int n : *set) {
            // Elements count from 1 and the vector from 0; numbers outside the bank are ignored
            // rather than written past its end.
            if (n >= 1 && n <= elements) on[static_cast<size_t>(n - 1)] = true;
        }
    }
    for (int n = 1; n <= elements; ++n) {
        // A space goes before elements 9, 17 and so on: ten elements with 1 and 9 set give
        // "#....... #.".
        if (n > 1 && (n - 1) % 8 == 0) marks += ' ';
        // A null set and an empty one differ: null marks every element '?', empty marks every one
        // '.'.
        marks += set == nullptr ? '?' : on[static_cast<size_t>(n - 1)] ? '#' : '.';
    }
    return marks;
}

std::string Closed(bool closed) { return closed ? "closed" : "open"; }

std::string Hex(int value) {
    char buf[8];
    // Only the low eight bits are shown: 5 gives 0x05, and 0x1A5 gives 0xA5.
    std::snprintf(buf, sizeof buf, "0x%02X", static_cast<unsigned>(value) & 0xFFu);
    return buf;
}

std::string Volts(double volts) {
    char buf[32];
    // The sign is always written, so 2.5 gives "+2.500 V".
    std::snprintf(buf, sizeof buf, "%+.3f V", volts);
    return buf;
}

// What the unit itself has: its inputs, which it reads back, and its
// outputs and DACs, which only a controlling handle knows.
struct UnitIo {
    // Each has-flag tells whether that one read succeeded; known covers the outputs and DACs
    // together and depends on the handle, not on a read.
    bool hasStatus = false, hasFixture = false, hasInput = false, known = false;
    int status = -1, fixture = -1, input = -1, output = -1, openDrain = -1;
    // Empty unless known is set; DAC n is at index n - 1.
    std::vector<double> dacs;
};

UnitIo ReadUnitIo(Session& s, SLUUnit* unit) {
    UnitIo io;
    // A failed read is reported and the next still made, so one bad input does not hide the
    // others. The call runs as Check's argument, so the detail Check fetches belongs to it.
    io.hasStatus = s.Check("GetSLUStatus", GetSLUStatus(unit, &io.status));
    io.hasFixture = s.Check("GetSLUFixtureID", GetSLUFixtureID(unit, &io.fixture));
    io.hasInput = s.Check("GetDigitalInput", GetDigitalInput(unit, &io.input));
    io.known = s.Controlling();
    if (io.known) {
        s.Check("GetDigitalOutput", GetDigitalOutput(unit, &io.output));
        s.Check("GetOpenDrainOutput", GetOpenDrainOutput(unit, &io.openDrain));
        for (int dac = 1; dac <= s.Unit().dacs; ++dac) {
            double volts = 0.0;
            s.Check("GetDacVoltage", GetDacVoltage(unit, dac, &volts));
            // One entry per DAC whatever the call returned, so that the index dac - 1 exists for
            // UnitIoText and UnitIoJson.
            io.dacs.push_back(volts);
        }
    }
    return io;
}

std::string UnitIoText(const Session& s, const UnitIo& io) {
    std::string text = "status " + (io.hasStatus ? std::to_string(io.status) : std::string("?")) + ", fixture ID " +
                       (io.hasFixture ? std::to_string(io.fixture) : std::string("?")) + ", digital input " +
                       (io.hasInput ? Hex(io.input) : std::string("?")) + "\n";
    text += "digital output " + (io.known ? Hex(io.output) : std::string("?")) + ", open-drain output " +
            (io.known ? Hex(io.openDrain) : std::string("?"));
    // Counts by the unit's capabilities, not by io.dacs, which is empty on a handle that only
    // looks; each DAC then shows '?' and the vector is not indexed.
    for (int dac = 1; dac <= s.Unit().dacs; ++dac) {
        text += ", DAC" + std::to_string(dac) + " " + (io.known ? Volts(io.dacs[static_cast<size_t>(dac - 1)]) : "?");
    }
    return text + "\n";
}

std::string UnitIoJson(const Session& s, const UnitIo& io) {
    // Gives either a bare number or null, hence AddRaw. The values are decimal here, where the
    // text form shows the inputs and outputs in hex.
    auto maybe = [](bool known, int value) { return known ? std::to_string(value) : std::string("null"); };
    JsonObject o;
    o.AddRaw("status", maybe(io.hasStatus, io.status))
        .AddRaw("fixture_id", maybe(io.hasFixture, io.fixture))
        .AddRaw("digital_input", maybe(io.hasInput, io.input))
        .AddRaw("digital_output", maybe(io.known, io.output))
        .AddRaw("open_drain_output", maybe(io.known, io.openDrain));
    std::vector<std::string> dacs;
    for (int dac = 1; dac <= s.Unit().dacs; ++dac) {
        char buf[32];
        // When the DACs are unknown the 0.0 only keeps the vector from being indexed; the next
        // line then writes null instead of buf.
        std::snprintf(buf, sizeof buf, "%.6g", io.known ? io.dacs[static_cast<size_t>(dac - 1)] : 0.0);
        dacs.push_back(io.known ? buf : "null");
    }
    o.AddRaw("dac_volts", JsonArray(dacs));
    return o.str();
}

// One slot: its card and each bank's marks, or what keeps it from having any.
void ShowSlot(Session& s, SLUUnit* unit, int slot, std::string* json) {
    // A null json means print the slot as text; otherwise nothing is printed and the slot's object
    // is stored in *json.
    const CardView card = ViewCard(s, unit, slot);
    JsonObject o;
    o.Add("slot", slot);
    std::string head;
    // The order of the cases matters: no answer comes first, and usable counts only for a card of
    // a known kind, so a slot of kind NONE is called empty whether usable or not.
    if (!card.answered) {
        head = "no answer from the slot";
        o.AddNull("card_id").AddBool("answered", false);
    } else if (!card.usable && card.caps.kind != SLU_CARD_KIND_NONE) {
        head = card.description + " (its card could not be read at the scan)";
        o.Add("card_id", card.cardId).Add("description", card.description).AddBool("usable", false);
    } else if (card.caps.kind == SLU_CARD_KIND_NONE) {
        head = "empty, or a card the library does not drive";
        o.Add("card_id", card.cardId).AddNull("description");
    } else {
        head = card.description;
        o.Add("card_id", card.cardId).Add("description", card.description);
    }
    if (json == nullptr) {
        char label[16];
        std::snprintf(label, sizeof label, "slot %2d  ", slot);
        s.out() << label << head << "\n";
    }
    std::vector<std::string> banks;
    for (size_t i = 0; i < card.banks.size(); ++i) {
        const BankForm form(card, card.banks[i]);
        const SLUBankInfo& bank = form.Bank();
        std::vector<int> set;
        // On a handle that only looks, ReadBack is not called at all. Banks are passed by their
        // position from 0, while slots and elements count from 1.
        bool known = s.Controlling() && ReadBack(s, unit, slot, static_cast<int>(i), bank.elements, &set);
        if (json != nullptr) {
            JsonObject b;
            b.Add("name", bank.name).Add("elements", bank.elements);
            // An unknown state is null and a bank with nothing on is [], so a reader of the JSON
            // can tell them apart.
            if (known) {
                b.AddRaw("set", JsonIntArray(set));
            } else {
                b.AddNull("set");
            }
            banks.push_back(b.str());
            continue;
        }
        char label[48];
        std::snprintf(label, sizeof label, "         %-14s %3d  ", bank.name, bank.elements);
        s.out() << label << Marks(bank.elements, known ? &set : nullptr);
        // The marks are followed by the same elements by name, or "none"; this is left out when
        // the state is unknown, as the marks are then all '?'.
        if (known) s.out() << "  " << form.StateWord(true) << ": " << (set.empty() ? "none" : form.Items(set));
        s.out() << "\n";
    }
    int sense = -1;
    // The tests come before the call, so a card without current sense, or a handle that only
    // looks, causes no call and no reported failure.
    bool hasSense = s.Controlling() && card.caps.currentSense != 0 &&
                    s.Check("GetLoadCardCurrentSense", GetLoadCardCurrentSense(unit, slot, &sense));
    SLU_BOOL dac1 = 0, dac2 = 0, gnd = 0;
    // Unlike the current sense, the relays are asked for on an attached handle too.
    bool hasRelays = card.caps.dac1Dac2Gnd != 0 &&
                     s.Check("GetPinCardDac1Dac2GndRelay",
                             GetPinCardDac1Dac2GndRelay(unit, static_cast<unsigned>(slot), &dac1, &dac2, &gnd));
    if (json != nullptr) {
        o.AddRaw("banks", JsonArray(banks));
        // A card that has current sense but no known value gets null, and one without it gets no
        // member. The relay members are left out in both cases.
        if (card.caps.currentSense != 0) o.AddRaw("current_sense", hasSense ? std::to_string(sense) : "null");
        if (hasRelays) o.AddBool("dac1", dac1 != 0).AddBool("dac2", dac2 != 0).AddBool("gnd", gnd != 0);
        *json = o.str();
        return;
    }
    if (hasSense) s.out() << "         current sense " << sense << "\n";
    if (hasRelays) {
        s.out() << "         dac1 " << Closed(dac1 != 0) << ", dac2 " << Closed(dac2 != 0) << ", gnd "
                << Closed(gnd != 0) << "\n";
    }
}

}  // namespace

void Show(Session& s, const CommandArgs& a) {
    // Without a slot argument the whole chassis is shown; slot 0 is then only a filler and is not
    // used.
    const bool one = !a.slot.empty();
    const int slot = one ? Number("slot", a.slot) : 0;
    SLUUnit* unit = s.Look();
    if (unit == nullptr) return;
    const SLUUnitCapabilities& caps = s.Unit();
    // The range is known only once the unit is open, so this follows Look. On a unit of 12 slots,
    // 13 is refused with "(1..12)".
    if (one && (slot < 1 || slot > caps.slots)) {
        throw UsageError("slot", "slot " + a.slot + " is not a slot of " + s.UnitName() + " (1.." +
                                     std::to_string(caps.slots) + ")");
    }
    // Placed after the range check, so that checking a file of commands finds a slot the unit
    // lacks, and before anything is printed.
    if (s.Checking()) return;
    if (one) {
        std::string json;
        ShowSlot(s, unit, slot, s.json ? &json : nullptr);
        if (s.json) s.out() << json << "\n";
        return;
    }
    // Read before the first line of output, so failures of these reads are reported ahead of the
    // listing. A single slot's view skips them.
    const UnitIo io = ReadUnitIo(s, unit);
    if (s.json) {
        std::vector<std::string> slots;
        // The slots are collected first because the whole chassis is written as one object on one
        // line.
        for (int n = 1; n <= caps.slots; ++n) {
            std::string json;
            ShowSlot(s, unit, n, &json);
            slots.push_back(json);
        }
        JsonObject o;
        o.Add("model", caps.model).Add("model_code", caps.modelCode).Add("address", s.Address());
        // Tells a reader of the JSON whether a null "set" comes from a handle that only looks or
        // from a read-back that failed.
        o.AddBool("read_backs_known", s.Controlling()).AddRaw("io", UnitIoJson(s, io));
        if (s.Remote()) {
            o.Add("server", ServerAddress());
        } else {
            o.AddNull("server");
        }
        o.AddRaw("slots", JsonArray(slots));
        s.out() << o.str() << "\n";
        return;
    }
    s.out() << caps.modelText << " (" << (caps.model[0] != '\0' ? caps.model : "?") << ") at unit address "
            << s.Address() << ", slots 1.." << caps.slots
            << (s.Remote() ? ", through slud at " + ServerAddress() + " (its read-backs)" : std::string()) << "\n"
            << UnitIoText(s, io);
    // Through slud an open handle counts as controlling, so this note appears only for a unit
    // attached directly.
    if (!s.Controlling()) {
        s.out() << "('?': the library reports what it set, and this command only looks; 'slu shell' or\n"
                   " 'slu run FILE' shows them on the unit they set)\n";
    }
    s.out() << "marks: '#' on or closed, '.' off or open\n";
    for (int n = 1; n <= caps.slots; ++n) ShowSlot(s, unit, n, nullptr);
}

}  // namespace slutool
