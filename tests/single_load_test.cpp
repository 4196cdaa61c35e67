// The seven single-load load cards, as the slot scan creates them and the
// load-card functions drive them. One table states each model's hardware
// facts; the same checks run over every row, so a wrong register, value or
// wait in any one model shows.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <typeinfo>
#include <vector>

#include "cards/single_load_cards.h"
#include "fakes/scripted_unit.h"

namespace slu::test {
namespace {

constexpr int kSlot = 5;
constexpr long long kSenseWait = 10000;
constexpr long long kNoWait = -1;

enum class SenseRule { kNone, kChannel, kPairCode };

struct InitStep {
    int reg;
    long long wait;  // ticks, or kNoWait
};

struct LoadCase {
    const char* name;
    const std::type_info& type;
    int cardId;
    const char* text;
    int channels;
    long long settle;
    int switchBank;
    int powerBank;  // 0: no power switches
    SenseRule sense;
    bool waitsBeforeWrite;  // SetSwitch and SetCurrentSense
    std::vector<InitStep> init;
};

// clang-format off
const LoadCase kCases[] = {
//   name      class                      ID  text                                                  ch  settle  sw pwr  register 3             before  Initialize: register, wait
    {"R2401A", typeid(CLoadCard2401),    1, "Quorvex R2401A 8-Channel High-Current Load Card",      8, 170000, 4, 5, SenseRule::kPairCode, false, {{4, 170000}, {5, 170000}, {3, kSenseWait}}},
    {"R2402A", typeid(CLoadCard2402),    2, "Quorvex R2402A 16-Channel High-Current Load Card",    16, 170000, 4, 6, SenseRule::kChannel,  false, {{4, 170000}, {6, 170000}, {5, 170000}, {7, 170000}}},
    {"R2403A", typeid(CLoadCard2403),    3, "Quorvex R2403A 24-Channel Medium-Current Load Card",  24,  80000, 3, 6, SenseRule::kNone,     false, {{3, 80000}, {6, 80000}, {4, 80000}, {7, 80000}, {5, 80000}, {8, 80000}}},
    {"R2404B", typeid(CLoadCard2404),    4, "Quorvex R2404B 8-Channel 30A Load Card",               8, 150000, 4, 0, SenseRule::kChannel,  false, {{4, 150000}, {3, kSenseWait}}},
    {"W3301A", typeid(CLoadCardW3301),  24, "Quorvex W3301A 24-Channel Medium-Current Load Card",  24,  80000, 4, 7, SenseRule::kChannel,  false, {{4, 80000}, {7, 80000}, {5, 80000}, {8, 80000}, {6, 80000}, {9, 80000}}},
    {"W3302",  typeid(CLoadCardW3302A), 25, "Quorvex W3302 8-Channel 40A Load Card",                8, 200000, 4, 0, SenseRule::kChannel,  true,  {{4, 200000}, {3, kNoWait}}},
    {"W3303",  typeid(CLoadCardW3303A), 32, "Quorvex W3303 16-Channel 15A Load Card",              16, 200000, 4, 6, SenseRule::kChannel,  false, {{4, 200000}, {6, kNoWait}, {5, 200000}, {7, kNoWait}}},
};
// clang-format on

// Test names and failure messages show the model, not the bytes of the row.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

bool HasSense(const LoadCase& c) { return c.sense != SenseRule::kNone; }

int SenseCode(const LoadCase& c, int channel) { return c.sense == SenseRule::kPairCode ? (channel + 1) / 2 : channel; }

// One card of a model in slot 5 of a scripted unit.
class LoadCardTest : public ::testing::Test {
protected:
    void Open(const LoadCase& model) {
        c = &model;
        u.Card(kSlot, model.cardId);
        ASSERT_EQ(u.Open(), 0) << Dump(u.bringUp);
    }

    // The frames and waits of one call.
    Events Run(const std::function<void()>& call) {
        u.usb.log.clear();
        call();
        return u.Traffic();
    }

    // A write followed by its wait, or the wait first where the model waits
    // before it writes.
    Events WriteAndWait(int reg, int value, long long wait, bool before) const {
        if (before) return {WaitEvent(wait), u.W(kSlot, reg, value)};
        return {u.W(kSlot, reg, value), WaitEvent(wait)};
    }

    CSLUSlotInterface& Card() const { return *u.Device().Card(kSlot); }

