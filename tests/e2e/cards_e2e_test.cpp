// Every card model end to end, through the shared library on the simulated
// chassis with its real settle waits: after each kind of operation, the
// registers the simulated card holds are the bytes that the library's
// read-backs describe. The register map that turns read-backs into bytes is
// this file's own, so a wrong map in the library or in the simulator shows up
// as a register on which the two sides disagree.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <iomanip>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/sim_chassis.h"

namespace slu::e2e {
namespace {

using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Registers 2..63 of a card are compared. No model uses a register above 45,
// so the others must stay 0.
constexpr int kFirstCompared = 2;
constexpr int kRegisterCount = 64;
using Registers = std::array<int, kRegisterCount>;

// The last-error code of an injected driver failure.
constexpr int kLostWrite = 77;

// The exported functions that drive one group of switches or relays.
enum class Api {
    kLoadSwitch,    // SetLoadCardSwitch, the item as channel or channel code
    kLoadSelector,  // the M5521A's load selector: channel code digit 2 sets, 1 clears
    kLoadPower,
    kPinAux,
    kPinUut,
    kPinRow,     // ABus `bus` to row
    kPinInst,    // ABus `bus` to instrument bus
    kPinBypass,  // relays 1..4, all four set in one call
    kPinDacGnd,  // items 1, 2, 3: DAC1, DAC2, GND, all three set in one call
};

// One group: items 1..count, each one bit of the card's registers.
struct Group {
    std::string name;
    Api api = Api::kLoadSwitch;
    int count = 0;
    int firstRegister = 0;
    int bus = 0;
    int loads = 0;       // channel codes: loads per channel (0: the item is the channel)
    int firstLoad = 1;   // channel codes: the load digit of a channel's first item
    int bitOffset = 0;   // the group starts at this bit of its first register
    bool pairs = false;  // one bit serves two neighbouring channels
};

enum class Sense {
    kNone,      // no current-sense register
    kChannel,   // register 3 holds the channel (or the M5521A's flagged byte)
    kPairCode,  // register 3 holds (channel + 1) / 2
};

struct Model {
    const char* name;
    int slot;  // on the default chassis
    bool pinCard;
    int control;  // register 2 after the bring-up
    int settleMs;
    std::vector<Group> groups;
    Sense sense;
    std::vector<int> senseValues;  // set in turn; the first is not 0, the last is 0
    bool initializeLeavesSense;    // Initialize does not write register 3
};

void PrintTo(const Model& model, std::ostream* os) { *os << model.name; }

Group Bits(std::string name, Api api, int count, int firstRegister) {
    Group group;
    group.name = std::move(name);
    group.api = api;
    group.count = count;
    group.firstRegister = firstRegister;
    return group;
}
Group Switches(int count, int firstRegister) { return Bits("switch", Api::kLoadSwitch, count, firstRegister); }
Group Power(int count, int firstRegister) { return Bits("power", Api::kLoadPower, count, firstRegister); }
// Load switches named by channel * 10 + load; the items are the bank's bits.
Group LoadCodes(int channels, int loads, int firstRegister) {
    Group group = Bits("load switch", Api::kLoadSwitch, channels * loads, firstRegister);
    group.loads = loads;
    return group;
}
Group PowerPairs(int channels, int firstRegister) {
    Group group = Power(channels, firstRegister);
    group.pairs = true;
    return group;
}
// The M5521A's channel switch is load digit 0 of its code.
Group ChannelSwitches5521() {
    Group group = Bits("channel switch", Api::kLoadSwitch, 16, 4);
    group.loads = 1;
    group.firstLoad = 0;
    return group;
}

// Digit 2 of the M5521A's channel code selects load 2 (bit set), digit 1 load 1.
Group Selectors5521() { return Bits("load selector", Api::kLoadSelector, 16, 8); }

struct PinLayout {
    int pins;
    int auxFirst;
    int rowFirst;
    int rowStride;
    int instBus;  // 0: no instrument-bus groups and no DAC1/DAC2/GND relays
    int uutFirst;
    int instFirst;
    int instStride;
    bool upperBypass;
};

std::vector<Group> PinGroups(const PinLayout& p) {
    Group bypass = Bits("protection bypass", Api::kPinBypass, 4, 4);
    bypass.bitOffset = p.upperBypass ? 4 : 0;
    std::vector<Group> groups = {bypass, Bits("aux", Api::kPinAux, p.pins, p.auxFirst)};
    for (int bus = 1; bus <= 4; ++bus) {
        Group row = Bits("ABus" + std::to_string(bus) + " to row", Api::kPinRow, p.pins,
                         p.rowFirst + p.rowStride * (bus - 1));
        row.bus = bus;
        groups.push_back(row);
    }
    if (p.instBus == 0) return groups;
    groups.push_back(Bits("UUT to inst bus", Api::kPinUut, p.instBus, p.uutFirst));
    for (int bus = 1; bus <= 4; ++bus) {
        Group inst = Bits("ABus" + std::to_string(bus) + " to inst bus", Api::kPinInst, p.instBus,
                          p.instFirst + p.instStride * (bus - 1));
        inst.bus = bus;
        groups.push_back(inst);
    }
    groups.push_back(Bits("DAC1/DAC2/GND", Api::kPinDacGnd, 3, 2));
    return groups;
}

Model LoadCard(const char* name, int slot, int settleMs, std::vector<Group> groups, Sense sense,
               std::vector<int> senseValues, bool initializeLeavesSense = false, int control = 0) {
    return {name, slot, false, control, settleMs, std::move(groups), sense, std::move(senseValues),
            initializeLeavesSense};
}
Model PinCard(const char* name, int slot, const PinLayout& layout) {
    return {name, slot, true, 0x21, 1, PinGroups(layout), Sense::kNone, {}, false};
}

// The default chassis, slot by slot, with each card's register map. Load
// cards: name, slot, settle ms, groups, current sense, the sense values set
// in turn, whether Initialize leaves register 3, register 2 after the bring-up.
// Pin cards: pins, aux first register, ABus-to-row first register and stride,
// instrument-bus relays, UUT-to-inst-bus first register, ABus-to-inst-bus first
// register and stride, bypass relays in the upper nibble.
const std::vector<Model>& DefaultChassis() {
    static const std::vector<Model> models = {
        LoadCard("R2401A", 1, 17, {Switches(8, 4), Power(8, 5)}, Sense::kPairCode, {1, 5, 8, 0}),
        LoadCard("R2402A", 2, 17, {Switches(16, 4), Power(16, 6)}, Sense::kChannel, {1, 9, 16, 0}, true),
        LoadCard("R2403A", 3, 8, {Switches(24, 3), Power(24, 6)}, Sense::kNone, {}),
        LoadCard("R2404B", 4, 15, {Switches(8, 4)}, Sense::kChannel, {1, 5, 8, 0}),
        LoadCard("M5522A", 5, 4, {LoadCodes(24, 4, 6), Power(24, 18)}, Sense::kNone, {}, false, 0xFF),
        LoadCard("M5523A", 6, 4, {LoadCodes(48, 2, 6), PowerPairs(48, 18)}, Sense::kNone, {}, false, 0xFF),
        // 129..144 are channels 1..16 with the sense flag carried in bit 7.
        LoadCard("M5521A", 7, 10, {ChannelSwitches5521(), Selectors5521(), Power(16, 6)}, Sense::kChannel,
                 {1, 16, 133, 144, 0}),
        PinCard("R4620A", 8, {32, 6, 10, 4, 16, 26, 28, 2, true}),
        PinCard("R4621A", 9, {32, 6, 10, 4, 0, 0, 0, 0, true}),
        LoadCard("W3301A", 10, 8, {Switches(24, 4), Power(24, 7)}, Sense::kChannel, {1, 13, 24, 0}, true),
        LoadCard("W3302", 11, 20, {Switches(8, 4)}, Sense::kChannel, {1, 5, 8, 0}),
        LoadCard("W3303", 12, 20, {Switches(16, 4), Power(16, 6)}, Sense::kChannel, {1, 9, 16, 0}, true),
        PinCard("R4610A", 13, {40, 9, 17, 8, 24, 6, 14, 8, false}),
        PinCard("R4611A", 14, {64, 6, 14, 8, 0, 0, 0, 0, false}),
    };
    return models;
}

Model ModelAt(const std::string& name, int slot) {
    for (Model model : DefaultChassis()) {
        if (model.name == name) {
            model.slot = slot;
            return model;
        }
    }
    ADD_FAILURE() << "no model " << name;
    return {};
}

// First, one in a middle register, last.
std::array<int, 3> Probes(const Group& group) { return {1, group.count / 2 + 1, group.count}; }

int ChannelCode(const Group& group, int item) {
    if (group.loads == 0) return item;
    int channel = (item - 1) / group.loads + 1;
    return channel * 10 + (item - 1) % group.loads + group.firstLoad;
}

struct Bit {
    int reg;
    int mask;
};

Bit Where(const Group& group, int item) {
    if (group.api == Api::kPinDacGnd) {
        static const int kBits[] = {2, 3, 1};  // DAC1, DAC2, GND
        return {2, 1 << kBits[item - 1]};
    }
    int k = group.pairs ? (item + 1) / 2 - 1 : item - 1 + group.bitOffset;
    return {group.firstRegister + k / 8, 1 << (k % 8)};
}

// Frames to the item's register that go out before the write that sets it:
// the bypass setter writes register 4 for relays 1, 2, 3 first; the
// DAC1/DAC2/GND setter here reads register 2 twice (the read-back of the
// other two flags, then the card's own read-modify-write).
int FramesBefore(const Group& group) {
    if (group.api == Api::kPinBypass) return 3;
    if (group.api == Api::kPinDacGnd) return 2;
    return 0;
}

// The settle waits one set makes.
milliseconds SettleOf(const Model& model, const Group& group) {
    return milliseconds(model.settleMs * (group.api == Api::kPinBypass ? 4 : 1));
}

bool Has(const Model& model, Api api) {
    for (const Group& group : model.groups) {
        if (group.api == api) return true;
    }
    return false;
}

struct Disagreement {
    int reg;
    int hardware;
    int readBacks;
    bool operator==(const Disagreement& o) const {
        return reg == o.reg && hardware == o.hardware && readBacks == o.readBacks;
    }
};

std::ostream& operator<<(std::ostream& os, const Disagreement& d) {
    return os << "reg " << d.reg << ": hardware 0x" << std::hex << std::setw(2) << std::setfill('0') << d.hardware
              << ", read-backs say 0x" << std::setw(2) << d.readBacks << std::dec;
}

class CardsTest : public SimUnitTest {
protected:
    unsigned PinSlot(const Model& model) const { return static_cast<unsigned>(model.slot); }

