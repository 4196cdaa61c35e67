// The batch sets (SetLoadCardSwitches, SetLoadCardPowerSwitches,
// SetPinCardRelays) through the recording fakes: the frames and the one
// wait of every bank of every model, what a failed write leaves behind and
// what the same call sends after it, and every check that refuses a call
// before anything is sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "fakes/scripted_unit.h"

namespace slu::test {
namespace {

// The cards of these tests, slot by slot as on the default simulated
// chassis, and three slots more: a placeholder, an empty slot, and a slot
// whose card cannot be read at the rescan.
constexpr int kCardIds[] = {1, 2, 3, 4, 5, 6, 7, 10, 11, 24, 25, 32, 67, 71};
constexpr int kCardSlots = 14;
constexpr int kPlaceholderSlot = 15;
constexpr int kEmptySlot = 16;
constexpr int kUnusableSlot = 17;
constexpr unsigned long kLostWrite = 77;

enum class Api { kSwitches, kPower, kRelays };
enum class Wait { kAfter, kBefore, kAfterSuccess };

// One switch or relay: the entry that turns it on and the one that turns it
// off (load cards: channel or code; they differ only for the M5521A's load
// selector), and where its bit lies.
struct Item {
    int on = 0;
    int off = 0;
    SLUPinRelayEntry relay{};
    int reg = 0;
    int mask = 0;
};

// A group of items that one batch call sets together.
struct Bank {
    std::string name;
    int slot;
    Api api;
    long long settle;
    Wait wait;
    std::vector<Item> items;
};

void PrintTo(const Bank& bank, std::ostream* os) { *os << bank.name; }

Item BitItem(int on, int off, int firstRegister, int bit) {
    Item item;
    item.on = on;
    item.off = off;
    item.reg = firstRegister + bit / 8;
    item.mask = 1 << (bit % 8);
    return item;
}

// Channels 1..count, channel n in bit n-1.
std::vector<Item> Plain(int count, int firstRegister) {
    std::vector<Item> items;
    for (int ch = 1; ch <= count; ++ch) items.push_back(BitItem(ch, ch, firstRegister, ch - 1));
    return items;
}

// Dual-load load switches, code channel*10+load in bit (channel-1)*loads+load-1.
std::vector<Item> Codes(int channels, int loads, int firstRegister) {
    std::vector<Item> items;
    for (int ch = 1; ch <= channels; ++ch) {
        for (int load = 1; load <= loads; ++load) {
            int code = ch * 10 + load;
            items.push_back(BitItem(code, code, firstRegister, (ch - 1) * loads + load - 1));
        }
    }
    return items;
}

// M5523A power: channels 2k-1 and 2k share bit k-1.
std::vector<Item> PairedPower(int channels, int firstRegister) {
    std::vector<Item> items;
    for (int ch = 1; ch <= channels; ++ch) items.push_back(BitItem(ch, ch, firstRegister, (ch + 1) / 2 - 1));
    return items;
}

// M5521A: channel switches are code digit 0 in registers 4-5; the selector
// of load 2 (digit 2, cleared by digit 1) in registers 8-9.
std::vector<Item> Switches5521() {
    std::vector<Item> items;
    for (int ch = 1; ch <= 16; ++ch) items.push_back(BitItem(ch * 10, ch * 10, 4, ch - 1));
    for (int ch = 1; ch <= 16; ++ch) items.push_back(BitItem(ch * 10 + 2, ch * 10 + 1, 8, ch - 1));
    return items;
}

std::vector<Item> Relays(int group, unsigned bus, int count, int firstRegister, int bitOffset = 0) {
    std::vector<Item> items;
    for (int r = 1; r <= count; ++r) {
        Item item = BitItem(0, 0, firstRegister, r - 1 + bitOffset);
        item.relay = {group, bus, static_cast<unsigned>(r), 0};
        items.push_back(item);
    }
    return items;
}

struct PinLayout {
    int pins;
    int auxFirst;
    int rowFirst;
    int rowStride;
    int instBus;  // 0: no instrument-bus groups
    int uutFirst;
    int instFirst;
    int instStride;
    bool upperBypass;
};

// Every group of a pin card in one batch: bypass, aux, ABus to row and, where
// the model has them, UUT and ABus to instrument bus. The bus of the groups
// without one is set to 9: it is not read.
std::vector<Item> PinItems(const PinLayout& p) {
    std::vector<Item> items = Relays(SLU_PIN_GROUP_PROTECTION_BYPASS, 9, 4, 4, p.upperBypass ? 4 : 0);
    auto append = [&items](const std::vector<Item>& more) { items.insert(items.end(), more.begin(), more.end()); };
    append(Relays(SLU_PIN_GROUP_AUX, 9, p.pins, p.auxFirst));
    for (unsigned bus = 1; bus <= 4; ++bus) {
        append(Relays(SLU_PIN_GROUP_ABUS_TO_ROW, bus, p.pins, p.rowFirst + p.rowStride * static_cast<int>(bus - 1)));
    }
    if (p.instBus == 0) return items;
    append(Relays(SLU_PIN_GROUP_UUT_TO_INST_BUS, 9, p.instBus, p.uutFirst));
    for (unsigned bus = 1; bus <= 4; ++bus) {
        append(Relays(SLU_PIN_GROUP_ABUS_TO_INST_BUS, bus, p.instBus,
                      p.instFirst + p.instStride * static_cast<int>(bus - 1)));
    }
    return items;
}

// clang-format off
const std::vector<Bank>& Banks() {
    static const std::vector<Bank> banks = {
        {"R2401A_switches",  1, Api::kSwitches, 170000, Wait::kAfter,        Plain(8, 4)},
        {"R2401A_power",     1, Api::kPower,    170000, Wait::kAfter,        Plain(8, 5)},
        {"R2402A_switches",  2, Api::kSwitches, 170000, Wait::kAfter,        Plain(16, 4)},
        {"R2402A_power",     2, Api::kPower,    170000, Wait::kAfter,        Plain(16, 6)},
        {"R2403A_switches",  3, Api::kSwitches,  80000, Wait::kAfter,        Plain(24, 3)},
        {"R2403A_power",     3, Api::kPower,     80000, Wait::kAfter,        Plain(24, 6)},
        {"R2404B_switches",  4, Api::kSwitches, 150000, Wait::kAfter,        Plain(8, 4)},
        {"M5522A_switches",  5, Api::kSwitches,  40000, Wait::kAfter,        Codes(24, 4, 6)},
        {"M5522A_power",     5, Api::kPower,     40000, Wait::kAfter,        Plain(24, 18)},
        {"M5523A_switches",  6, Api::kSwitches,  40000, Wait::kAfter,        Codes(48, 2, 6)},
        {"M5523A_power",     6, Api::kPower,     40000, Wait::kAfter,        PairedPower(48, 18)},
        {"M5521A_switches",  7, Api::kSwitches, 100000, Wait::kAfterSuccess, Switches5521()},
        {"M5521A_power",     7, Api::kPower,    100000, Wait::kAfter,        Plain(16, 6)},
        {"R4620A_relays",    8, Api::kRelays,    10000, Wait::kAfter,        PinItems({32, 6, 10, 4, 16, 26, 28, 2, true})},
        {"R4621A_relays",    9, Api::kRelays,    10000, Wait::kAfter,        PinItems({32, 6, 10, 4, 0, 0, 0, 0, true})},
        {"W3301A_switches", 10, Api::kSwitches,  80000, Wait::kAfter,        Plain(24, 4)},
        {"W3301A_power",    10, Api::kPower,     80000, Wait::kAfter,        Plain(24, 7)},
        {"W3302_switches",  11, Api::kSwitches, 200000, Wait::kBefore,       Plain(8, 4)},
        {"W3303_switches",  12, Api::kSwitches, 200000, Wait::kAfter,        Plain(16, 4)},
        {"W3303_power",     12, Api::kPower,    200000, Wait::kAfter,        Plain(16, 6)},
        {"R4610A_relays",   13, Api::kRelays,    10000, Wait::kAfter,        PinItems({40, 9, 17, 8, 24, 6, 14, 8, false})},
        {"R4611A_relays",   14, Api::kRelays,    10000, Wait::kAfter,        PinItems({64, 6, 14, 8, 0, 0, 0, 0, false})},
    };
    return banks;
}
// clang-format on

// The chassis above on the recording fakes, opened.
class BatchUnit : public ScriptedUnit {
public:
    BatchUnit() {
        for (int slot = 1; slot <= kCardSlots; ++slot) Card(slot, kCardIds[slot - 1]);
        Card(kPlaceholderSlot, 36).Card(kUnusableSlot, 2);
    }

