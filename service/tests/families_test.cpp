// Through slud, a batch of bank elements gets the same result code, the same
// writes and the same simulated hardware afterwards as the same batch called
// in process, for a card of every family and for the library's refusals.
#include "station_fixture.h"

namespace slud::test {
namespace {

// One batch for one slot, in which every listed element is switched on in a single call.
struct FamilyCase {
    const char* name;
    int slot;              // on the default simulated chassis
    const char* bank;      // a bank name; "" for bank index 0 as it is
    std::vector<int> elements;
    int expected;          // what the library answers in process
};

// GoogleTest prints parameters through this operator; without it a failure would show the case as
// raw bytes.
std::ostream& operator<<(std::ostream& out, const FamilyCase& c) { return out << c.name; }

// What a batch did: its result, its writes and the slot's simulated hardware.
struct Effect {
    int rc = 0;
    int writes = 0;
    std::string description;
    std::vector<std::string> banks;  // "name elements first-register bit-offset states"
};

// Both sides build their text here, one from the library's struct and one from the gRPC message,
// so equal banks compare as equal strings. A bank "switch" with 4 elements, first register 2, bit
// offset 0 and states 1010 gives "switch 4 2 0 1010".
std::string BankText(const std::string& name, int elements, int first, int offset, const std::string& states) {
    return name + " " + std::to_string(elements) + " " + std::to_string(first) + " " + std::to_string(offset) + " " +
           states;
}

// Slot 22 of the last case lies outside 1..21, so slot 1 is looked at for it. Both sides go
// through this function and therefore compare the same slot.
int ViewSlot(int slot) { return slot >= 1 && slot <= 21 ? slot : 1; }

// Uses EXPECT throughout, since GoogleTest's ASSERT macros work only in functions returning void.
// The result code of the batch is not judged here: the test compares it with the case.
Effect InProcess(const FamilyCase& c) {
    Effect effect;
    EXPECT_EQ(SLUSetBackend("sim"), SLU_OK);
    SLUUnit* unit = nullptr;
    int address = 0;
    EXPECT_EQ(InitSLU(&unit, 0, &address), SLU_OK);
    int bank = 0;
    // Without a bank name the lookup is skipped and index 0 is used, so that the refusal comes
    // from SetBankElements itself and not from the search for a bank.
    if (c.bank[0] != '\0') {
        EXPECT_EQ(FindSlotBank(unit, c.slot, c.bank, &bank), SLU_OK) << c.bank;
    }
    std::vector<SLUBankEntry> entries;
    for (int e : c.elements) entries.push_back({c.slot, bank, e, 1});
    effect.rc = SetBankElements(unit, entries.data(), static_cast<int>(entries.size()), &effect.writes);
    std::vector<char> text(65536);
    // The simulated hardware is read after a refused batch as well, and before the unit is closed.
    EXPECT_EQ(SLUSimDescribe(0, ViewSlot(c.slot), text.data(), static_cast<int>(text.size())), SLU_OK);
    effect.description = text.data();
    std::vector<SLUSimBank> banks(32);
    banks[0].size = sizeof(SLUSimBank);
    int count = 0;
    EXPECT_EQ(SLUSimGetBanks(0, ViewSlot(c.slot), banks.data(), 32, &count), SLU_OK);
    // The second bound keeps the loop inside the array should count exceed its 32 entries.
    for (int b = 0; b < count && b < 32; ++b) {
        std::string states;
        for (int e = 0; e < banks[b].elements; ++e) states += banks[b].state[e] ? '1' : '0';
        effect.banks.push_back(
            BankText(banks[b].name, banks[b].elements, banks[b].firstRegister, banks[b].bitOffset, states));
    }
    CloseSLU(unit);
    return effect;
}

class FamilyTest : public StationTest, public ::testing::WithParamInterface<FamilyCase> {};

TEST_P(FamilyTest, BatchThroughSludMatchesTheSameBatchInProcess) {
    const FamilyCase& c = GetParam();
    Effect local = InProcess(c);
    // Stops here if the library itself does not answer as the case says, so that later differences
    // can be put down to the way through slud.
    ASSERT_EQ(local.rc, c.expected) << "in process";

    Start();
    std::string session = Open(ROLE_CONTROLLER, "families");
    int bank = 0;
    if (c.bank[0] != '\0') {
        FindBankRequest find;
        find.set_session(session);
        find.set_slot(c.slot);
        find.set_name(c.bank);
        FindBankResponse found;
        ASSERT_EQ(Call(&slu::v1::Station::Stub::FindBank, find, &found).status, grpc::StatusCode::OK);
        bank = found.bank();
    }
    std::vector<BankEntry> entries;
    for (int e : c.elements) entries.push_back(Entry(c.slot, bank, e, true));
    Effect remote;
    Answer answer = Set(session, entries, &remote.writes);
    remote.rc = answer.code;
    // The library's name and text for the code must arrive unchanged. Of the detail it is only
    // required that there is one.
    if (c.expected != SLU_OK) {
        EXPECT_EQ(answer.reason, REASON_LIBRARY);
        EXPECT_EQ(answer.error.name(), SLUErrorName(c.expected));
        EXPECT_EQ(answer.error.text(), SLUErrorText(c.expected));
        EXPECT_FALSE(answer.error.detail().empty());
    }
    // The same view as InProcess takes, but asked for through the station and the session that
    // sent the batch.
    SimViewRequest view;
    view.set_session(session);
    view.set_describe_slot(ViewSlot(c.slot));
    view.add_bank_slots(ViewSlot(c.slot));
    SimViewResponse seen;
    ASSERT_EQ(Call(&slu::v1::Station::Stub::SimView, view, &seen).status, grpc::StatusCode::OK);
    remote.description = seen.description();
    for (const auto& b : seen.banks()) {
        std::string states;
        for (bool s : b.states()) states += s ? '1' : '0';
        remote.banks.push_back(BankText(b.name(), b.elements(), b.first_register(), b.bit_offset(), states));
    }

    EXPECT_EQ(remote.rc, local.rc);
    EXPECT_EQ(remote.writes, local.writes);
    EXPECT_EQ(remote.description, local.description);
    EXPECT_EQ(remote.banks, local.banks);
    // Two batches that both did nothing would also compare as equal, so a successful case must
    // have written something.
    if (c.expected == SLU_OK) {
        EXPECT_GT(local.writes, 0) << "the batch changed nothing";
    }
}

// Elements count from 1: in slot 1 the bank "switch" takes element 8 in the first case, while 9 is
// out of range. The function at the end makes the case name part of the test name, so it may hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cards, FamilyTest,
    ::testing::Values(FamilyCase{"SingleLoadR2401A", 1, "switch", {1, 3, 8}, SLU_OK},
                      FamilyCase{"SingleLoadW3302SettlesBeforeWrite", 11, "switch", {2, 7}, SLU_OK},
                      FamilyCase{"DualLoadM5522APower", 5, "power", {1, 24}, SLU_OK},
                      FamilyCase{"DualLoadM5521ASwitch", 7, "switch", {1, 16}, SLU_OK},
                      FamilyCase{"PinMatrixR4621AAbus2Row", 9, "abus2-row", {1, 17, 32}, SLU_OK},
                      FamilyCase{"PinMatrixR4610AUutInstBus", 13, "uut-instbus", {24}, SLU_OK},
                      FamilyCase{"ElementOutsideTheBank", 1, "switch", {9}, SLU_ERR_RANGE},
                      FamilyCase{"EmptySlot", 15, "", {1}, SLU_ERR_NOT_SUPPORTED},
                      FamilyCase{"SlotOutside1To21", 22, "", {1}, SLU_ERR_SLOT}),
    [](const ::testing::TestParamInfo<FamilyCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace slud::test