    ScriptedUnit u;
    const LoadCase* c = nullptr;
};

// ---- Construction, Initialize and the operations a model lacks -------------

class SingleLoadCard : public LoadCardTest, public ::testing::WithParamInterface<LoadCase> {
protected:
    void SetUp() override { Open(GetParam()); }
};

TEST_P(SingleLoadCard, ScanCreatesTheModelsClassWithItsConstants) {
    CSLUSlotInterface* card = u.Device().Card(kSlot);
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(typeid(*card) == c->type) << typeid(*card).name();
    EXPECT_EQ(u.Device().Kind(kSlot), 1);
    EXPECT_EQ(card->m_cardId, c->cardId);
    EXPECT_EQ(card->m_description, c->text);
    EXPECT_EQ(card->GetChannelCount(), c->channels);
    EXPECT_EQ(card->m_settleTicks, c->settle);
    EXPECT_EQ(card->m_senseSettleTicks, kSenseWait);
    EXPECT_EQ(card->m_slot, kSlot);

    int id = -1;
    char text[64] = {};
    EXPECT_EQ(GetSlotCardInfo(u.unit, kSlot, &id, text), 1);
    EXPECT_EQ(id, c->cardId);
    EXPECT_STREQ(text, c->text);
}

TEST_P(SingleLoadCard, InitializeWritesZeroToItsRegistersInOrderWithItsWaits) {
    Events want;
    for (const InitStep& step : c->init) {
        want.push_back(u.W(kSlot, step.reg, 0));
        if (step.wait != kNoWait) want.push_back(WaitEvent(step.wait));
    }
    // The bring-up's traffic between this slot's card-ID read and the next.
    Events scan = Only(u.bringUp, {"write", "read", "wait"});
    Events got;
    bool inSlot = false;
    for (size_t i = 0; i < scan.size(); ++i) {
        if (scan[i] == u.R(kSlot + 1, 0)) break;
        if (inSlot) got.push_back(scan[i]);
        if (scan[i] == u.R(kSlot, 0)) {
            inSlot = true;
            ++i;  // its reply
        }
    }
    EXPECT_EQ(got, want) << Dump(u.bringUp);

    // Run again on a card with a switch on: Initialize clears every shadow
    // it writes.
    int state = -1;
    ASSERT_EQ(SetLoadCardSwitch(u.unit, kSlot, 1, 1), 0);
    got = Run([&] { EXPECT_EQ(Card().Initialize(), 0); });
    EXPECT_EQ(got, want) << Dump(got);
    EXPECT_EQ(GetLoadCardSwitch(u.unit, kSlot, 1, &state), 0);
    EXPECT_EQ(state, 0);
}

TEST_P(SingleLoadCard, InitializeStopsAtTheFirstFailedWrite) {
    u.usb.Fail("write", 9, /*skip=*/1);
    Events want = {u.W(kSlot, c->init[0].reg, 0)};
    if (c->init[0].wait != kNoWait) want.push_back(WaitEvent(c->init[0].wait));
    want.push_back(u.W(kSlot, c->init[1].reg, 0) + " FAIL");
    Events got = Run([&] { EXPECT_EQ(Card().Initialize(), 9); });
    EXPECT_EQ(got, want) << Dump(got);
}

TEST_P(SingleLoadCard, PowerAndSenseAnswerMinus2WhereTheModelLacksThem) {
    int want = c->powerBank != 0 ? 0 : SLU_ERR_NOT_SUPPORTED;
    int state = -7;
    Events got = Run([&] {
        EXPECT_EQ(SetLoadCardPowerSwitch(u.unit, kSlot, 1, 0), want);
        EXPECT_EQ(GetLoadCardPowerSwitch(u.unit, kSlot, 1, &state), want);
    });
    if (want != 0) {
        EXPECT_TRUE(got.empty()) << Dump(got);
        EXPECT_EQ(state, -7);
    }

    want = HasSense(*c) ? 0 : SLU_ERR_NOT_SUPPORTED;
    state = -7;
    got = Run([&] {
        EXPECT_EQ(SetLoadCardCurrentSense(u.unit, kSlot, 0), want);
        EXPECT_EQ(GetLoadCardCurrentSense(u.unit, kSlot, &state), want);
    });
    if (want != 0) {
        EXPECT_TRUE(got.empty()) << Dump(got);
        EXPECT_EQ(state, -7);
    }
}

std::string ModelName(const ::testing::TestParamInfo<LoadCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(AllModels, SingleLoadCard, ::testing::ValuesIn(kCases), ModelName);

// ---- Switch and power banks --------------------------------------------------

using SetFn = int (*)(SLUUnit*, int, int, int);
using GetFn = int (*)(SLUUnit*, int, int, int*);

// One bank of one model: every model's switch bank, and the power bank of
// those that have one.
struct BankCase {
    const LoadCase* model;
    bool power;
};

void PrintTo(const BankCase& b, std::ostream* os) { *os << b.model->name << (b.power ? " power" : " switch"); }

std::vector<BankCase> Banks() {
    std::vector<BankCase> banks;
    for (const LoadCase& model : kCases) {
        banks.push_back({&model, false});
        if (model.powerBank != 0) banks.push_back({&model, true});
    }
    return banks;
}

class SingleLoadBank : public LoadCardTest, public ::testing::WithParamInterface<BankCase> {
protected:
    void SetUp() override {
        Open(*GetParam().model);
        bool power = GetParam().power;
        set = power ? SetLoadCardPowerSwitch : SetLoadCardSwitch;
        get = power ? GetLoadCardPowerSwitch : GetLoadCardSwitch;
        bank = power ? c->powerBank : c->switchBank;
        // Only the switch bank of a model that waits first does so.
        before = !power && c->waitsBeforeWrite;
    }

    SetFn set = nullptr;
    GetFn get = nullptr;
    int bank = 0;
    bool before = false;
};

// Every channel switched on in turn, then channel 1 off: each write carries
// the whole register byte, and the read-back costs nothing.
TEST_P(SingleLoadBank, SetWritesTheChannelsRegisterByteAndSettles) {
    for (int ch = 1; ch <= c->channels; ++ch) {
        SCOPED_TRACE("channel " + std::to_string(ch));
        int bit = (ch - 1) % 8;
        int value = (1 << (bit + 1)) - 1;
        Events got = Run([&] { EXPECT_EQ(set(u.unit, kSlot, ch, 1), 0); });
        EXPECT_EQ(got, WriteAndWait(bank + (ch - 1) / 8, value, c->settle, before)) << Dump(got);
        int state = -1;
        got = Run([&] { EXPECT_EQ(get(u.unit, kSlot, ch, &state), 0); });
        EXPECT_EQ(state, 1);
        EXPECT_TRUE(got.empty()) << Dump(got);
    }
    Events got = Run([&] { EXPECT_EQ(set(u.unit, kSlot, 1, 0), 0); });
    EXPECT_EQ(got, WriteAndWait(bank, 0xFE, c->settle, before)) << Dump(got);
    int state = -1;
    EXPECT_EQ(get(u.unit, kSlot, 1, &state), 0);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(get(u.unit, kSlot, 2, &state), 0);
    EXPECT_EQ(state, 1);
}

// Channels outside 1..count write nothing and leave the shadows alone, but
// the set still takes its settle wait.
TEST_P(SingleLoadBank, ChannelOutOfRangeWritesNothingButSettles) {
    for (int ch : {0, c->channels + 1, -1}) {
        SCOPED_TRACE("channel " + std::to_string(ch));
        Events got = Run([&] { EXPECT_EQ(set(u.unit, kSlot, ch, 1), SLU_ERR_RANGE); });
        EXPECT_EQ(got, Events{WaitEvent(c->settle)}) << Dump(got);
        int state = -7;
        got = Run([&] { EXPECT_EQ(get(u.unit, kSlot, ch, &state), SLU_ERR_RANGE); });
        EXPECT_EQ(state, -7);
        EXPECT_TRUE(got.empty()) << Dump(got);
    }
    int state = -1;
    for (int ch = 1; ch <= c->channels; ++ch) {
        ASSERT_EQ(get(u.unit, kSlot, ch, &state), 0);
        EXPECT_EQ(state, 0) << "channel " << ch;
    }
}

// A failed write still changes the shadow: the read-back reports the
// requested state, and the wait is taken all the same.
TEST_P(SingleLoadBank, FailedWriteKeepsTheRequestedState) {
    u.usb.Fail("write", 5);
    Events got = Run([&] { EXPECT_EQ(set(u.unit, kSlot, c->channels, 1), 5); });
    Events want = WriteAndWait(bank + (c->channels - 1) / 8, 0x80, c->settle, before);
    want[before ? 1 : 0] += " FAIL";
    EXPECT_EQ(got, want) << Dump(got);
    int state = -1;
    EXPECT_EQ(get(u.unit, kSlot, c->channels, &state), 0);
    EXPECT_EQ(state, 1);
}

INSTANTIATE_TEST_SUITE_P(AllModels, SingleLoadBank, ::testing::ValuesIn(Banks()),
                         [](const ::testing::TestParamInfo<BankCase>& info) {
                             return std::string(info.param.model->name) + (info.param.power ? "Power" : "Switch");
                         });

// ---- Current sense -------------------------------------------------------------

std::vector<LoadCase> ModelsWithSense() {
    std::vector<LoadCase> models;
    for (const LoadCase& model : kCases) {
        if (HasSense(model)) models.push_back(model);
    }
    return models;
}

class SingleLoadSense : public LoadCardTest, public ::testing::WithParamInterface<LoadCase> {
protected:
    void SetUp() override { Open(GetParam()); }
};

TEST_P(SingleLoadSense, SetWritesRegister3AndGetReportsTheChannel) {
    int channel = -7;
    // Nothing selected after the scan, whether Initialize wrote register 3 or not.
    EXPECT_EQ(GetLoadCardCurrentSense(u.unit, kSlot, &channel), 0);
    EXPECT_EQ(channel, 0);
    for (int ch = c->channels; ch >= 0; --ch) {
        SCOPED_TRACE("channel " + std::to_string(ch));
        Events got = Run([&] { EXPECT_EQ(SetLoadCardCurrentSense(u.unit, kSlot, ch), 0); });
        EXPECT_EQ(got, WriteAndWait(3, SenseCode(*c, ch), kSenseWait, c->waitsBeforeWrite)) << Dump(got);
        got = Run([&] { EXPECT_EQ(GetLoadCardCurrentSense(u.unit, kSlot, &channel), 0); });
        EXPECT_EQ(channel, ch);
        EXPECT_TRUE(got.empty()) << Dump(got);
    }
}

TEST_P(SingleLoadSense, ChannelOutOfRangeChangesNothing) {
    ASSERT_EQ(SetLoadCardCurrentSense(u.unit, kSlot, 2), 0);
    for (int ch : {-1, c->channels + 1}) {
        Events got = Run([&] { EXPECT_EQ(SetLoadCardCurrentSense(u.unit, kSlot, ch), SLU_ERR_RANGE); });
        EXPECT_TRUE(got.empty()) << "channel " << ch << Dump(got);
    }
    int channel = -7;
    EXPECT_EQ(GetLoadCardCurrentSense(u.unit, kSlot, &channel), 0);
    EXPECT_EQ(channel, 2);
}

TEST_P(SingleLoadSense, FailedWriteReturnsItsCodeAndKeepsTheChannel) {
    u.usb.Fail("write", 6);
    Events got = Run([&] { EXPECT_EQ(SetLoadCardCurrentSense(u.unit, kSlot, 3), 6); });
    // The wait after the write is skipped when it fails; a wait before it
    // has been taken already.
    Events want;
    if (c->waitsBeforeWrite) want.push_back(WaitEvent(kSenseWait));
    want.push_back(u.W(kSlot, 3, SenseCode(*c, 3)) + " FAIL");
    EXPECT_EQ(got, want) << Dump(got);
    int channel = -1;
    EXPECT_EQ(GetLoadCardCurrentSense(u.unit, kSlot, &channel), 0);
    EXPECT_EQ(channel, 3);
}

INSTANTIATE_TEST_SUITE_P(ModelsWithSense, SingleLoadSense, ::testing::ValuesIn(ModelsWithSense()), ModelName);

// ---- The dispatch rule of the load-card functions ---------------------------

// Each of the six functions, called with a slot and channel 1.
struct LoadFunction {
    const char* name;
    std::function<int(SLUUnit*, int, int*)> call;
};

const std::vector<LoadFunction>& LoadFunctions() {
    static const std::vector<LoadFunction> functions = {
        {"SetLoadCardSwitch", [](SLUUnit* u, int s, int*) { return SetLoadCardSwitch(u, s, 1, 1); }},
        {"GetLoadCardSwitch", [](SLUUnit* u, int s, int* out) { return GetLoadCardSwitch(u, s, 1, out); }},
        {"SetLoadCardPowerSwitch", [](SLUUnit* u, int s, int*) { return SetLoadCardPowerSwitch(u, s, 1, 1); }},
        {"GetLoadCardPowerSwitch", [](SLUUnit* u, int s, int* out) { return GetLoadCardPowerSwitch(u, s, 1, out); }},
        {"SetLoadCardCurrentSense", [](SLUUnit* u, int s, int*) { return SetLoadCardCurrentSense(u, s, 1); }},
        {"GetLoadCardCurrentSense", [](SLUUnit* u, int s, int* out) { return GetLoadCardCurrentSense(u, s, out); }},
    };
    return functions;
}

class LoadDispatch : public ::testing::Test {
protected:
    // Slot 2: a pin matrix card; slot 4: card ID 36, a placeholder recorded
    // as a load card; slot 9: a load card whose ID cannot be read at the
    // rescan; every other slot is empty.
    void SetUp() override {
        u.Card(1, 1).Card(2, 10).Card(4, 36).Card(9, 2);
        ASSERT_EQ(u.Open(), 0) << Dump(u.bringUp);
        u.usb.FailRead(0, 9, 0, 5);
        ResetSLU(u.unit);
        ASSERT_EQ(u.Device().Kind(9), 1);
        ASSERT_EQ(u.Device().Card(9), nullptr);
        u.usb.log.clear();
    }

    // Runs every function on a slot: results in order, nothing sent, and the
    // out-argument untouched.
    void Expect(int slot, const std::vector<int>& results) {
        for (size_t i = 0; i < LoadFunctions().size(); ++i) {
            SCOPED_TRACE(LoadFunctions()[i].name);
            int out = -7;
            EXPECT_EQ(LoadFunctions()[i].call(u.unit, slot, &out), results[i]);
            EXPECT_EQ(out, -7);
        }
        EXPECT_TRUE(u.Traffic().empty()) << Dump(u.usb.log);
    }

    ScriptedUnit u;
};

TEST_F(LoadDispatch, SlotOutside1To21GivesMinus13) {
    for (int slot : {0, 22, -1}) {
        SCOPED_TRACE("slot " + std::to_string(slot));
        Expect(slot, std::vector<int>(6, SLU_ERR_SLOT));
    }
}

TEST_F(LoadDispatch, SlotWithAPinCardOrNoCardGivesMinus2) {
    Expect(2, std::vector<int>(6, SLU_ERR_NOT_SUPPORTED));
    Expect(3, std::vector<int>(6, SLU_ERR_NOT_SUPPORTED));
}

TEST_F(LoadDispatch, PlaceholderRecordedAsALoadCardAnswersItsOwnOperations) {
    Expect(4, {SLU_ERR_PLACEHOLDER, SLU_ERR_PLACEHOLDER, SLU_ERR_NOT_SUPPORTED, SLU_ERR_NOT_SUPPORTED,
               SLU_ERR_NOT_SUPPORTED, SLU_ERR_NOT_SUPPORTED});
}

TEST_F(LoadDispatch, LoadSlotWithoutACardObjectIsUnusable) { Expect(9, std::vector<int>(6, SLU_ERR_SLOT_UNUSABLE)); }

TEST_F(LoadDispatch, NullHandleOrOutputPointerIsRefused) {
    for (const LoadFunction& f : LoadFunctions()) {
        int out = -7;
        EXPECT_EQ(f.call(nullptr, 1, &out), SLU_ERR_INVALID_ARGUMENT) << f.name;
        EXPECT_EQ(out, -7);
    }
    EXPECT_EQ(GetLoadCardSwitch(u.unit, 1, 1, nullptr), SLU_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(GetLoadCardPowerSwitch(u.unit, 1, 1, nullptr), SLU_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(GetLoadCardCurrentSense(u.unit, 1, nullptr), SLU_ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(u.Traffic().empty()) << Dump(u.usb.log);
}

TEST_F(LoadDispatch, FunctionReachesTheCardInItsSlot) {
    // The overview's example: channel 5 of the R2401A in slot 1.
    EXPECT_EQ(SetLoadCardSwitch(u.unit, 1, 5, 1), 0);
    EXPECT_EQ(u.Traffic(), (Events{"write 0A 01 04 10 FF FF FF FF", WaitEvent(170000)})) << Dump(u.usb.log);
}

}  // namespace
}  // namespace slu::test
