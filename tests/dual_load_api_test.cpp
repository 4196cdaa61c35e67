// The exported load-card functions on the dual-load cards: the channel code
// passes through the dispatch unchanged.
#include <gtest/gtest.h>

#include "fakes/scripted_unit.h"

namespace slu::test {
namespace {

// Drives three cards of one scripted unit through the exported functions and checks return codes,
// register traffic and read-back. A code is the channel times ten plus a load digit, so 244 is
// channel 24, load 4. Code 481 reads 0 after 482 was switched on because the two loads have
// separate bits, and a load digit the card lacks, as in 10 or 13, gives the channel code error.
TEST(DualLoadThroughTheApi, ChannelCodesSwitchLoadsAndReadBack) {
    ScriptedUnit rig;
    rig.Card(2, 7).Card(3, 5).Card(4, 6);
    ASSERT_EQ(rig.Open(), 0);
    int state = -1;
    EXPECT_EQ(SetLoadCardSwitch(rig.unit, 2, 30, 1), 0);   // M5521A channel 3's switch
    EXPECT_EQ(SetLoadCardSwitch(rig.unit, 3, 244, 1), 0);  // M5522A channel 24, load 4
    EXPECT_EQ(SetLoadCardSwitch(rig.unit, 4, 482, 1), 0);  // M5523A channel 48, load 2
    EXPECT_EQ(rig.Traffic(), (Events{rig.W(2, 4, 0x04), WaitEvent(100000), rig.W(3, 17, 0x80), WaitEvent(40000),
                                     rig.W(4, 17, 0x80), WaitEvent(40000)}))
        << Dump(rig.usb.log);
    EXPECT_EQ(GetLoadCardSwitch(rig.unit, 2, 30, &state), 0);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(GetLoadCardSwitch(rig.unit, 3, 244, &state), 0);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(GetLoadCardSwitch(rig.unit, 4, 481, &state), 0);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(SetLoadCardSwitch(rig.unit, 3, 10, 1), SLU_ERR_CHANNEL_CODE);
    EXPECT_EQ(GetLoadCardSwitch(rig.unit, 4, 13, &state), SLU_ERR_CHANNEL_CODE);
}

TEST(DualLoadThroughTheApi, PowerAndCurrentSenseReachTheCardOrAnswerNotSupported) {
    ScriptedUnit rig;
    rig.Card(2, 7).Card(3, 5).Card(4, 6);
    ASSERT_EQ(rig.Open(), 0);
    int value = -1;
    EXPECT_EQ(SetLoadCardPowerSwitch(rig.unit, 4, 3, 1), 0);
    // Channel 4 was not set itself: on this card channels 3 and 4 share one power switch.
    EXPECT_EQ(GetLoadCardPowerSwitch(rig.unit, 4, 4, &value), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(SetLoadCardCurrentSense(rig.unit, 2, 144), 0);
    EXPECT_EQ(GetLoadCardCurrentSense(rig.unit, 2, &value), 0);
    EXPECT_EQ(value, 144);
    EXPECT_EQ(SetLoadCardCurrentSense(rig.unit, 3, 1), SLU_ERR_NOT_SUPPORTED);
    EXPECT_EQ(GetLoadCardCurrentSense(rig.unit, 4, &value), SLU_ERR_NOT_SUPPORTED);
    // Still the M5521A's answer, since the refused read leaves the output variable alone.
    EXPECT_EQ(value, 144);
}

}  // namespace
}  // namespace slu::test