    int Set(const Model& model, const Group& group, int item, int state) {
        unsigned slot = PinSlot(model);
        auto relay = static_cast<unsigned>(item);
        auto bus = static_cast<unsigned>(group.bus);
        switch (group.api) {
            case Api::kLoadSwitch:
                return SetLoadCardSwitch(unit, model.slot, ChannelCode(group, item), state);
            case Api::kLoadSelector:
                // The digit chooses the load; the state argument is ignored.
                return SetLoadCardSwitch(unit, model.slot, item * 10 + (state != 0 ? 2 : 1), state == 0 ? 1 : 0);
            case Api::kLoadPower:
                return SetLoadCardPowerSwitch(unit, model.slot, item, state);
            case Api::kPinAux:
                return SetPinCardAuxRelay(unit, slot, relay, state);
            case Api::kPinUut:
                return SetPinCardUutToInstBusRelay(unit, slot, relay, state);
            case Api::kPinRow:
                return SetPinCardABusToRowRelay(unit, slot, bus, relay, state);
            case Api::kPinInst:
                return SetPinCardABusToInstrumentBusRelay(unit, slot, bus, relay, state);
            case Api::kPinBypass: {
                int relays[4];
                int rc = GetPinCardProtectionBypassRelay(unit, slot, &relays[0], &relays[1], &relays[2], &relays[3]);
                if (rc != SLU_OK) return rc;
                relays[item - 1] = state;
                return SetPinCardProtectionBypassRelay(unit, slot, relays[0], relays[1], relays[2], relays[3]);
            }
            case Api::kPinDacGnd: {
                SLU_BOOL flags[3];
                int rc = GetPinCardDac1Dac2GndRelay(unit, slot, &flags[0], &flags[1], &flags[2]);
                if (rc != SLU_OK) return rc;
                flags[item - 1] = state != 0 ? 1 : 0;
                return SetPinCardDac1Dac2GndRelay(unit, slot, flags[0], flags[1], flags[2]);
            }
        }
        return SLU_ERR_INVALID_ARGUMENT;
    }

