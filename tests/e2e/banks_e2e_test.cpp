// The unit and its banks through the public header, on the simulated
// chassis: what GetUnitCapabilities and GetSlotBanks report, that every
// element of every bank of every model lands on the register bit the
// simulator (a model of the hardware written apart from the library's) holds
// for it, and that the bank read-backs and the family functions share one
// state.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "e2e/sim_chassis.h"

namespace slu::e2e {
namespace {

// Walks the bank calls the way a caller would: size the list, fetch it, switch elements by slot,
// bank index, element and state, then read them back. Banks and Names reduce the listing to a
// vector and a string for comparison. The register test predicts a byte from a bank's
// firstRegister and bitOffset and holds it against Hardware. The refusal tests put sentinel values
// in the outputs, so an unwanted write shows.
struct UnitCase {
    const char* model;
    int code;
    int slots;
    int dacs;
};

TEST_F(SimUnitTest, UnitCapabilitiesSayTheModelItsSlotsAndItsDacs) {
    const UnitCase cases[] = {{"R1900A", 30, 21, 2}, {"R1900B", 50, 21, 2}, {"R1950", 40, 6, 0}};
    for (const UnitCase& c : cases) {
        SCOPED_TRACE(c.model);
        ASSERT_EQ(Open(SimChassis().Unit(c.model)), SLU_OK);
        SLUUnitCapabilities caps{};
        // The caller states its structure size before the call, because a size below the first
        // version is refused.
        caps.size = sizeof caps;
        ASSERT_EQ(GetUnitCapabilities(unit, &caps), SLU_OK);
        EXPECT_EQ(caps.size, static_cast<int>(sizeof caps));
        EXPECT_EQ(caps.modelCode, c.code);
        EXPECT_STREQ(caps.model, c.model);
        int code = 0;
        char text[64] = {};
        // The expected model text is taken from GetSLUInfo on the same unit, so the two calls must
        // agree on it.
        ASSERT_EQ(GetSLUInfo(unit, &code, text), SLU_OK);
        EXPECT_STREQ(caps.modelText, text);
        EXPECT_EQ(caps.slots, c.slots);
        EXPECT_EQ(caps.dacs, c.dacs);
        EXPECT_NE(caps.status[0], '\0');
    }
}

TEST_F(SimUnitTest, UnitCapabilitiesTakeTheFirstVersionAndRefuseLess) {
    ASSERT_EQ(Open(), SLU_OK);
    SLUUnitCapabilities caps{};
    // A caller built against the first version of the structure passes this size, and it must stay
    // accepted if the structure grows.
    caps.size = SLU_UNIT_CAPABILITIES_V1_SIZE;
    EXPECT_EQ(GetUnitCapabilities(unit, &caps), SLU_OK);
    caps.size = SLU_UNIT_CAPABILITIES_V1_SIZE - 1;
    // A value no model has, so a write made before the refusal would show.
    caps.modelCode = -7;
    EXPECT_EQ(GetUnitCapabilities(unit, &caps), SLU_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(caps.modelCode, -7) << "nothing written";
    EXPECT_EQ(GetUnitCapabilities(unit, nullptr), SLU_ERR_INVALID_ARGUMENT);
}

// The banks of a slot, by GetSlotBanks.
std::vector<SLUBankInfo> Banks(SLUUnit* unit, int slot) {
    // A null buffer with capacity 0 only asks for the count.
    int count = -1;
    EXPECT_EQ(GetSlotBanks(unit, slot, nullptr, 0, &count), SLU_OK);
    // Holds at least one element even for a slot without banks, because banks[0] is written next.
    // Slot 15 gives count 0, a vector of one and capacity 0 in the second call, and the resize
    // below makes the result empty.
    std::vector<SLUBankInfo> banks(static_cast<size_t>(count > 0 ? count : 1));
    // Only the first element carries the structure size; the others go in as 0, and the call still
    // has to fill the whole list.
    banks[0].size = sizeof(SLUBankInfo);
    int again = -1;
    EXPECT_EQ(GetSlotBanks(unit, slot, banks.data(), count, &again), SLU_OK);
    EXPECT_EQ(again, count);
    banks.resize(static_cast<size_t>(count > 0 ? count : 0));
    return banks;
}

// Joins name:elements:element for each bank with spaces, so one string comparison checks names,
// counts, units and order. A slot without banks gives an empty string.
std::string Names(const std::vector<SLUBankInfo>& banks) {
    std::string names;
    for (const SLUBankInfo& b : banks) {
        names += (names.empty() ? "" : " ") + std::string(b.name) + ":" + std::to_string(b.elements) + ":" + b.element;
    }
    return names;
}

// The default chassis holds one card of each model in slots 1..14.
TEST_F(SimUnitTest, EveryModelListsItsBanks) {
    struct Case {
        int slot;
        const char* banks;
    } cases[] = {
        {1, "switch:8:channel power:8:channel"},
        {4, "switch:8:channel"},
        {5, "switch:96:load power:24:channel"},
        {6, "switch:96:load power:24:pair"},
        {7, "switch:16:channel selector:16:channel power:16:channel"},
        {8, "aux:32:relay uut-instbus:16:relay abus1-row:32:relay abus2-row:32:relay abus3-row:32:relay "
            "abus4-row:32:relay abus1-instbus:16:relay abus2-instbus:16:relay abus3-instbus:16:relay "
            "abus4-instbus:16:relay bypass:4:relay"},
        {9, "aux:32:relay abus1-row:32:relay abus2-row:32:relay abus3-row:32:relay abus4-row:32:relay bypass:4:relay"},
        {15, ""},
    };
    ASSERT_EQ(Open(), SLU_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE("slot " + std::to_string(c.slot));
        EXPECT_EQ(Names(Banks(unit, c.slot)), c.banks);
    }
    int count = -1;
    // Slot 22 is past the last slot and is an error, unlike the empty slot 15, which succeeds with
    // no banks.
    EXPECT_EQ(GetSlotBanks(unit, 22, nullptr, 0, &count), SLU_ERR_SLOT);
    SLUBankInfo small{};
    small.size = SLU_BANK_INFO_V1_SIZE - 1;
    EXPECT_EQ(GetSlotBanks(unit, 1, &small, 1, &count), SLU_ERR_INVALID_ARGUMENT);
    int bank = -1;
    EXPECT_EQ(FindSlotBank(unit, 8, "abus3-row", &bank), SLU_OK);
    // The index found has to be the position in the GetSlotBanks list, here 4, since bank entries
    // name their bank by that index.
    EXPECT_STREQ(Banks(unit, 8)[static_cast<size_t>(bank)].name, "abus3-row");
    EXPECT_EQ(FindSlotBank(unit, 9, "uut-instbus", &bank), SLU_ERR_NOT_SUPPORTED) << "the R4621A has none";
}

// Every element of every bank, first and last, turned on alone: exactly its
// bit of the register the bank row names goes up in the simulated hardware,
// and its bank read-back says on.
TEST_F(SimUnitTest, EveryBankElementLandsOnItsRegisterBit) {
    ASSERT_EQ(Open(), SLU_OK);
    for (int slot = 1; slot <= 14; ++slot) {
        std::vector<SLUBankInfo> banks = Banks(unit, slot);
        // Without this a slot that lists no banks would pass by running the loop zero times.
        ASSERT_FALSE(banks.empty()) << "slot " << slot;
        for (size_t b = 0; b < banks.size(); ++b) {
            const SLUBankInfo& bank = banks[b];
            for (int element : {1, bank.elements}) {
                SCOPED_TRACE("slot " + std::to_string(slot) + " " + bank.name + " " + std::to_string(element));
                // Elements count from 1 and bits from 0. With bitOffset 4, element 4 is bit 7 of
                // the first register; with bitOffset 0, element 16 is bit 15, which is bit 7 of
                // the register after it.
                int bit = element - 1 + bank.bitOffset;
                int reg = bank.firstRegister + bit / 8;
                // Both comparisons start from the byte as it stood, so a change to a neighbouring
                // bit fails as well.
                int before = Hardware(slot, reg);
                SLUBankEntry entry = {slot, static_cast<int>(b), element, 1};
                int writes = -1;
                ASSERT_EQ(SetBankElements(unit, &entry, 1, &writes), SLU_OK);
                EXPECT_EQ(Hardware(slot, reg), before | (1 << (bit % 8))) << View(slot);
                // Not a valid state, so the 1 expected below must come from the read.
                entry.state = -1;
                ASSERT_EQ(GetBankElements(unit, &entry, 1), SLU_OK);
                EXPECT_EQ(entry.state, 1);
                entry.state = 0;
                ASSERT_EQ(SetBankElements(unit, &entry, 1, &writes), SLU_OK);
                EXPECT_EQ(writes, 1);
                // Turning the element off leaves the register ready for the next element, which is
                // then again on alone.
                EXPECT_EQ(Hardware(slot, reg), before & ~(1 << (bit % 8))) << View(slot);
            }
        }
    }
}

// The banks and the family functions are two ways to the same shadows.
TEST_F(SimUnitTest, BankReadBacksAndFamilyFunctionsShareOneState) {
    ASSERT_EQ(Open(), SLU_OK);
    // This half sets through the family functions and reads through the banks; the second half
    // goes the other way.
    ASSERT_EQ(SetLoadCardSwitch(unit, 1, 5, 1), SLU_OK);
    ASSERT_EQ(SetPinCardABusToRowRelay(unit, 8, 2, 17, 1), SLU_OK);
    int row2 = -1;
    ASSERT_EQ(FindSlotBank(unit, 8, "abus2-row", &row2), SLU_OK);
    // Channel 4 is the untouched neighbour of channel 5 and must read 0, which shows that the read
    // picks out a single bit.
    SLUBankEntry entries[] = {{1, 0, 5, -1}, {1, 0, 4, -1}, {8, row2, 17, -1}};
    ASSERT_EQ(GetBankElements(unit, entries, 3), SLU_OK);
    EXPECT_EQ(entries[0].state, 1);
    EXPECT_EQ(entries[1].state, 0);
    EXPECT_EQ(entries[2].state, 1);

    // The M5522A's load 3 of channel 2 is element (2 - 1) * 4 + 3.
    SLUBankEntry load = {5, 0, 7, 1};
    int writes = 0;
    ASSERT_EQ(SetBankElements(unit, &load, 1, &writes), SLU_OK);
    int state = -1;
    // Channel code 23 is channel * 10 + load, so channel 2, load 3: the same switch as element 7.
    ASSERT_EQ(GetLoadCardSwitch(unit, 5, 23, &state), SLU_OK);
    EXPECT_EQ(state, 1);
}

// Every entry is checked before anything is sent; the first refusal decides.
TEST_F(SimUnitTest, BankSetRefusesBeforeSendingAnything) {
    ASSERT_EQ(Open(), SLU_OK);
    struct Case {
        const char* what;
        SLUBankEntry bad;
        int result;
    } cases[] = {
        {"slot 0", {0, 0, 1, 1}, SLU_ERR_SLOT},
        {"slot 22", {22, 0, 1, 1}, SLU_ERR_SLOT},
        {"an empty slot", {16, 0, 1, 1}, SLU_ERR_NOT_SUPPORTED},
        {"a bank the card lacks", {4, 1, 1, 1}, SLU_ERR_NOT_SUPPORTED},
        {"a negative bank", {1, -1, 1, 1}, SLU_ERR_NOT_SUPPORTED},
        {"element 0", {1, 0, 0, 1}, SLU_ERR_RANGE},
        {"element 9 of 8", {1, 0, 9, 1}, SLU_ERR_RANGE},
        {"bypass relay 5", {8, 10, 5, 1}, SLU_ERR_RANGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The good entry stands first, so a call that sent entries as it went would already have
        // switched slot 2 before meeting the bad one.
        const SLUBankEntry entries[] = {{2, 0, 1, 1}, c.bad};
        int writes = -1;
        EXPECT_EQ(SetBankElements(unit, entries, 2, &writes), c.result);
        // The write count is filled in on a refusal too, as 0.
        EXPECT_EQ(writes, 0);
        EXPECT_EQ(Hardware(2, 4), 0) << "the good entry before it was not sent";
        SLUBankEntry read[] = {{2, 0, 1, 7}, c.bad};
        EXPECT_EQ(GetBankElements(unit, read, 2), c.result);
        EXPECT_EQ(read[0].state, 7) << "nothing written on a refusal";
        EXPECT_EQ(CheckBankElements(unit, entries, 2), c.result);
    }
    int writes = -1;
    EXPECT_EQ(SetBankElements(unit, nullptr, 1, &writes), SLU_ERR_INVALID_ARGUMENT);
    // A null list is accepted when the count is 0: an empty set succeeds and writes nothing.
    EXPECT_EQ(SetBankElements(unit, nullptr, 0, &writes), SLU_OK);
    EXPECT_EQ(writes, 0);

    SLUUnit* attached = nullptr;
    int found = -1;
    ASSERT_EQ(AttachSLU(&attached, 0, &found), SLU_OK);
    // A valid entry, so the refusal below is due to the attached handle being read-only and not to
    // the entry.
    const SLUBankEntry on = {1, 0, 1, 1};
    EXPECT_EQ(SetBankElements(attached, &on, 1, &writes), SLU_ERR_READ_ONLY);
    EXPECT_EQ(CheckBankElements(attached, &on, 1), SLU_OK) << "a check sends nothing";
    const SLUBankEntry nine = {1, 0, 9, 1};
    // This is the refusal whose text is read next, so no other failing call may come between the
    // two.
    EXPECT_EQ(CheckBankElements(attached, &nine, 1), SLU_ERR_RANGE);
    char detail[128];
    ASSERT_EQ(SLUGetLastErrorDetail(detail, sizeof detail), SLU_OK);
    EXPECT_STREQ(detail, "channel 9: the switch bank of the R2401A in slot 1 has channels 1..8");
    int count = -1;
    EXPECT_EQ(GetSlotBanks(attached, 1, nullptr, 0, &count), SLU_OK) << "describing sends nothing";
    EXPECT_EQ(count, 2);
    EXPECT_EQ(CloseSLU(attached), SLU_OK);
}

}  // namespace
}  // namespace slu::e2e
