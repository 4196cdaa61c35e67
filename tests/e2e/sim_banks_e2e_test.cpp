// The simulator's banks through the public header: SLUSimGetBanks gives
// every bank the library lists (GetSlotBanks) under the same name, with the
// same elements, first register and bit offset, and the state of each
// element as the simulated hardware holds it, whatever the library's
// read-backs say.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "e2e/sim_chassis.h"

namespace slu::e2e {
namespace {

// The simulator's banks of a slot.
std::vector<SLUSimBank> SimBanks(int slot, int module = 0) {
    int count = -1;
    EXPECT_EQ(SLUSimGetBanks(module, slot, nullptr, 0, &count), SLU_OK);
    std::vector<SLUSimBank> banks(static_cast<size_t>(count > 0 ? count : 1));
    banks[0].size = sizeof(SLUSimBank);
    int again = -1;
    EXPECT_EQ(SLUSimGetBanks(module, slot, banks.data(), count, &again), SLU_OK);
    EXPECT_EQ(again, count);
    banks.resize(static_cast<size_t>(count > 0 ? count : 0));
    return banks;
}

std::map<std::string, SLUSimBank> ByName(const std::vector<SLUSimBank>& banks) {
    std::map<std::string, SLUSimBank> byName;
    for (const SLUSimBank& bank : banks) EXPECT_TRUE(byName.emplace(bank.name, bank).second) << bank.name << " twice";
    return byName;
}

// The library's banks of a slot.
std::vector<SLUBankInfo> LibraryBanks(SLUUnit* unit, int slot) {
    int count = -1;
    EXPECT_EQ(GetSlotBanks(unit, slot, nullptr, 0, &count), SLU_OK);
    std::vector<SLUBankInfo> banks(static_cast<size_t>(count > 0 ? count : 1));
    banks[0].size = sizeof(SLUBankInfo);
    EXPECT_EQ(GetSlotBanks(unit, slot, banks.data(), count, &count), SLU_OK);
    banks.resize(static_cast<size_t>(count > 0 ? count : 0));
    return banks;
}

// Every element that is on, as "bank n" words, for comparing whole views.
std::vector<std::string> OnElements(int slot) {
    std::vector<std::string> on;
    for (const SLUSimBank& bank : SimBanks(slot)) {
        for (int n = 1; n <= SLU_SIM_BANK_MAX_ELEMENTS; ++n) {
            if (bank.state[n - 1] == 0) continue;
            on.push_back(std::string(bank.name) + " " + std::to_string(n));
            EXPECT_LE(n, bank.elements) << bank.name << ": a state past the last element";
        }
    }
    return on;
}

// The default chassis holds one card of each model in slots 1..14.
constexpr int kLastCardSlot = 14;

TEST_F(SimUnitTest, SimulatedBanksAreTheLibrarysBanksOfEveryModel) {
    ASSERT_EQ(Open(), SLU_OK);
    for (int slot = 1; slot <= kLastCardSlot; ++slot) {
        SCOPED_TRACE("slot " + std::to_string(slot));
        std::vector<SLUBankInfo> library = LibraryBanks(unit, slot);
        std::vector<SLUSimBank> simulated = SimBanks(slot);
        ASSERT_FALSE(library.empty());
        std::map<std::string, SLUSimBank> byName = ByName(simulated);
        for (const SLUBankInfo& bank : library) {
            SCOPED_TRACE(bank.name);
            auto it = byName.find(bank.name);
            ASSERT_NE(it, byName.end()) << "not in the simulator's view:\n" << View(slot);
            EXPECT_EQ(it->second.size, static_cast<int>(sizeof(SLUSimBank)));
            EXPECT_EQ(it->second.elements, bank.elements);
            EXPECT_EQ(it->second.firstRegister, bank.firstRegister);
            EXPECT_EQ(it->second.bitOffset, bank.bitOffset);
            byName.erase(it);
        }
        // What the library has no bank of: only the 40- and 64-pin cards'
        // upper-nibble relays.
        int id = Hardware(slot, 0);
        bool upperNibble = id == 67 || id == 71;
        std::vector<std::string> extra;
        for (const auto& entry : byName) extra.push_back(entry.first);
        EXPECT_EQ(extra, upperNibble ? std::vector<std::string>{"upper-nibble"} : std::vector<std::string>{});
        EXPECT_EQ(OnElements(slot), std::vector<std::string>{}) << "every element starts off";
    }
}

// Every element of every bank of every model, first and last, turned on
// alone: the view shows it on and nothing else changed, and off again the
// view is as before.
TEST_F(SimUnitTest, SimulatedBanksShowEachElementSetThroughTheLibrary) {
    ASSERT_EQ(Open(), SLU_OK);
    for (int slot = 1; slot <= kLastCardSlot; ++slot) {
        std::vector<SLUBankInfo> library = LibraryBanks(unit, slot);
        for (size_t b = 0; b < library.size(); ++b) {
            const SLUBankInfo& bank = library[b];
            for (int element : {1, bank.elements}) {
                SCOPED_TRACE("slot " + std::to_string(slot) + " " + bank.name + " " + std::to_string(element));
                std::vector<std::string> before = OnElements(slot);
                SLUBankEntry entry = {slot, static_cast<int>(b), element, 1};
                int writes = -1;
                ASSERT_EQ(SetBankElements(unit, &entry, 1, &writes), SLU_OK);
                std::vector<std::string> expected = before;
                expected.push_back(std::string(bank.name) + " " + std::to_string(element));
                std::vector<std::string> after = OnElements(slot);
                std::sort(expected.begin(), expected.end());
                std::sort(after.begin(), after.end());
                EXPECT_EQ(after, expected) << View(slot);
                entry.state = 0;
                ASSERT_EQ(SetBankElements(unit, &entry, 1, &writes), SLU_OK);
                EXPECT_EQ(OnElements(slot), before) << View(slot);
            }
        }
    }
}

// The view is the hardware's: a lost write leaves the element off there
// while the library's read-back keeps the request, and a register set from
// the hardware's side shows without the library.
TEST_F(SimUnitTest, SimulatedBanksShowTheHardwareNotTheReadBacks) {
    ASSERT_EQ(Open(), SLU_OK);
    ASSERT_EQ(SLUSimFailCall("write", 1, 4, 77, 0, 1), SLU_OK);
    EXPECT_EQ(SetLoadCardSwitch(unit, 1, 3, 1), 77);
    int state = -1;
    ASSERT_EQ(GetLoadCardSwitch(unit, 1, 3, &state), SLU_OK);
    EXPECT_EQ(state, 1) << "the read-back keeps the request";
    EXPECT_EQ(OnElements(1), std::vector<std::string>{});

    ASSERT_EQ(SLUSimSetRegister(0, 1, 5, 0x81), SLU_OK);
    EXPECT_EQ(OnElements(1), (std::vector<std::string>{"power 1", "power 8"}));
    // The M5523A's power switch of channels 3 and 4 is one element, pair 2.
    ASSERT_EQ(SetLoadCardPowerSwitch(unit, 6, 4, 1), SLU_OK);
    EXPECT_EQ(OnElements(6), (std::vector<std::string>{"power 2"}));
}

TEST_F(SimUnitTest, SimulatedBanksFollowTheListingCalls) {
    SimChassis chassis = SimChassis().Unit().Card(3, "R4620A").Card(4, "36").Unit("R1950").Card(6, "R2401A");
    ASSERT_EQ(SLUSetBackend(chassis.BackendString().c_str()), SLU_OK);
    int count = -1;
    ASSERT_EQ(SLUSimGetBanks(0, 3, nullptr, 0, &count), SLU_OK);
    ASSERT_EQ(count, 11);

    // Fewer entries than banks: those filled, the whole count stored, the
    // entry past them untouched.
    SLUSimBank two[3];
    std::memset(two, 0x5A, sizeof two);
    two[0].size = sizeof(SLUSimBank);
    count = -1;
    ASSERT_EQ(SLUSimGetBanks(0, 3, two, 2, &count), SLU_OK);
    EXPECT_EQ(count, 11);
    std::vector<SLUSimBank> all = SimBanks(3);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(std::memcmp(&two[i], &all[static_cast<size_t>(i)], sizeof(SLUSimBank)), 0) << i;
    }
    EXPECT_EQ(two[2].size, 0x5A5A5A5A);