    // The frames and waits of one call.
    Events Run(const std::function<void()>& call) {
        usb.log.clear();
        call();
        return Traffic();
    }

    // Opens the unit and rescans with the card ID of kUnusableSlot unreadable.
    int OpenWithUnusableSlot() {
        int rc = Open();
        if (rc != SLU_OK) return rc;
        usb.FailRead(0, kUnusableSlot, 0, 5);
        ResetSLU(unit);
        usb.log.clear();
        return SLU_OK;
    }

    // One batch call over items, each on or off.
    int Set(const Bank& bank, const std::vector<const Item*>& items, bool on, int* writes) {
        if (bank.api == Api::kRelays) {
            std::vector<SLUPinRelayEntry> entries;
            for (const Item* item : items) {
                SLUPinRelayEntry entry = item->relay;
                entry.close = on ? 1 : 0;
                entries.push_back(entry);
            }
            return SetPinCardRelays(unit, static_cast<unsigned>(bank.slot), entries.data(),
                                    static_cast<int>(entries.size()), writes);
        }
        std::vector<SLULoadSwitchEntry> entries;
        for (const Item* item : items) entries.push_back({on ? item->on : item->off, on ? 1 : 0});
        auto set = bank.api == Api::kSwitches ? SetLoadCardSwitches : SetLoadCardPowerSwitches;
        return set(unit, bank.slot, entries.data(), static_cast<int>(entries.size()), writes);
    }

