// GetSlotCardCapabilities on every card model of the simulated chassis: what
// it reports matches the hardware documentation's tables, and every count it
// gives is the range the card functions accept, so a caller that trusts it
// never meets a range error and never misses a relay.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "e2e/sim_chassis.h"

namespace slu::e2e {
namespace {

// Puts each card model in slot 4 in turn, compares the reported structure with a table row, then
// probes the card functions at the first, last and one-past-last numbers that the structure
// implies. Fresh supplies a structure full of a marker byte, so a field left unwritten cannot pass
// for 0. The other tests cover slots without a driven card, slots a mini unit lacks, refused
// arguments, a longer caller structure and a failed scan. A refused argument must leave the
// structure alone, whereas an unusable slot is refused yet still reports its kind.
struct Expected {
    const char* model;
    int kind, family, cardId, channels, loads, rule, power, sense;
    int aux, uut, row, inst, bypass, dac, settle;
};

constexpr int L = SLU_CARD_KIND_LOAD;
constexpr int P = SLU_CARD_KIND_PIN;
constexpr int kSingle = SLU_FAMILY_SINGLE_LOAD;
constexpr int kDual = SLU_FAMILY_DUAL_LOAD;
constexpr int kPin = SLU_FAMILY_PIN_MATRIX;
constexpr int kPlain = SLU_CHANNEL_CODE_PLAIN;
constexpr int kLoadCode = SLU_CHANNEL_CODE_LOAD;
constexpr int kSelector = SLU_CHANNEL_CODE_SELECTOR;

// clang-format off
const Expected kModels[] = {
//   model     kind fam      ID  ch  lds rule       pwr sense aux uut row inst byp dac settle
    {"R2401A", L, kSingle,   1,  8, 1, kPlain,      8, 1,    0,  0,  0,  0,  0,  0, 170000},
    {"R2402A", L, kSingle,   2, 16, 1, kPlain,     16, 1,    0,  0,  0,  0,  0,  0, 170000},
    {"R2403A", L, kSingle,   3, 24, 1, kPlain,     24, 0,    0,  0,  0,  0,  0,  0,  80000},
    {"R2404B", L, kSingle,   4,  8, 1, kPlain,      0, 1,    0,  0,  0,  0,  0,  0, 150000},
    {"W3301A", L, kSingle,  24, 24, 1, kPlain,     24, 1,    0,  0,  0,  0,  0,  0,  80000},
    {"W3302",  L, kSingle,  25,  8, 1, kPlain,      0, 1,    0,  0,  0,  0,  0,  0, 200000},
    {"W3303",  L, kSingle,  32, 16, 1, kPlain,     16, 1,    0,  0,  0,  0,  0,  0, 200000},
    {"M5521A", L, kDual,     7, 16, 2, kSelector,  16, 1,    0,  0,  0,  0,  0,  0, 100000},
    {"M5522A", L, kDual,     5, 24, 4, kLoadCode,  24, 0,    0,  0,  0,  0,  0,  0,  40000},
    {"M5523A", L, kDual,     6, 48, 2, kLoadCode,  48, 0,    0,  0,  0,  0,  0,  0,  40000},
    {"R4610A", P, kPin,     67,  0, 0, kPlain,      0, 0,   40, 24, 40, 24,  4,  1,  10000},
    {"R4611A", P, kPin,     71,  0, 0, kPlain,      0, 0,   64,  0, 64,  0,  4,  0,  10000},
    {"R4620A", P, kPin,     10,  0, 0, kPlain,      0, 0,   32, 16, 32, 16,  4,  1,  10000},
    {"R4621A", P, kPin,     11,  0, 0, kPlain,      0, 0,   32,  0, 32,  0,  4,  0,  10000},
};
// clang-format on

SLUCardCapabilities Fresh() {
    SLUCardCapabilities caps;
    // Makes an unwritten int field read 0x5A5A5A5A, which the tests can tell from a reported 0.
    std::memset(&caps, 0x5A, sizeof caps);
    // Has to follow the memset, which would otherwise overwrite the size the call checks.
    caps.size = sizeof caps;
    return caps;
}

// Names the fields in a failure message in the same order as the got and want arrays, leaving out
// the size. Field 8 there is the ninth name here, aux.
std::string Show(const SLUCardCapabilities& c) {
    return "kind " + std::to_string(c.kind) + " family " + std::to_string(c.family) + " id " +
           std::to_string(c.cardId) + " channels " + std::to_string(c.channels) + " loads " +
           std::to_string(c.loadsPerChannel) + " rule " + std::to_string(c.channelCodeRule) + " power " +
           std::to_string(c.powerSwitches) + " sense " + std::to_string(c.currentSense) + " aux " +
           std::to_string(c.auxRelays) + " uut " + std::to_string(c.uutToInstBusRelays) + " row " +
           std::to_string(c.aBusToRowRelays) + " inst " + std::to_string(c.aBusToInstBusRelays) + " bypass " +
           std::to_string(c.protectionBypassRelays) + " dac " + std::to_string(c.dac1Dac2Gnd) + " settle " +
           std::to_string(c.settleTicks);
}

// Every field 0 but the size and the slot's kind.
void ExpectOnlyKind(const SLUCardCapabilities& c, int kind) {
    SLUCardCapabilities zeros{};
    zeros.size = sizeof zeros;
    zeros.kind = kind;
    // Comparing bytes also covers fields this file does not name, and a marker byte left over from
    // Fresh fails it.
    EXPECT_EQ(std::memcmp(&c, &zeros, sizeof c), 0) << Show(c);
}

// Numbers 1..count answer 0 and count + 1 answers -14; a count of 0 means
// the card has no such group and 1 answers unsupportedCode.
void ExpectRange(const std::string& what, int count, const std::function<int(int)>& get,
                 int unsupportedCode = SLU_ERR_NOT_SUPPORTED) {
    SCOPED_TRACE(what + " count " + std::to_string(count));
    if (count == 0) {
        EXPECT_EQ(get(1), unsupportedCode);
        return;
    }
    // For a count of 8 the numbers tried are 1, 8 and 9.
    EXPECT_EQ(get(1), SLU_OK);
    EXPECT_EQ(get(count), SLU_OK);
    EXPECT_EQ(get(count + 1), SLU_ERR_RANGE);
}

// A slot and the kind it must report when no usable card is behind it and the other fields are 0.
struct SlotKind {
    int slot;
    int kind;
};

// Adds nothing to the fixture; it only gives these tests a suite name of their own.
class Capabilities : public SimUnitTest {};

TEST_F(Capabilities, EveryModelReportsItsTableRowAndTheRangesItsFunctionsAccept) {
    for (const Expected& e : kModels) {
        SCOPED_TRACE(e.model);
        ASSERT_EQ(Open(SimChassis().Unit().Card(4, e.model)), SLU_OK);
        SLUCardCapabilities c = Fresh();
        ASSERT_EQ(GetSlotCardCapabilities(unit, 4, &c), SLU_OK);
        // got and want are compared by index, so a field added to one must go in the same place in
        // the other.
        const int got[] = {c.kind, c.family, c.cardId, c.channels, c.loadsPerChannel, c.channelCodeRule,
                           c.powerSwitches, c.currentSense, c.auxRelays, c.uutToInstBusRelays, c.aBusToRowRelays,
                           c.aBusToInstBusRelays, c.protectionBypassRelays, c.dac1Dac2Gnd, c.settleTicks};
        const int want[] = {e.kind, e.family, e.cardId, e.channels, e.loads, e.rule, e.power, e.sense,
                            e.aux,  e.uut,    e.row,    e.inst,     e.bypass, e.dac, e.settle};
        for (size_t i = 0; i < std::size(got); ++i) EXPECT_EQ(got[i], want[i]) << "field " << i << ": " << Show(c);
        EXPECT_EQ(c.size, static_cast<int>(sizeof c));

        int cardId = -1;
        char text[64] = {};
        // This call answers true on success, not a status code where 0 means success, hence
        // ASSERT_TRUE.
        ASSERT_TRUE(GetSlotCardInfo(unit, 4, &cardId, text));
        EXPECT_EQ(c.cardId, cardId);

        int state = 0;
        const unsigned slot = 4;
        if (c.kind == SLU_CARD_KIND_LOAD) {
            // The highest channel code and the one past it, by the rule.
            int first = c.channelCodeRule == kPlain ? 1 : 10 + (c.channelCodeRule == kLoadCode ? 1 : 0);
            // A plain R2401A takes 1..8. The M5521A runs from 10, whose load digit 0 is the
            // channel switch, to 162; the M5522A runs from 11 to 244.
            int last = c.channelCodeRule == kPlain ? c.channels : c.channels * 10 + c.loadsPerChannel;
            EXPECT_EQ(GetLoadCardSwitch(unit, 4, first, &state), SLU_OK);
            EXPECT_EQ(GetLoadCardSwitch(unit, 4, last, &state), SLU_OK);
            // On coded cards this keeps the last channel and oversteps its load digit: 163 on the
            // M5521A, 245 on the M5522A. That is a bad channel code, while 9 on the plain R2401A
            // is a range error.
            int pastLast = c.channelCodeRule == kPlain ? c.channels + 1 : c.channels * 10 + c.loadsPerChannel + 1;
            int pastCode = c.channelCodeRule == kPlain ? SLU_ERR_RANGE : SLU_ERR_CHANNEL_CODE;
            EXPECT_EQ(GetLoadCardSwitch(unit, 4, pastLast, &state), pastCode);
            if (c.channelCodeRule != kPlain) {
                // The other way to leave the range is a good load digit on a channel the card
                // lacks: 171 on the M5521A, 251 on the M5522A.
                EXPECT_EQ(GetLoadCardSwitch(unit, 4, (c.channels + 1) * 10 + 1, &state), SLU_ERR_CHANNEL_CODE);
            }
            // Power switches go by plain channel number even on cards whose load switches use
            // codes, so the M5522A is tried at 1, 24 and 25.
            ExpectRange("power", c.powerSwitches, [&](int n) { return GetLoadCardPowerSwitch(unit, 4, n, &state); });
            // currentSense is a flag and not a count, so the limit for the sense channel comes
            // from channels.
            if (c.currentSense != 0) {
                EXPECT_EQ(SetLoadCardCurrentSense(unit, 4, c.channels), SLU_OK);
                EXPECT_EQ(SetLoadCardCurrentSense(unit, 4, c.channels + 1), SLU_ERR_RANGE);
            } else {
                EXPECT_EQ(SetLoadCardCurrentSense(unit, 4, 1), SLU_ERR_NOT_SUPPORTED);
            }
        } else {
            // ExpectRange hands out int numbers, while the pin card functions take unsigned ones.
            auto n = [](int v) { return static_cast<unsigned>(v); };
            ExpectRange("aux", c.auxRelays, [&](int r) { return GetPinCardAuxRelay(unit, slot, n(r), &state); });
            ExpectRange("uut", c.uutToInstBusRelays,
                        [&](int r) { return GetPinCardUutToInstBusRelay(unit, slot, n(r), &state); });
            // The two ABus counts are per bus, so each of the four buses has to accept the same
            // range.
            for (unsigned bus = 1; bus <= 4; ++bus) {
                ExpectRange("row bus " + std::to_string(bus), c.aBusToRowRelays,
                            [&](int r) { return GetPinCardABusToRowRelay(unit, slot, bus, n(r), &state); });
                ExpectRange("inst bus " + std::to_string(bus), c.aBusToInstBusRelays,
                            [&](int r) { return GetPinCardABusToInstrumentBusRelay(unit, slot, bus, n(r), &state); });
            }
            EXPECT_EQ(c.protectionBypassRelays, 4);  // the exported function sets exactly four
            SLU_BOOL d1 = 0, d2 = 0, g = 0;
            // These three relays are read together and have no numbers, so there is no range to
            // probe, only whether the card has them.
            EXPECT_EQ(GetPinCardDac1Dac2GndRelay(unit, slot, &d1, &d2, &g),
                      c.dac1Dac2Gnd != 0 ? SLU_OK : SLU_ERR_NOT_SUPPORTED);
        }
    }
}

TEST_F(Capabilities, SlotsWithoutADrivenCardReportTheirKindAndZeros) {
    // Slot 2 is empty, slot 3 holds a load card the library does not drive,
    // slot 5 a card ID no model has.
    ASSERT_EQ(Open(SimChassis().Unit().Card(1, "R2401A").Card(3, "36").Card(5, "99")), SLU_OK);
    // The kind is what tells the undriven load card in slot 3 from an empty slot. Slot 21 is the
    // unit's last slot and is empty too.
    const SlotKind cases[] = {{2, SLU_CARD_KIND_NONE}, {3, SLU_CARD_KIND_LOAD}, {5, SLU_CARD_KIND_NONE}, {21, SLU_CARD_KIND_NONE}};
    for (const auto& k : cases) {
        SCOPED_TRACE("slot " + std::to_string(k.slot));
        // Refilled on each pass, so zeros written for one slot cannot hide a missing write for the
        // next.
        SLUCardCapabilities c = Fresh();
        ASSERT_EQ(GetSlotCardCapabilities(unit, k.slot, &c), SLU_OK);
        ExpectOnlyKind(c, k.kind);
    }
}

TEST_F(Capabilities, AMiniUnitsMissingSlotsAreEmpty) {
    ASSERT_EQ(Open(SimChassis().Unit("R1950").Card(1, "R4620A")), SLU_OK);
    SLUCardCapabilities c = Fresh();
    // The R1950 has six slots, yet slot 7 is still a valid argument: the answer is an empty slot
    // and not SLU_ERR_SLOT.
    ASSERT_EQ(GetSlotCardCapabilities(unit, 7, &c), SLU_OK);
    EXPECT_EQ(c.kind, SLU_CARD_KIND_NONE);
    EXPECT_EQ(c.family, SLU_FAMILY_NONE);
    EXPECT_EQ(c.settleTicks, 0);
    // The structure goes in again as the last call left it, so the size that call wrote has to be
    // acceptable as input.
    ASSERT_EQ(GetSlotCardCapabilities(unit, 1, &c), SLU_OK);
    EXPECT_EQ(c.family, SLU_FAMILY_PIN_MATRIX);
}

TEST_F(Capabilities, ArgumentChecksWriteNothing) {
    ASSERT_EQ(Open(SimChassis().Unit().Card(1, "R2401A")), SLU_OK);
    SLUCardCapabilities c = Fresh();
    EXPECT_EQ(GetSlotCardCapabilities(nullptr, 1, &c), SLU_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(GetSlotCardCapabilities(unit, 1, nullptr), SLU_ERR_INVALID_ARGUMENT);
    // 0 and 22 lie just outside the valid slots 1..21. The structure is good here, so only the
    // slot can be refused.
    for (int slot : {0, -1, 22}) {
        EXPECT_EQ(GetSlotCardCapabilities(unit, slot, &c), SLU_ERR_SLOT) << slot;
    }
    // The last size is one byte short of the full structure, the closest value that must be
    // refused.
    for (int size : {0, -1, static_cast<int>(sizeof c) - 1}) {
        c = Fresh();
        c.size = size;
        EXPECT_EQ(GetSlotCardCapabilities(unit, 1, &c), SLU_ERR_INVALID_ARGUMENT) << size;
        EXPECT_EQ(c.size, size);
        // Four untouched marker bytes read as an int, which shows that the refusal wrote nothing
        // here.
        EXPECT_EQ(c.kind, 0x5A5A5A5A);
    }
}

TEST_F(Capabilities, ALongerCallerStructureKeepsItsLaterFields) {
    ASSERT_EQ(Open(SimChassis().Unit().Card(1, "R2402A")), SLU_OK);
    // Stands for a caller whose structure has grown: the known fields come first and a newer one
    // follows them.
    struct Longer {
        SLUCardCapabilities v1;
        int later;
    } longer;
    std::memset(&longer, 0x5A, sizeof longer);
    // Claims the whole longer structure, so the call must limit itself to the part it knows.
    longer.v1.size = sizeof longer;
    ASSERT_EQ(GetSlotCardCapabilities(unit, 1, &longer.v1), SLU_OK);
    // The size comes back as the length the library filled in, which tells the caller that later
    // holds no answer.
    EXPECT_EQ(longer.v1.size, static_cast<int>(sizeof(SLUCardCapabilities)));
    EXPECT_EQ(longer.v1.channels, 16);
    // The extra field is left as it was and not cleared to 0.
    EXPECT_EQ(longer.later, 0x5A5A5A5A);
}

TEST_F(Capabilities, ASlotWhoseCardCouldNotBeReadIsUnusableButKeepsItsKind) {
    ASSERT_EQ(Open(SimChassis().Unit().Card(2, "R2403A").Card(3, "R4611A")), SLU_OK);
    // The next scan cannot read the cards of slots 2 and 3.
    ASSERT_EQ(SLUSimFailCall("read", 2, 0, 9, 0, -1), SLU_OK);
    // As for slot 2, reads of register 0 answer driver code 9, and no read is let through first.
    ASSERT_EQ(SLUSimFailCall("read", 3, 0, 9, 0, -1), SLU_OK);
    // The reset scans the cards again, meets the injected failures and passes their code 9 on to
    // the caller.
    EXPECT_EQ(ResetSLU(unit), 9);
    // Cleared before the checks, so the answers below come from what the scan recorded and not
    // from a fresh failing read.
    ASSERT_EQ(SLUSimClearFailures(), SLU_OK);
    const SlotKind cases[] = {{2, SLU_CARD_KIND_LOAD}, {3, SLU_CARD_KIND_PIN}};
    for (const auto& k : cases) {
        SCOPED_TRACE("slot " + std::to_string(k.slot));
        SLUCardCapabilities c = Fresh();
        // Unlike a refused argument, this error comes with a filled structure: the kind is set and
        // the other fields are 0.
        EXPECT_EQ(GetSlotCardCapabilities(unit, k.slot, &c), SLU_ERR_SLOT_UNUSABLE);
        ExpectOnlyKind(c, k.kind);
        int state = 0;
        // What the card functions say of the same slot.
        int rc = k.kind == SLU_CARD_KIND_LOAD ? GetLoadCardSwitch(unit, k.slot, 1, &state)
                                              : GetPinCardAuxRelay(unit, static_cast<unsigned>(k.slot), 1, &state);
        EXPECT_EQ(rc, SLU_ERR_SLOT_UNUSABLE);
    }
}

}  // namespace
}  // namespace slu::e2e