    // A caller's larger structure: entries its size apart, each filled up to
    // this structure's bytes and its size set to them; the first version's
    // size is taken too.
    struct Bigger {
        SLUSimBank bank;
        int later;
    } bigger[2];
    std::memset(bigger, 0x5A, sizeof bigger);
    bigger[0].bank.size = sizeof(Bigger);
    ASSERT_EQ(SLUSimGetBanks(0, 3, &bigger[0].bank, 2, &count), SLU_OK);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(bigger[i].bank.size, static_cast<int>(sizeof(SLUSimBank)));
        EXPECT_STREQ(bigger[i].bank.name, all[static_cast<size_t>(i)].name);
        EXPECT_EQ(bigger[i].later, 0x5A5A5A5A);
    }
    SLUSimBank first{};
    first.size = SLU_SIM_BANK_V1_SIZE;
    EXPECT_EQ(SLUSimGetBanks(0, 3, &first, 1, &count), SLU_OK);
    EXPECT_STREQ(first.name, all[0].name);

    struct Case {
        const char* what;
        int module;
        int slot;
        int result;
        int count;
    };
    const Case cases[] = {
        {"an empty slot", 0, 21, SLU_OK, 0},
        {"a card ID of no model", 0, 4, SLU_OK, 0},
        {"the Mini's slot 6", 1, 6, SLU_OK, 2},
        {"a slot the Mini lacks", 1, 7, SLU_OK, 0},
        {"the unit", 0, 0, SLU_ERR_SLOT, -1},
        {"slot 22", 0, 22, SLU_ERR_SLOT, -1},
        {"no such module", 2, 3, SLU_ERR_NO_MODULE, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        count = -1;
        EXPECT_EQ(SLUSimGetBanks(c.module, c.slot, nullptr, 0, &count), c.result);
        EXPECT_EQ(count, c.count);
    }
}

TEST_F(SimUnitTest, SimulatedBanksRefuseWhatCannotBeFilled) {
    SLUSimBank bank{};
    bank.size = sizeof bank;
    SLUSimBank small;
    std::memset(&small, 0x5A, sizeof small);
    small.size = SLU_SIM_BANK_V1_SIZE - 1;
    int count = -1;
    struct Case {
        const char* what;
        SLUSimBank* banks;
        int capacity;
        int* count;
    };
    const Case cases[] = {
        {"a null count", &bank, 1, nullptr},
        {"a negative capacity", &bank, -1, &count},
        {"null banks with room", nullptr, 1, &count},
        {"a size below the first version's", &small, 1, &count},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SLUSimGetBanks(0, 1, c.banks, c.capacity, c.count), SLU_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(count, -1) << "nothing stored";
    }
    EXPECT_EQ(small.name[0], 0x5A) << "nothing filled";
    EXPECT_EQ(small.size, SLU_SIM_BANK_V1_SIZE - 1);

    ASSERT_EQ(SLUSetBackend("quickusb:/nonexistent/libquickusb.so"), SLU_OK);
    EXPECT_EQ(SLUSimGetBanks(0, 1, &bank, 1, &count), SLU_ERR_NOT_SIMULATED);
    EXPECT_EQ(count, -1);
}

}  // namespace
}  // namespace slu::e2e