    int ReadBack(const Bank& bank, const Item& item) {
        int state = -1;
        int rc = SLU_OK;
        auto slot = static_cast<unsigned>(bank.slot);
        const SLUPinRelayEntry& r = item.relay;
        switch (bank.api) {
            case Api::kSwitches:
                rc = GetLoadCardSwitch(unit, bank.slot, item.on, &state);
                break;
            case Api::kPower:
                rc = GetLoadCardPowerSwitch(unit, bank.slot, item.on, &state);
                break;
            case Api::kRelays:
                switch (r.group) {
                    case SLU_PIN_GROUP_AUX:
                        rc = GetPinCardAuxRelay(unit, slot, r.relay, &state);
                        break;
                    case SLU_PIN_GROUP_UUT_TO_INST_BUS:
                        rc = GetPinCardUutToInstBusRelay(unit, slot, r.relay, &state);
                        break;
                    case SLU_PIN_GROUP_ABUS_TO_ROW:
                        rc = GetPinCardABusToRowRelay(unit, slot, r.bus, r.relay, &state);
                        break;
                    case SLU_PIN_GROUP_ABUS_TO_INST_BUS:
                        rc = GetPinCardABusToInstrumentBusRelay(unit, slot, r.bus, r.relay, &state);
                        break;
                    default: {
                        int relays[4] = {-1, -1, -1, -1};
                        rc = GetPinCardProtectionBypassRelay(unit, slot, &relays[0], &relays[1], &relays[2],
                                                             &relays[3]);
                        state = relays[r.relay - 1];
                    }
                }
        }
        return rc == SLU_OK ? state : 1000 + rc;
    }

    // Every read-back of the cards in slots 1..14, in one fixed order: a
    // refused call must leave each of them as it was.
    std::vector<int> AllReadBacks() {
        std::vector<int> states;
        for (const Bank& bank : Banks()) {
            for (const Item& item : bank.items) states.push_back(ReadBack(bank, item));
        }
        return states;
    }
};

// ---- Frames and the one wait ----------------------------------------------------

// The registers a bank's items lie in, in register order.
std::vector<int> RegistersOf(const Bank& bank) {
    std::set<int> regs;
    for (const Item& item : bank.items) regs.insert(item.reg);
    return {regs.begin(), regs.end()};
}

int AllOnValue(const Bank& bank, int reg) {
    int value = 0;
    for (const Item& item : bank.items) {
        if (item.reg == reg) value |= item.mask;
    }
    return value;
}

class EveryBank : public ::testing::TestWithParam<Bank> {
protected:
    void SetUp() override { ASSERT_EQ(u.Open(), SLU_OK) << Dump(u.bringUp); }

    // Writes of the bank's registers from index first on, each with its
    // value, the last one failing when fails is set, with the bank's waits.
    Events Frames(size_t first, size_t end, bool on, bool fails = false) const {
        const Bank& bank = GetParam();
        std::vector<int> regs = RegistersOf(bank);
        Events frames;
        for (size_t i = first; i < end; ++i) {
            if (bank.wait == Wait::kBefore) frames.push_back(WaitEvent(bank.settle));
            frames.push_back(u.W(bank.slot, regs[i], on ? AllOnValue(bank, regs[i]) : 0));
        }
        if (fails) frames.back() += " FAIL";
        bool waitAfter = bank.wait == Wait::kAfter || (bank.wait == Wait::kAfterSuccess && !fails);
        if (first < end && waitAfter) frames.push_back(WaitEvent(bank.settle));
        return frames;
    }

    // The items in reverse order: the frames still go out in register order.
    std::vector<const Item*> Reversed() const {
        std::vector<const Item*> items;
        for (const Item& item : GetParam().items) items.push_back(&item);
        std::reverse(items.begin(), items.end());
        return items;
    }