    int Get(const Model& model, const Group& group, int item, int* state) {
        unsigned slot = PinSlot(model);
        auto relay = static_cast<unsigned>(item);
        auto bus = static_cast<unsigned>(group.bus);
        switch (group.api) {
            case Api::kLoadSwitch:
                return GetLoadCardSwitch(unit, model.slot, ChannelCode(group, item), state);
            case Api::kLoadSelector: {
                // Either digit reports whether load 2 is selected.
                int one = -1;
                int two = -1;
                int rc = GetLoadCardSwitch(unit, model.slot, item * 10 + 1, &one);
                if (rc != SLU_OK) return rc;
                rc = GetLoadCardSwitch(unit, model.slot, item * 10 + 2, &two);
                if (rc != SLU_OK) return rc;
                EXPECT_EQ(one, two) << "channel " << item;
                *state = two;
                return SLU_OK;
            }
            case Api::kLoadPower:
                return GetLoadCardPowerSwitch(unit, model.slot, item, state);
            case Api::kPinAux:
                return GetPinCardAuxRelay(unit, slot, relay, state);
            case Api::kPinUut:
                return GetPinCardUutToInstBusRelay(unit, slot, relay, state);
            case Api::kPinRow:
                return GetPinCardABusToRowRelay(unit, slot, bus, relay, state);
            case Api::kPinInst:
                return GetPinCardABusToInstrumentBusRelay(unit, slot, bus, relay, state);
            case Api::kPinBypass: {
                int relays[4];
                int rc = GetPinCardProtectionBypassRelay(unit, slot, &relays[0], &relays[1], &relays[2], &relays[3]);
                if (rc == SLU_OK) *state = relays[item - 1];
                return rc;
            }
            case Api::kPinDacGnd: {
                SLU_BOOL flags[3];
                int rc = GetPinCardDac1Dac2GndRelay(unit, slot, &flags[0], &flags[1], &flags[2]);
                if (rc == SLU_OK) *state = flags[item - 1];
                return rc;
            }
        }
        return SLU_ERR_INVALID_ARGUMENT;
    }

