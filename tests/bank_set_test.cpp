// SetBankElements across cards, through the recording fakes: the cards are
// written in slot order, each changed register byte once, and they settle
// side by side, with one wait for the longest settle time among them.
#include <gtest/gtest.h>

#include "fakes/scripted_unit.h"

namespace slu::test {
namespace {

// R2401A (170000 ticks), M5522A (40000), R4620A (10000), W3302 (200000, its
// wait before each write), M5521A (100000, its wait after success only).
class BankSet : public ::testing::Test {
protected:
    void SetUp() override {
        rig.Card(1, 1).Card(2, 5).Card(3, 10).Card(4, 25).Card(5, 7);
        ASSERT_EQ(rig.Open(), SLU_OK) << Dump(rig.bringUp);
    }
    int Set(std::initializer_list<SLUBankEntry> entries, int* writes) {
        return SetBankElements(rig.unit, entries.begin(), static_cast<int>(entries.size()), writes);
    }
    ScriptedUnit rig;
};

TEST_F(BankSet, ThreeCardsAreWrittenInSlotOrderAndWaitOnceForTheLongest) {
    int writes = -1;
    // The pin card's aux relay 9, the M5522A's channel 1 load 2, the
    // R2401A's switches 1 and 2 (one register), given out of order.
    EXPECT_EQ(Set({{3, 0, 9, 1}, {2, 0, 2, 1}, {1, 0, 1, 1}, {1, 0, 2, 1}}, &writes), SLU_OK);
    EXPECT_EQ(writes, 3);
    EXPECT_EQ(rig.Traffic(), (Events{rig.W(1, 4, 0x03), rig.W(2, 6, 0x02), rig.W(3, 7, 0x01), WaitEvent(170000)}))
        << Dump(rig.Traffic());
}

TEST_F(BankSet, ACardWhoseWaitComesFirstKeepsItThere) {
    int writes = -1;
    EXPECT_EQ(Set({{4, 0, 8, 1}, {3, 0, 1, 1}}, &writes), SLU_OK);
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(rig.Traffic(), (Events{rig.W(3, 6, 0x01), WaitEvent(200000), rig.W(4, 4, 0x80), WaitEvent(10000)}))
        << Dump(rig.Traffic());
}

TEST_F(BankSet, NothingChangedSendsNothingAndWaitsNot) {
    int writes = -1;
    EXPECT_EQ(Set({{1, 0, 1, 0}, {3, 2, 4, 0}}, &writes), SLU_OK);
    EXPECT_EQ(writes, 0);
    EXPECT_TRUE(rig.Traffic().empty()) << Dump(rig.Traffic());
}

// The first failed write ends the writes; the cards written so far still
// settle, and so does the failed one unless its wait follows success only.
TEST_F(BankSet, AFailedWriteEndsTheWritesAndTheirWaitIsStillTaken) {
    int writes = -1;
    rig.usb.Fail("write", 9, /*skip=*/1);
    EXPECT_EQ(Set({{1, 0, 3, 1}, {2, 0, 1, 1}, {3, 0, 1, 1}}, &writes), 9);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(rig.Traffic(), (Events{rig.W(1, 4, 0x04), rig.W(2, 6, 0x01) + " FAIL", WaitEvent(170000)}))
        << Dump(rig.Traffic());

    rig.usb.log.clear();
    rig.usb.Fail("write", 9);
    EXPECT_EQ(Set({{5, 0, 1, 1}}, &writes), 9) << "the M5521A's channel switch";
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(rig.Traffic(), (Events{rig.W(5, 4, 0x01) + " FAIL"})) << "no wait after its failed write";
}

}  // namespace
}  // namespace slu::test