    BatchUnit u;
};

// All on: each register once, in register order, then one wait (the W3302
// waits before its write); the same call again sends nothing and waits
// nothing; all off writes each register once more.
TEST_P(EveryBank, EachChangedRegisterIsWrittenOnceInRegisterOrderWithOneWait) {
    const Bank& bank = GetParam();
    size_t regs = RegistersOf(bank).size();
    int writes = -1;
    Events got = u.Run([&] { EXPECT_EQ(u.Set(bank, Reversed(), true, &writes), SLU_OK); });
    EXPECT_EQ(got, Frames(0, regs, true)) << Dump(got);
    EXPECT_EQ(writes, static_cast<int>(regs));
    for (const Item& item : bank.items) EXPECT_EQ(u.ReadBack(bank, item), 1) << "reg " << item.reg;

    got = u.Run([&] { EXPECT_EQ(u.Set(bank, Reversed(), true, &writes), SLU_OK); });
    EXPECT_TRUE(got.empty()) << "nothing changed" << Dump(got);
    EXPECT_EQ(writes, 0);

    got = u.Run([&] { EXPECT_EQ(u.Set(bank, Reversed(), false, &writes), SLU_OK); });
    EXPECT_EQ(got, Frames(0, regs, false)) << Dump(got);
    EXPECT_EQ(writes, static_cast<int>(regs));
    for (const Item& item : bank.items) EXPECT_EQ(u.ReadBack(bank, item), 0) << "reg " << item.reg;
}

// The write of each register in turn fails: the call stops there with the
// driver's code and the writes made before it; the registers before it and
// the failed one read back on, the later ones off; the wait follows as the
// card's rule says. The same call again sends the failed register and the
// rest, and every read-back says on.
TEST_P(EveryBank, FailedWriteStopsTheBatchAndTheSameCallSendsTheRest) {
    const Bank& bank = GetParam();
    std::vector<int> regs = RegistersOf(bank);
    for (size_t k = 0; k < regs.size(); ++k) {
        SCOPED_TRACE("write " + std::to_string(k) + " (reg " + std::to_string(regs[k]) + ") fails");
        int writes = -1;
        u.usb.Fail("write", kLostWrite, static_cast<int>(k));
        Events got = u.Run([&] { EXPECT_EQ(u.Set(bank, Reversed(), true, &writes), static_cast<int>(kLostWrite)); });
        EXPECT_EQ(got, Frames(0, k + 1, true, true)) << Dump(got);
        EXPECT_EQ(writes, static_cast<int>(k));
        for (const Item& item : bank.items) {
            EXPECT_EQ(u.ReadBack(bank, item), item.reg <= regs[k] ? 1 : 0) << "reg " << item.reg;
        }

        got = u.Run([&] { EXPECT_EQ(u.Set(bank, Reversed(), true, &writes), SLU_OK); });
        EXPECT_EQ(got, Frames(k, regs.size(), true)) << Dump(got);
        EXPECT_EQ(writes, static_cast<int>(regs.size() - k));
        for (const Item& item : bank.items) EXPECT_EQ(u.ReadBack(bank, item), 1) << "reg " << item.reg;

        ASSERT_EQ(u.Set(bank, Reversed(), false, &writes), SLU_OK);
    }
}

INSTANTIATE_TEST_SUITE_P(AllModels, EveryBank, ::testing::ValuesIn(Banks()),
                         [](const ::testing::TestParamInfo<Bank>& info) { return info.param.name; });

// ---- What one call sends ------------------------------------------------------------

class BatchTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(u.OpenWithUnusableSlot(), SLU_OK) << Dump(u.bringUp); }

    BatchUnit u;
};

// A byte that ends where it started is not sent; of two entries for one
// switch the later wins.
TEST_F(BatchTest, OnlyBytesThatChangeAreSentAndTheLaterEntryWins) {
    constexpr int kW3301A = 10;
    ASSERT_EQ(SetLoadCardSwitch(u.unit, kW3301A, 9, 1), SLU_OK);
    const SLULoadSwitchEntry entries[] = {{17, 1}, {9, 1}, {1, 1}, {9, 0}, {9, 1}, {2, 1}, {2, 0}};
    int writes = -1;
    Events got = u.Run([&] { EXPECT_EQ(SetLoadCardSwitches(u.unit, kW3301A, entries, 7, &writes), SLU_OK); });
    EXPECT_EQ(got, (Events{u.W(kW3301A, 4, 0x01), u.W(kW3301A, 6, 0x01), WaitEvent(80000)})) << Dump(got);
    EXPECT_EQ(writes, 2);

    // M5523A power channels 3 and 4 are one switch: the later entry decides.
    const SLULoadSwitchEntry pair[] = {{3, 1}, {4, 0}, {48, 1}};
    got = u.Run([&] { EXPECT_EQ(SetLoadCardPowerSwitches(u.unit, 6, pair, 3, &writes), SLU_OK); });
    EXPECT_EQ(got, (Events{u.W(6, 20, 0x80), WaitEvent(40000)})) << Dump(got);
    int state = -1;
    EXPECT_EQ(GetLoadCardPowerSwitch(u.unit, 6, 3, &state), SLU_OK);
    EXPECT_EQ(state, 0);
}