    int ReadBack(const Model& model, const Group& group, int item) {
        int state = -1;
        EXPECT_EQ(Get(model, group, item, &state), SLU_OK) << group.name << " " << item;
        return state;
    }

    int SenseReadBack(const Model& model) {
        int channel = -1;
        EXPECT_EQ(GetLoadCardCurrentSense(unit, model.slot, &channel), SLU_OK);
        return channel;
    }

    // Every read-back of the card: each item of each group, then the sense.
    std::vector<int> AllReadBacks(const Model& model) {
        std::vector<int> states;
        for (const Group& group : model.groups) {
            for (int item = 1; item <= group.count; ++item) states.push_back(ReadBack(model, group, item));
        }
        if (model.sense != Sense::kNone) states.push_back(SenseReadBack(model));
        return states;
    }

    int Control(const Model& model) const {
        auto it = m_control.find(model.slot);
        return it != m_control.end() ? it->second : model.control;
    }

    // The register bytes the read-backs stand for.
    Registers FromReadBacks(const Model& model) {
        Registers regs{};
        regs[2] = Control(model);
        for (const Group& group : model.groups) {
            for (int item = 1; item <= group.count; ++item) {
                int state = ReadBack(model, group, item);
                EXPECT_TRUE(state == 0 || state == 1) << group.name << " " << item << " reads back " << state;
                Bit bit = Where(group, item);
                if (state == 1) regs[static_cast<size_t>(bit.reg)] |= bit.mask;
            }
        }
        if (model.sense != Sense::kNone) {
            int channel = SenseReadBack(model);
            regs[3] = model.sense == Sense::kPairCode ? (channel + 1) / 2 : channel;
        }
        return regs;
    }