// Groups mix in one call, and the registers still go out in their order: on
// the R4620A the protection bypass (upper nibble of register 4) first, the
// UUT-to-instrument-bus registers after the rows. The bus of a group
// without one is not read.
TEST_F(BatchTest, RelaysOfSeveralGroupsGoOutInRegisterOrder) {
    const SLUPinRelayEntry entries[] = {
        {SLU_PIN_GROUP_ABUS_TO_INST_BUS, 1, 1, 1}, {SLU_PIN_GROUP_UUT_TO_INST_BUS, 7, 16, 1},
        {SLU_PIN_GROUP_ABUS_TO_ROW, 4, 32, 1},     {SLU_PIN_GROUP_AUX, 0xFFFFFFFFu, 1, 1},
        {SLU_PIN_GROUP_PROTECTION_BYPASS, 0, 1, 1},
    };
    int writes = -1;
    Events got = u.Run([&] { EXPECT_EQ(SetPinCardRelays(u.unit, 8, entries, 5, &writes), SLU_OK); });
    EXPECT_EQ(got, (Events{u.W(8, 4, 0x10), u.W(8, 6, 0x01), u.W(8, 25, 0x80), u.W(8, 27, 0x80), u.W(8, 28, 0x01),
                           WaitEvent(10000)}))
        << Dump(got);
    EXPECT_EQ(writes, 5);
    int relays[4] = {};
    EXPECT_EQ(GetPinCardProtectionBypassRelay(u.unit, 8, &relays[0], &relays[1], &relays[2], &relays[3]), SLU_OK);
    EXPECT_EQ(std::vector<int>(relays, relays + 4), (std::vector<int>{1, 0, 0, 0}));
}

// The per-relay functions and the batch keep one shadow: a relay the batch
// closed is reported by the one-relay getter, and a relay closed one by one
// is not sent again by a batch that leaves it closed.
TEST_F(BatchTest, BatchAndOneRelayFunctionsShareTheShadows) {
    constexpr unsigned kR4610A = 13;
    ASSERT_EQ(SetPinCardAuxRelay(u.unit, kR4610A, 40, 1), SLU_OK);
    const SLUPinRelayEntry entries[] = {{SLU_PIN_GROUP_AUX, 0, 40, 1}, {SLU_PIN_GROUP_AUX, 0, 1, 1}};
    int writes = -1;
    Events got = u.Run([&] { EXPECT_EQ(SetPinCardRelays(u.unit, kR4610A, entries, 2, &writes), SLU_OK); });
    EXPECT_EQ(got, (Events{u.W(13, 9, 0x01), WaitEvent(10000)})) << Dump(got);
    int state = -1;
    EXPECT_EQ(GetPinCardAuxRelay(u.unit, kR4610A, 1, &state), SLU_OK);
    EXPECT_EQ(state, 1);
    // The one-relay setter still sends its byte whatever it held.
    got = u.Run([&] { EXPECT_EQ(SetPinCardAuxRelay(u.unit, kR4610A, 1, 1), SLU_OK); });
    EXPECT_EQ(got, (Events{u.W(13, 9, 0x01), WaitEvent(10000)})) << Dump(got);
}

// A write that fails without a code still fails the call; the writes made
// before it are counted. A null writes is allowed.
TEST_F(BatchTest, FailureWithoutADriverCodeIsReported) {
    const SLULoadSwitchEntry entries[] = {{1, 1}, {24, 1}};
    u.usb.Fail("write", 0, /*skip=*/1);
    int writes = -1;
    EXPECT_EQ(SetLoadCardSwitches(u.unit, 10, entries, 2, &writes), SLU_ERR_DRIVER_NO_CODE);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(SetLoadCardSwitches(u.unit, 10, entries, 2, nullptr), SLU_OK);
}

TEST_F(BatchTest, EmptyListSendsNothing) {
    int writes = -1;
    Events got = u.Run([&] {
        EXPECT_EQ(SetLoadCardSwitches(u.unit, 1, nullptr, 0, &writes), SLU_OK);
        EXPECT_EQ(SetLoadCardPowerSwitches(u.unit, 1, nullptr, 0, &writes), SLU_OK);
        EXPECT_EQ(SetPinCardRelays(u.unit, 13, nullptr, 0, &writes), SLU_OK);
    });
    EXPECT_TRUE(got.empty()) << Dump(got);
    EXPECT_EQ(writes, 0);
    // The card-level checks still apply to an empty list.
    EXPECT_EQ(SetLoadCardPowerSwitches(u.unit, 4, nullptr, 0, &writes), SLU_ERR_NOT_SUPPORTED);
    EXPECT_EQ(SetPinCardRelays(u.unit, 1, nullptr, 0, &writes), SLU_ERR_NOT_SUPPORTED);
}

// ---- Checks ------------------------------------------------------------------------------

struct Refusal {
    const char* name;
    std::function<int(SLUUnit*, int* writes)> call;
    int code;
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

int Switches(SLUUnit* u, int slot, std::vector<SLULoadSwitchEntry> entries, int* writes) {
    return SetLoadCardSwitches(u, slot, entries.data(), static_cast<int>(entries.size()), writes);
}
int Power(SLUUnit* u, int slot, std::vector<SLULoadSwitchEntry> entries, int* writes) {
    return SetLoadCardPowerSwitches(u, slot, entries.data(), static_cast<int>(entries.size()), writes);
}
int Relays(SLUUnit* u, unsigned slot, std::vector<SLUPinRelayEntry> entries, int* writes) {
    return SetPinCardRelays(u, slot, entries.data(), static_cast<int>(entries.size()), writes);
}

// Entries that would each be accepted, put before the bad one so that a
// batch that wrote before checking would show.
const std::vector<SLULoadSwitchEntry> kGood = {{1, 1}, {8, 1}};
std::vector<SLULoadSwitchEntry> GoodThen(SLULoadSwitchEntry bad) {
    std::vector<SLULoadSwitchEntry> entries = kGood;
    entries.push_back(bad);
    return entries;
}
constexpr SLUPinRelayEntry kAux1 = {SLU_PIN_GROUP_AUX, 0, 1, 1};
constexpr SLUPinRelayEntry kRow1 = {SLU_PIN_GROUP_ABUS_TO_ROW, 1, 1, 1};
SLUPinRelayEntry Entry(int group, unsigned bus, unsigned relay) { return {group, bus, relay, 1}; }

// clang-format off
const std::vector<Refusal>& Refusals() {
    static const std::vector<Refusal> refusals = {
        // The list itself.
        {"negative count",            [](SLUUnit* u, int* w) { return SetLoadCardSwitches(u, 1, kGood.data(), -1, w); }, SLU_ERR_INVALID_ARGUMENT},
        {"null entries",              [](SLUUnit* u, int* w) { return SetLoadCardPowerSwitches(u, 1, nullptr, 1, w); }, SLU_ERR_INVALID_ARGUMENT},
        {"null relay entries",        [](SLUUnit* u, int* w) { return SetPinCardRelays(u, 13, nullptr, 2, w); }, SLU_ERR_INVALID_ARGUMENT},
        {"negative relay count",      [](SLUUnit* u, int* w) { return SetPinCardRelays(u, 13, &kAux1, -5, w); }, SLU_ERR_INVALID_ARGUMENT},
        // The slot and what it holds.
        {"slot 0",                    [](SLUUnit* u, int* w) { return Switches(u, 0, kGood, w); }, SLU_ERR_SLOT},
        {"slot 22",                   [](SLUUnit* u, int* w) { return Power(u, 22, kGood, w); }, SLU_ERR_SLOT},
        {"slot -1",                   [](SLUUnit* u, int* w) { return Switches(u, -1, kGood, w); }, SLU_ERR_SLOT},
        {"relays, slot 22",           [](SLUUnit* u, int* w) { return Relays(u, 22, {kAux1}, w); }, SLU_ERR_SLOT},
        {"relays, slot 0, bus 5",     [](SLUUnit* u, int* w) { return Relays(u, 0, {Entry(SLU_PIN_GROUP_ABUS_TO_ROW, 5, 1)}, w); }, SLU_ERR_SLOT},
        {"switches on a pin card",    [](SLUUnit* u, int* w) { return Switches(u, 13, kGood, w); }, SLU_ERR_NOT_SUPPORTED},
        {"switches on an empty slot", [](SLUUnit* u, int* w) { return Switches(u, kEmptySlot, kGood, w); }, SLU_ERR_NOT_SUPPORTED},
        {"relays on a load card",     [](SLUUnit* u, int* w) { return Relays(u, 1, {kAux1}, w); }, SLU_ERR_NOT_SUPPORTED},
        {"relays on an empty slot",   [](SLUUnit* u, int* w) { return Relays(u, kEmptySlot, {kAux1}, w); }, SLU_ERR_NOT_SUPPORTED},
        {"switches, placeholder",     [](SLUUnit* u, int* w) { return Switches(u, kPlaceholderSlot, kGood, w); }, SLU_ERR_PLACEHOLDER},
        {"power, placeholder",        [](SLUUnit* u, int* w) { return Power(u, kPlaceholderSlot, kGood, w); }, SLU_ERR_NOT_SUPPORTED},
        {"switches, unusable slot",   [](SLUUnit* u, int* w) { return Switches(u, kUnusableSlot, kGood, w); }, SLU_ERR_SLOT_UNUSABLE},
        {"power on the R2404B",       [](SLUUnit* u, int* w) { return Power(u, 4, kGood, w); }, SLU_ERR_NOT_SUPPORTED},
        {"power on the W3302",        [](SLUUnit* u, int* w) { return Power(u, 11, kGood, w); }, SLU_ERR_NOT_SUPPORTED},
        // Channels and channel codes.
        {"R2401A channel 9",          [](SLUUnit* u, int* w) { return Switches(u, 1, GoodThen({9, 1}), w); }, SLU_ERR_RANGE},
        {"R2401A channel 0",          [](SLUUnit* u, int* w) { return Switches(u, 1, GoodThen({0, 1}), w); }, SLU_ERR_RANGE},
        {"R2401A power channel -1",   [](SLUUnit* u, int* w) { return Power(u, 1, GoodThen({-1, 0}), w); }, SLU_ERR_RANGE},
        {"W3302 channel 9",           [](SLUUnit* u, int* w) { return Switches(u, 11, GoodThen({9, 1}), w); }, SLU_ERR_RANGE},
        {"W3301A power channel 25",   [](SLUUnit* u, int* w) { return Power(u, 10, GoodThen({25, 1}), w); }, SLU_ERR_RANGE},
        {"M5522A code 10",            [](SLUUnit* u, int* w) { return Switches(u, 5, {{11, 1}, {10, 1}}, w); }, SLU_ERR_CHANNEL_CODE},
        {"M5522A code 25",            [](SLUUnit* u, int* w) { return Switches(u, 5, {{11, 1}, {25, 1}}, w); }, SLU_ERR_CHANNEL_CODE},
        {"M5522A code 251",           [](SLUUnit* u, int* w) { return Switches(u, 5, {{11, 1}, {251, 1}}, w); }, SLU_ERR_CHANNEL_CODE},
        {"M5522A power channel 25",   [](SLUUnit* u, int* w) { return Power(u, 5, GoodThen({25, 1}), w); }, SLU_ERR_RANGE},
        {"M5523A code 13",            [](SLUUnit* u, int* w) { return Switches(u, 6, {{11, 1}, {13, 1}}, w); }, SLU_ERR_CHANNEL_CODE},
        {"M5523A power channel 49",   [](SLUUnit* u, int* w) { return Power(u, 6, GoodThen({49, 1}), w); }, SLU_ERR_RANGE},
        {"M5523A power channel 0",    [](SLUUnit* u, int* w) { return Power(u, 6, GoodThen({0, 1}), w); }, SLU_ERR_RANGE},
        {"M5521A code 33",            [](SLUUnit* u, int* w) { return Switches(u, 7, {{10, 1}, {12, 1}, {33, 1}}, w); }, SLU_ERR_CHANNEL_CODE},
        {"M5521A code 5",             [](SLUUnit* u, int* w) { return Switches(u, 7, {{10, 1}, {5, 1}}, w); }, SLU_ERR_CHANNEL_CODE},
        {"M5521A code 170",           [](SLUUnit* u, int* w) { return Switches(u, 7, {{10, 1}, {170, 1}}, w); }, SLU_ERR_CHANNEL_CODE},
        {"M5521A code -11",           [](SLUUnit* u, int* w) { return Switches(u, 7, {{10, 1}, {-11, 1}}, w); }, SLU_ERR_CHANNEL_CODE},
        {"M5521A power channel 17",   [](SLUUnit* u, int* w) { return Power(u, 7, GoodThen({17, 1}), w); }, SLU_ERR_RANGE},
        // Relay groups, buses and relays.
        {"group 0",                   [](SLUUnit* u, int* w) { return Relays(u, 13, {kAux1, Entry(0, 1, 1)}, w); }, SLU_ERR_INVALID_ARGUMENT},
        {"group 6",                   [](SLUUnit* u, int* w) { return Relays(u, 13, {kAux1, Entry(6, 1, 1)}, w); }, SLU_ERR_INVALID_ARGUMENT},
        {"row bus 5",                 [](SLUUnit* u, int* w) { return Relays(u, 13, {kAux1, Entry(SLU_PIN_GROUP_ABUS_TO_ROW, 5, 1)}, w); }, SLU_ERR_BUS},
        {"inst bus 0",                [](SLUUnit* u, int* w) { return Relays(u, 13, {kAux1, Entry(SLU_PIN_GROUP_ABUS_TO_INST_BUS, 0, 1)}, w); }, SLU_ERR_BUS},
        {"bus 5 before the kind",     [](SLUUnit* u, int* w) { return Relays(u, 1, {kAux1, Entry(SLU_PIN_GROUP_ABUS_TO_ROW, 5, 1)}, w); }, SLU_ERR_BUS},
        {"R4610A aux 41",             [](SLUUnit* u, int* w) { return Relays(u, 13, {kAux1, Entry(SLU_PIN_GROUP_AUX, 0, 41)}, w); }, SLU_ERR_RANGE},
        {"R4610A aux 0",              [](SLUUnit* u, int* w) { return Relays(u, 13, {kAux1, Entry(SLU_PIN_GROUP_AUX, 0, 0)}, w); }, SLU_ERR_RANGE},
        {"R4610A aux 2^32-1",         [](SLUUnit* u, int* w) { return Relays(u, 13, {kAux1, Entry(SLU_PIN_GROUP_AUX, 0, 0xFFFFFFFFu)}, w); }, SLU_ERR_RANGE},
        {"R4610A row 41",             [](SLUUnit* u, int* w) { return Relays(u, 13, {kRow1, Entry(SLU_PIN_GROUP_ABUS_TO_ROW, 4, 41)}, w); }, SLU_ERR_RANGE},
        {"R4610A uut 25",             [](SLUUnit* u, int* w) { return Relays(u, 13, {kAux1, Entry(SLU_PIN_GROUP_UUT_TO_INST_BUS, 0, 25)}, w); }, SLU_ERR_RANGE},
        {"R4620A inst bus relay 17",  [](SLUUnit* u, int* w) { return Relays(u, 8, {kAux1, Entry(SLU_PIN_GROUP_ABUS_TO_INST_BUS, 2, 17)}, w); }, SLU_ERR_RANGE},
        {"bypass relay 5",            [](SLUUnit* u, int* w) { return Relays(u, 13, {kAux1, Entry(SLU_PIN_GROUP_PROTECTION_BYPASS, 0, 5)}, w); }, SLU_ERR_RANGE},
        {"bypass relay 0",            [](SLUUnit* u, int* w) { return Relays(u, 8, {kAux1, Entry(SLU_PIN_GROUP_PROTECTION_BYPASS, 0, 0)}, w); }, SLU_ERR_RANGE},
        {"R4611A uut",                [](SLUUnit* u, int* w) { return Relays(u, 14, {kAux1, Entry(SLU_PIN_GROUP_UUT_TO_INST_BUS, 0, 1)}, w); }, SLU_ERR_NOT_SUPPORTED},
        {"R4621A inst bus",           [](SLUUnit* u, int* w) { return Relays(u, 9, {kAux1, Entry(SLU_PIN_GROUP_ABUS_TO_INST_BUS, 1, 1)}, w); }, SLU_ERR_NOT_SUPPORTED},
        // The first bad entry decides.
        {"range, then a missing group", [](SLUUnit* u, int* w) { return Relays(u, 14, {Entry(SLU_PIN_GROUP_AUX, 0, 65), Entry(SLU_PIN_GROUP_UUT_TO_INST_BUS, 0, 1)}, w); }, SLU_ERR_RANGE},
        {"missing group, then range",   [](SLUUnit* u, int* w) { return Relays(u, 14, {Entry(SLU_PIN_GROUP_UUT_TO_INST_BUS, 0, 1), Entry(SLU_PIN_GROUP_AUX, 0, 65)}, w); }, SLU_ERR_NOT_SUPPORTED},
        {"range, then a bad bus",       [](SLUUnit* u, int* w) { return Relays(u, 13, {Entry(SLU_PIN_GROUP_AUX, 0, 41), Entry(SLU_PIN_GROUP_ABUS_TO_ROW, 0, 1)}, w); }, SLU_ERR_BUS},
    };
    return refusals;
}
// clang-format on

class Refused : public BatchTest, public ::testing::WithParamInterface<Refusal> {};

// Nothing is sent, nothing waited, no read-back of any card changes, and
// the writes made are 0.
TEST_P(Refused, NothingIsSentAndNoShadowChanges) {
    std::vector<int> before = u.AllReadBacks();
    int writes = -1;
    Events got = u.Run([&] { EXPECT_EQ(GetParam().call(u.unit, &writes), GetParam().code); });
    EXPECT_TRUE(got.empty()) << Dump(got);
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(u.AllReadBacks(), before);
}

INSTANTIATE_TEST_SUITE_P(EveryCheck, Refused, ::testing::ValuesIn(Refusals()),
                         [](const ::testing::TestParamInfo<Refusal>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c != '\0'; ++c) {
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace slu::test