    Registers HardwareOf(const Model& model) const {
        Registers regs{};
        for (int reg = kFirstCompared; reg < kRegisterCount; ++reg) {
            regs[static_cast<size_t>(reg)] = Hardware(model.slot, reg);
        }
        return regs;
    }

    std::vector<Disagreement> Disagreements(const Model& model) {
        Registers expected = FromReadBacks(model);
        Registers actual = HardwareOf(model);
        std::vector<Disagreement> found;
        for (int reg = kFirstCompared; reg < kRegisterCount; ++reg) {
            auto r = static_cast<size_t>(reg);
            if (expected[r] != actual[r]) found.push_back({reg, actual[r], expected[r]});
        }
        return found;
    }

    void ExpectPowerOn(const Model& model) {
        SCOPED_TRACE(model.name);
        EXPECT_THAT(AllReadBacks(model), Each(0));
        EXPECT_THAT(Disagreements(model), IsEmpty()) << View(model.slot);
    }

    // Turns the last item of every group on and selects a sense channel.
    void Dirty(const Model& model) {
        SCOPED_TRACE(model.name);
        for (const Group& group : model.groups) ASSERT_EQ(Set(model, group, group.count, 1), SLU_OK) << group.name;
        if (model.sense != Sense::kNone) {
            ASSERT_EQ(SetLoadCardCurrentSense(unit, model.slot, model.senseValues.front()), SLU_OK);
        }
        EXPECT_THAT(AllReadBacks(model), Contains(1));
        EXPECT_THAT(Disagreements(model), IsEmpty()) << View(model.slot);
    }

    // A set whose write the driver fails: the caller gets the driver's code,
    // the card holds what it held, the read-back reports the requested state.
    void ExpectLostWriteKeepsTheRequestedState(const Model& model, const Group& group) {
        // Relay 4 for the bypass group, whose write is the last of the four.
        int item = group.api == Api::kPinBypass ? 4 : 1;
        int before = ReadBack(model, group, item);
        int requested = before == 0 ? 1 : 0;
        Registers hardware = HardwareOf(model);
        ASSERT_EQ(SLUSimFailCall("write", model.slot, Where(group, item).reg, kLostWrite, FramesBefore(group), 1),
                  SLU_OK);
        EXPECT_EQ(Set(model, group, item, requested), kLostWrite);
        ASSERT_EQ(SLUSimClearFailures(), SLU_OK);
        EXPECT_EQ(HardwareOf(model), hardware) << "the frame never reached the card";
        if (group.api == Api::kPinDacGnd) {
            // This read-back asks the card, so it reports what the card holds.
            EXPECT_EQ(ReadBack(model, group, item), before);
            EXPECT_THAT(Disagreements(model), IsEmpty());
        } else {
            EXPECT_EQ(ReadBack(model, group, item), requested) << "the shadow keeps the requested state";
            EXPECT_THAT(Disagreements(model), SizeIs(1));
        }
        // The next write sends the whole shadow byte, and the card catches up.
        ASSERT_EQ(Set(model, group, item, requested), SLU_OK);
        EXPECT_THAT(Disagreements(model), IsEmpty()) << View(model.slot);
    }

    void ExpectSenseFollowsTheReadBack(const Model& model) {
        SCOPED_TRACE("current sense");
        for (int channel : model.senseValues) {
            SCOPED_TRACE(channel);
            auto start = Clock::now();
            ASSERT_EQ(SetLoadCardCurrentSense(unit, model.slot, channel), SLU_OK);
            EXPECT_GE(Clock::now() - start, milliseconds(1));
            EXPECT_EQ(SenseReadBack(model), channel);
            EXPECT_THAT(Disagreements(model), IsEmpty()) << View(model.slot);
        }
        Registers hardware = HardwareOf(model);
        int requested = model.senseValues.front();
        ASSERT_EQ(SLUSimFailCall("write", model.slot, 3, kLostWrite, 0, 1), SLU_OK);
        EXPECT_EQ(SetLoadCardCurrentSense(unit, model.slot, requested), kLostWrite);
        ASSERT_EQ(SLUSimClearFailures(), SLU_OK);
        EXPECT_EQ(HardwareOf(model), hardware);
        EXPECT_EQ(SenseReadBack(model), requested);
        EXPECT_THAT(Disagreements(model), SizeIs(1));
        ASSERT_EQ(SetLoadCardCurrentSense(unit, model.slot, requested), SLU_OK);
        EXPECT_THAT(Disagreements(model), IsEmpty()) << View(model.slot);
    }

    // What the model lacks, and the other family's functions, answer -2 and
    // change nothing on either side.
    void ExpectMissingOperationsAnswerNotSupported(const Model& model) {
        Registers hardware = HardwareOf(model);
        std::vector<int> readBacks = AllReadBacks(model);
        int state = -1;
        SLU_BOOL flag = 0;
        unsigned slot = PinSlot(model);
        if (!model.pinCard) {
            if (!Has(model, Api::kLoadPower)) {
                EXPECT_EQ(SetLoadCardPowerSwitch(unit, model.slot, 1, 1), SLU_ERR_NOT_SUPPORTED);
                EXPECT_EQ(GetLoadCardPowerSwitch(unit, model.slot, 1, &state), SLU_ERR_NOT_SUPPORTED);
            }
            if (model.sense == Sense::kNone) {
                EXPECT_EQ(SetLoadCardCurrentSense(unit, model.slot, 1), SLU_ERR_NOT_SUPPORTED);
                EXPECT_EQ(GetLoadCardCurrentSense(unit, model.slot, &state), SLU_ERR_NOT_SUPPORTED);
            }
            EXPECT_EQ(PinCardOpenAllRelay(unit, slot), SLU_ERR_NOT_SUPPORTED);
            EXPECT_EQ(SetPinCardAuxRelay(unit, slot, 1, 1), SLU_ERR_NOT_SUPPORTED);
            EXPECT_EQ(SetPinCardABusToRowRelay(unit, slot, 1, 1, 1), SLU_ERR_NOT_SUPPORTED);
        } else {
            if (!Has(model, Api::kPinUut)) {
                EXPECT_EQ(SetPinCardUutToInstBusRelay(unit, slot, 1, 1), SLU_ERR_NOT_SUPPORTED);
                EXPECT_EQ(GetPinCardUutToInstBusRelay(unit, slot, 1, &state), SLU_ERR_NOT_SUPPORTED);
                for (unsigned bus = 1; bus <= 4; ++bus) {
                    EXPECT_EQ(SetPinCardABusToInstrumentBusRelay(unit, slot, bus, 1, 1), SLU_ERR_NOT_SUPPORTED);
                    EXPECT_EQ(GetPinCardABusToInstrumentBusRelay(unit, slot, bus, 1, &state), SLU_ERR_NOT_SUPPORTED);
                }
            }
            if (!Has(model, Api::kPinDacGnd)) {
                EXPECT_EQ(SetPinCardDac1Dac2GndRelay(unit, slot, 1, 1, 1), SLU_ERR_NOT_SUPPORTED);
                EXPECT_EQ(GetPinCardDac1Dac2GndRelay(unit, slot, &flag, &flag, &flag), SLU_ERR_NOT_SUPPORTED);
            }
            EXPECT_EQ(SetLoadCardSwitch(unit, model.slot, 1, 1), SLU_ERR_NOT_SUPPORTED);
            EXPECT_EQ(SetLoadCardPowerSwitch(unit, model.slot, 1, 1), SLU_ERR_NOT_SUPPORTED);
            EXPECT_EQ(SetLoadCardCurrentSense(unit, model.slot, 1), SLU_ERR_NOT_SUPPORTED);
        }
        EXPECT_EQ(HardwareOf(model), hardware);
        EXPECT_EQ(AllReadBacks(model), readBacks);
    }

    void ExpectOpenAll(const Model& model) {
        SCOPED_TRACE("open all");
        unsigned slot = PinSlot(model);
        std::vector<int> readBacks = AllReadBacks(model);
        ASSERT_THAT(readBacks, Contains(1)) << "some relays are closed";
        Registers hardware = HardwareOf(model);
        ASSERT_EQ(SLUSimFailCall("write", model.slot, 2, kLostWrite, 0, 1), SLU_OK);
        EXPECT_EQ(PinCardOpenAllRelay(unit, slot), kLostWrite);
        ASSERT_EQ(SLUSimClearFailures(), SLU_OK);
        EXPECT_EQ(AllReadBacks(model), readBacks) << "the relays may still be closed";
        EXPECT_EQ(HardwareOf(model), hardware);

        ASSERT_EQ(PinCardOpenAllRelay(unit, slot), SLU_OK);
        m_control[model.slot] = 0x20;
        EXPECT_THAT(AllReadBacks(model), Each(0));
        EXPECT_EQ(Hardware(model.slot, 2), 0x20);
        EXPECT_THAT(Disagreements(model), IsEmpty()) << View(model.slot);
    }

    // Register 2 of the pin cards after an open-all, by slot.
    std::map<int, int> m_control;
};

class EveryCardModel : public CardsTest, public ::testing::WithParamInterface<Model> {};

TEST_P(EveryCardModel, HardwareHoldsWhatTheReadBacksSayAfterEveryOperation) {
    const Model& model = GetParam();
    ASSERT_EQ(Open(), SLU_OK) << View(-1);
    ExpectPowerOn(model);

    for (const Group& group : model.groups) {
        SCOPED_TRACE(group.name);
        for (int item : Probes(group)) {
            SCOPED_TRACE(item);
            auto start = Clock::now();
            ASSERT_EQ(Set(model, group, item, 1), SLU_OK);
            EXPECT_GE(Clock::now() - start, SettleOf(model, group)) << "the settle wait is real";
            EXPECT_EQ(ReadBack(model, group, item), 1);
            EXPECT_THAT(Disagreements(model), IsEmpty()) << View(model.slot);
        }
        int middle = Probes(group)[1];
        ASSERT_EQ(Set(model, group, middle, 0), SLU_OK);
        EXPECT_EQ(ReadBack(model, group, middle), 0);
        EXPECT_THAT(Disagreements(model), IsEmpty()) << View(model.slot);
        ExpectLostWriteKeepsTheRequestedState(model, group);
    }
    if (model.sense != Sense::kNone) ExpectSenseFollowsTheReadBack(model);
    ExpectMissingOperationsAnswerNotSupported(model);
    if (model.pinCard) ExpectOpenAll(model);

    for (const Model& other : DefaultChassis()) {
        if (other.slot != model.slot) ExpectPowerOn(other);
    }
}

INSTANTIATE_TEST_SUITE_P(DefaultChassis, EveryCardModel, ::testing::ValuesIn(DefaultChassis()),
                         [](const ::testing::TestParamInfo<Model>& info) { return std::string(info.param.name); });

TEST_F(CardsTest, ResetBringsEveryCardBackToItsPowerOnState) {
    ASSERT_EQ(Open(), SLU_OK);
    for (const Model& model : DefaultChassis()) ExpectPowerOn(model);
    for (const Model& model : DefaultChassis()) Dirty(model);
    for (const Model& model : DefaultChassis()) {
        if (model.pinCard) ExpectOpenAll(model);
    }
    for (const Model& model : DefaultChassis()) {
        if (model.pinCard) Dirty(model);
    }

    ASSERT_EQ(ResetSLU(unit), SLU_OK);
    m_control.clear();
    for (const Model& model : DefaultChassis()) ExpectPowerOn(model);
}

// With the unit's reset pulse lost, only each card's Initialize clears it:
// every register Initialize writes comes back to 0. The R2402A, W3301A and
// W3303 do not write their current-sense register there, so the card goes on
// sensing while the new card object reports channel 0; and a pin card's
// Initialize does not open its relays, so they stay closed while the
// read-backs say open. Hence the lost reset must reach the caller.
TEST_F(CardsTest, LostUnitResetIsReportedAndLeavesWhatInitializeDoesNotClear) {
    ASSERT_EQ(Open(), SLU_OK);
    for (const Model& model : DefaultChassis()) Dirty(model);
    ASSERT_EQ(SLUSimFailCall("write", 0, 10, kLostWrite, 0, 1), SLU_OK);
    EXPECT_EQ(ResetSLU(unit), kLostWrite);
    m_control.clear();
    for (const Model& model : DefaultChassis()) {
        SCOPED_TRACE(model.name);
        EXPECT_THAT(AllReadBacks(model), Each(0));
        if (model.pinCard) {
            EXPECT_THAT(Disagreements(model), Not(IsEmpty())) << "relays still closed" << View(model.slot);
        } else if (model.initializeLeavesSense) {
            EXPECT_THAT(Disagreements(model), ElementsAre(Disagreement{3, model.senseValues.front(), 0}));
        } else {
            EXPECT_THAT(Disagreements(model), IsEmpty()) << View(model.slot);
        }
    }
}

TEST_F(CardsTest, MiniUnitServesSixSlotsAndNoDacs) {
    const std::vector<Model> models = {ModelAt("R2401A", 1), ModelAt("M5522A", 2), ModelAt("M5521A", 3),
                                       ModelAt("R4610A", 4), ModelAt("R4621A", 5), ModelAt("W3302", 6)};
    SimChassis chassis;
    chassis.Unit("R1950");
    for (const Model& model : models) chassis.Card(model.slot, model.name);
    ASSERT_EQ(Open(chassis), SLU_OK) << View(-1);

    for (const Model& model : models) {
        ExpectPowerOn(model);
        Dirty(model);
    }

    double volts = 7.0;
    EXPECT_EQ(SetDacVoltage(unit, 1, 2.5), SLU_ERR_NOT_SUPPORTED);
    EXPECT_EQ(SetDacVoltage(unit, 2, -2.5), SLU_ERR_NOT_SUPPORTED);
    EXPECT_EQ(GetDacVoltage(unit, 1, &volts), SLU_ERR_NOT_SUPPORTED);
    EXPECT_EQ(GetDacVoltage(unit, 2, &volts), SLU_ERR_NOT_SUPPORTED);
    EXPECT_EQ(volts, 7.0);
    EXPECT_THAT((std::vector<int>{Hardware(0, 8), Hardware(0, 9), Hardware(0, 13), Hardware(0, 14)}),
                ElementsAre(0x20, 0, 0x20, 0))
        << "the DACs stay at 0 V" << View(0);

    for (int slot = 7; slot <= 21; ++slot) {
        SCOPED_TRACE("slot " + std::to_string(slot));
        auto pinSlot = static_cast<unsigned>(slot);
        int state = -1;
        int relays[4];
        SLU_BOOL flags[3];
        EXPECT_EQ(SetLoadCardSwitch(unit, slot, 1, 1), SLU_ERR_NOT_SUPPORTED);
        EXPECT_EQ(GetLoadCardSwitch(unit, slot, 1, &state), SLU_ERR_NOT_SUPPORTED);
        EXPECT_EQ(SetLoadCardPowerSwitch(unit, slot, 1, 1), SLU_ERR_NOT_SUPPORTED);
        EXPECT_EQ(SetLoadCardCurrentSense(unit, slot, 1), SLU_ERR_NOT_SUPPORTED);
        EXPECT_EQ(PinCardOpenAllRelay(unit, pinSlot), SLU_ERR_NOT_SUPPORTED);
        EXPECT_EQ(SetPinCardAuxRelay(unit, pinSlot, 1, 1), SLU_ERR_NOT_SUPPORTED);
        EXPECT_EQ(SetPinCardABusToRowRelay(unit, pinSlot, 1, 1, 1), SLU_ERR_NOT_SUPPORTED);
        EXPECT_EQ(SetPinCardProtectionBypassRelay(unit, pinSlot, 1, 1, 1, 1), SLU_ERR_NOT_SUPPORTED);
        EXPECT_EQ(GetPinCardProtectionBypassRelay(unit, pinSlot, &relays[0], &relays[1], &relays[2], &relays[3]),
                  SLU_ERR_NOT_SUPPORTED);
        EXPECT_EQ(GetPinCardDac1Dac2GndRelay(unit, pinSlot, &flags[0], &flags[1], &flags[2]), SLU_ERR_NOT_SUPPORTED);
        EXPECT_EQ(state, -1);
        EXPECT_EQ(Hardware(slot, 0), 0xFF) << "the unit has no such slot";
    }
    for (const Model& model : models) {
        SCOPED_TRACE(model.name);
        EXPECT_THAT(AllReadBacks(model), Contains(1));
        EXPECT_THAT(Disagreements(model), IsEmpty()) << View(model.slot);
    }
}

}  // namespace
}  // namespace slu::e2e
