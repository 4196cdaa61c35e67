/*
 * Switches the channels of seven load card models and selects the channel whose current is sensed,
 * through register writes followed or preceded by a settle wait. A constant table holds one row
 * per model, and the helper functions take their registers, waits and sense coding from that row.
 * Each card method calls Parts() to bundle its row, channel count and shadow bytes, then hands the
 * bundle to a helper. Writes go out through the card's unit, while read-backs come from the shadow
 * bytes alone. The unit must therefore be set before a call that writes; the settle time is set by
 * the constructor.
 */
#include "cards/single_load_cards.h"

namespace slu {

// Register 3 selects the channel whose current is sensed, on every model
// that has the selector.
constexpr std::uint8_t kSenseRegister = 3;

// The constants that set one model apart from the others. The helpers branch on these fields and
// never on the model itself, so a new model needs a row here plus a class with matching shadow
// arrays.
struct SingleLoadModel {
    enum class Sense : std::uint8_t {
        kNone,     // no selector: register 3 is not a sense register
        kChannel,  // register 3 takes the channel number
        kPair,     // register 3 takes (channel + 1) / 2: one code per channel pair
    };
    // Where the settle wait of SetSwitch and SetCurrentSense falls.
    enum class Wait : std::uint8_t { kAfterWrite, kBeforeWrite };
    // The wait that follows one register write of Initialize.
    enum class StepWait : std::uint8_t { kNone, kSettle, kSense };
    // A row that lists fewer than kMaxInitSteps steps has its remaining steps zero-initialized,
    // which gives them reg 0 and so ends the sequence.
    struct Step {
        std::uint8_t reg;  // 0 ends the sequence
        StepWait wait;
    };
    // Six is what a 24-channel model with power switches needs: three switch registers and three
    // power registers. Such a row has no step with reg 0, and its sequence ends with the array.
    static constexpr int kMaxInitSteps = 6;

    std::uint8_t cardId;
    const char* text;
    std::uint32_t channelCount;
    // For example 170000 ticks are 17 ms and 80000 ticks are 8 ms.
    std::int32_t settleTicks;  // 100-ns ticks
    // The bank runs on from here without gaps: 24 channels from register 4 take registers 4, 5 and
    // 6.
    std::uint8_t switchBank;   // first register, 8 channels per register
    // The power bank is as long as the switch bank and must not overlap it: with 16 channels,
    // switches at 4 and 5 put power at 6 and 7 on the R2402A.
    std::uint8_t powerBank;    // first register; 0: no power switches
    Sense sense;
    // Power switches do not follow this field; SetPowerOf waits after the write.
    Wait waitOrder;
    // Initialize writes 0 to these registers in this order.
    Step init[kMaxInitSteps];
};

namespace {

// These values index kModels, so their order must be the order of its rows. Swapped rows of equal
// channel count would still pass the size checks below.
enum ModelIndex : int { k2401, k2402, k2403, k2404, kW3301, kW3302A, kW3303A, kModelCount };

using Sense = SingleLoadModel::Sense;
using Wait = SingleLoadModel::Wait;
using StepWait = SingleLoadModel::StepWait;
using Step = SingleLoadModel::Step;

// Short names for the table below.
constexpr StepWait S = StepWait::kSettle;
constexpr StepWait M = StepWait::kSense;  // the 1-ms current-sense wait
constexpr StepWait N = StepWait::kNone;
constexpr Sense kPair = Sense::kPair;
constexpr Sense kChan = Sense::kChannel;
// With this value register 3 is free for other use; the R2403A starts its switch bank there.
constexpr Sense kNoSense = Sense::kNone;
constexpr Wait kAfter = Wait::kAfterWrite;
constexpr Wait kBefore = Wait::kBeforeWrite;
// InBank relies on 0 to mean that the bank does not exist.
constexpr std::uint8_t kNoPower = 0;

// clang-format off
constexpr SingleLoadModel kModels[kModelCount] = {
//   ID  text                                                   ch  settle  sw  power     reg 3     wait     Initialize
    { 1, "Quorvex R2401A 8-Channel High-Current Load Card",      8, 170000, 4, 5,        kPair,    kAfter,  {{4, S}, {5, S}, {3, M}}},
    { 2, "Quorvex R2402A 16-Channel High-Current Load Card",    16, 170000, 4, 6,        kChan,    kAfter,  {{4, S}, {6, S}, {5, S}, {7, S}}},
    { 3, "Quorvex R2403A 24-Channel Medium-Current Load Card",  24,  80000, 3, 6,        kNoSense, kAfter,  {{3, S}, {6, S}, {4, S}, {7, S}, {5, S}, {8, S}}},
    { 4, "Quorvex R2404B 8-Channel 30A Load Card",               8, 150000, 4, kNoPower, kChan,    kAfter,  {{4, S}, {3, M}}},
    {24, "Quorvex W3301A 24-Channel Medium-Current Load Card",  24,  80000, 4, 7,        kChan,    kAfter,  {{4, S}, {7, S}, {5, S}, {8, S}, {6, S}, {9, S}}},
    {25, "Quorvex W3302 8-Channel 40A Load Card",                8, 200000, 4, kNoPower, kChan,    kBefore, {{4, S}, {3, N}}},
    {32, "Quorvex W3303 16-Channel 15A Load Card",              16, 200000, 4, 6,        kChan,    kAfter,  {{4, S}, {6, N}, {5, S}, {7, N}}},
};
// clang-format on

constexpr std::uint32_t BankBytes(const SingleLoadModel& m) { return (m.channelCount + 7u) / 8u; }

// Tests the half-open range from first to first + bytes. With first 4 and 3 bytes, registers 4 to
// 6 match and 7 does not. A first of 0 matches nothing.
constexpr bool InBank(std::uint8_t reg, std::uint8_t first, std::uint32_t bytes) {
    return first != 0 && reg >= first && reg < first + bytes;
}

// The number alone does not decide: register 3 is the selector on the R2401A but the first switch
// register on the R2403A.
constexpr bool IsSenseRegister(const SingleLoadModel& m, std::uint8_t reg) {
    return m.sense != Sense::kNone && reg == kSenseRegister;
}

// Every register that Initialize writes is one the card keeps a shadow of.
constexpr bool InitStepsHaveShadows() {
    for (const SingleLoadModel& m : kModels) {
        for (const Step& step : m.init) {
            if (step.reg == 0) break;
            // These are the same three places in which ShadowOf looks, so a step that passes here
            // resolves to a real shadow byte.
            if (!IsSenseRegister(m, step.reg) && !InBank(step.reg, m.switchBank, BankBytes(m)) &&
                !InBank(step.reg, m.powerBank, BankBytes(m))) {
                return false;
            }
        }
    }
    return true;
}
// ShadowOf takes any register outside the first two places as a power register, without a range
// check. This assertion is what keeps the steps of Initialize from indexing past a bank or into a
// missing one.
static_assert(InitStepsHaveShadows(), "an Initialize register has no shadow");

// Each class holds one shadow byte per register of its banks.
static_assert(sizeof(CLoadCard2401::m_switchShadow) == BankBytes(kModels[k2401]), "R2401A switch shadow");
// The elements are single bytes, so sizeof counts registers: 8 channels need 1, 24 need 3.
// Changing a channel count in the table without resizing the class's arrays stops the build here.
static_assert(sizeof(CLoadCard2401::m_powerShadow) == BankBytes(kModels[k2401]), "R2401A power shadow");
static_assert(sizeof(CLoadCard2402::m_switchShadow) == BankBytes(kModels[k2402]), "R2402A switch shadow");
static_assert(sizeof(CLoadCard2402::m_powerShadow) == BankBytes(kModels[k2402]), "R2402A power shadow");
static_assert(sizeof(CLoadCard2403::m_switchShadow) == BankBytes(kModels[k2403]), "R2403A switch shadow");
static_assert(sizeof(CLoadCard2403::m_powerShadow) == BankBytes(kModels[k2403]), "R2403A power shadow");
// This model has no power bank, hence no power shadow to check.
static_assert(sizeof(CLoadCard2404::m_switchShadow) == BankBytes(kModels[k2404]), "R2404B switch shadow");
static_assert(sizeof(CLoadCardW3301::m_switchShadow) == BankBytes(kModels[kW3301]), "W3301A switch shadow");
static_assert(sizeof(CLoadCardW3301::m_powerShadow) == BankBytes(kModels[kW3301]), "W3301A power shadow");
static_assert(sizeof(CLoadCardW3302A::m_switchShadow) == BankBytes(kModels[kW3302A]), "W3302 switch shadow");
static_assert(sizeof(CLoadCardW3303A::m_switchShadow) == BankBytes(kModels[kW3303A]), "W3303 switch shadow");
static_assert(sizeof(CLoadCardW3303A::m_powerShadow) == BankBytes(kModels[kW3303A]), "W3303 power shadow");

// Sends the value to the card's own slot and returns 0 or the driver's code. It does not touch the
// shadow, so the callers set that themselves.
int Write(CSLUSlotInterface& card, int reg, int value) { return card.m_unit->WriteRegister(card.m_slot, reg, value); }

// The shadow byte that mirrors a register of the card.
std::uint8_t* ShadowOf(const SingleLoadParts& p, std::uint8_t reg) {
    const SingleLoadModel& m = p.model;
    if (IsSenseRegister(m, reg)) return p.sense;
    // The index is the distance from the bank's first register: register 5 of the R2402A, whose
    // bank starts at 4, is switches[1].
    if (InBank(reg, m.switchBank, BankBytes(m))) return &p.switches[reg - m.switchBank];
    // Reached only for a register of the power bank, since p.power is null on models without one.
    // Register 7 of the R2402A gives power[1].
    return &p.power[reg - m.powerBank];
}

// Called from each constructor, so the settle time is in place before the first Initialize or
// switch call.
void Configure(CSLUSlotInterface& card, const SingleLoadModel& m) {
    card.m_description = m.text;
    card.m_cardId = m.cardId;
    card.m_settleTicks = m.settleTicks;
}

// Brings the registers the model lists to 0, each shadow byte cleared just
// before its write. The first failed write ends it.
int InitializeCard(CSLUSlotInterface& card, const SingleLoadParts& p) {
    // On the R2401A this clears register 4, waits 17 ms, clears 5, waits 17 ms, then clears 3 and
    // takes the sense wait. Register 3 is cleared only where the row lists it.
    for (const Step& step : p.model.init) {
        if (step.reg == 0) break;
        std::uint8_t* shadow = ShadowOf(p, step.reg);
        *shadow = 0;
        int rc = Write(card, step.reg, *shadow);
        // Neither this step's wait nor the later steps are taken, and the shadow bytes of the
        // later registers keep what they held.
        if (rc != kOk) return rc;
        // A step with kNone passes both tests, so the next write follows at once.
        if (step.wait == StepWait::kSettle) card.Delay(card.m_settleTicks);
        if (step.wait == StepWait::kSense) card.Delay(card.m_senseSettleTicks);
    }
    return kOk;
}

// Switches one channel of a bank and lets it settle. The wait is taken also
// when the channel is out of range or the write fails; its result does not
// matter, since a switch without its wait is still switched.
int SetBankBit(CSLUSlotInterface& card, const SingleLoadParts& p, std::uint8_t* shadow, std::uint8_t firstRegister,
               Wait order, int channel, int state) {
    if (order == Wait::kBeforeWrite) card.Delay(card.m_settleTicks);
    // The cast turns a negative channel into a very large number, so one upper limit covers it
    // too: -1 becomes greater than any channel count.
    int rc = card.SetShadowBit(shadow, p.channelCount, static_cast<unsigned>(channel), state, firstRegister);
    // The result of the write is held over the wait and returned afterwards, so a failure reaches
    // the caller only once the wait is over.
    if (order == Wait::kAfterWrite) card.Delay(card.m_settleTicks);
    return rc;
}

// Answers from the shadow, with no register access and no wait.
int GetBankBit(CSLUSlotInterface& card, const SingleLoadParts& p, const std::uint8_t* shadow, int channel, int* state) {
    return card.GetShadowBit(shadow, p.channelCount, static_cast<unsigned>(channel), state);
}

int GetSwitchOf(CSLUSlotInterface& card, const SingleLoadParts& p, int channel, int* state) {
    return GetBankBit(card, p, p.switches, channel, state);
}

// Needs a model with a power bank; only the classes that own a power shadow call it.
int GetPowerOf(CSLUSlotInterface& card, const SingleLoadParts& p, int channel, int* state) {
    return GetBankBit(card, p, p.power, channel, state);
}

int SetSwitchOf(CSLUSlotInterface& card, const SingleLoadParts& p, int channel, int state) {
    return SetBankBit(card, p, p.switches, p.model.switchBank, p.model.waitOrder, channel, state);
}

// The order is fixed here instead of read from the row. Every row with a power bank also has
// kAfter, so both kinds of switch wait alike on those models.
int SetPowerOf(CSLUSlotInterface& card, const SingleLoadParts& p, int channel, int state) {
    return SetBankBit(card, p, p.power, p.model.powerBank, Wait::kAfterWrite, channel, state);
}

// Channel 0 selects no channel and is accepted.
int SetSenseOf(CSLUSlotInterface& card, const SingleLoadParts& p, int channel) {
    unsigned selected = static_cast<unsigned>(channel);
    // Equality passes because channels count from 1: channel 8 of 8 is valid. A negative channel
    // is refused as well, being huge after the cast. A refusal leaves shadow and register alone.
    if (selected > p.channelCount) return kOutOfRange;
    *p.sense = static_cast<std::uint8_t>(selected);
    // This path writes the channel number itself and does not apply the pair code. The one row
    // with kBefore, the W3302, uses plain channel numbers; a kPair row with kBefore would need the
    // code worked out first.
    if (p.model.waitOrder == Wait::kBeforeWrite) {
        card.Delay(card.m_senseSettleTicks);
        return Write(card, kSenseRegister, *p.sense);
    }
    // Rounding up puts channels 1 and 2 on code 1, 3 and 4 on code 2, and 7 and 8 on code 4.
    // Channel 0 stays 0.
    unsigned code = p.model.sense == Sense::kPair ? (selected + 1u) / 2u : selected;
    int rc = Write(card, kSenseRegister, static_cast<int>(code));
    // Unlike SetBankBit, a failed write returns without the wait.
    if (rc != kOk) return rc;
    card.Delay(card.m_senseSettleTicks);
    return kOk;
}

// The channel last selected, not the code written for it.
int GetSenseOf(const SingleLoadParts& p, int* channel) {
    *channel = *p.sense;
    return kOk;
}

}  // namespace

// ---- CLoadCard2401 ---------------------------------------------------------

CLoadCard2401::CLoadCard2401() : m_channelCount(kModels[k2401].channelCount) { Configure(*this, kModels[k2401]); }
// Built afresh for each call, with pointers into this object, so it must not outlive the card.
// Switch and power shadows have the same type; swapping them would compile and mix up the banks.
SingleLoadParts CLoadCard2401::Parts() {
    return {kModels[k2401], m_channelCount, m_switchShadow, m_powerShadow, &m_senseShadow};
}
int CLoadCard2401::Initialize() { return InitializeCard(*this, Parts()); }
int CLoadCard2401::SetSwitch(int channel, int state) { return SetSwitchOf(*this, Parts(), channel, state); }
int CLoadCard2401::GetSwitch(int channel, int* state) { return GetSwitchOf(*this, Parts(), channel, state); }
int CLoadCard2401::GetChannelCount() { return static_cast<int>(m_channelCount); }
int CLoadCard2401::SetPowerSwitch(int channel, int state) { return SetPowerOf(*this, Parts(), channel, state); }
int CLoadCard2401::GetPowerSwitch(int channel, int* state) { return GetPowerOf(*this, Parts(), channel, state); }
// Channel 5 is written as code 3, while the shadow keeps 5, which is what GetCurrentSense returns.
int CLoadCard2401::SetCurrentSense(int channel) { return SetSenseOf(*this, Parts(), channel); }
int CLoadCard2401::GetCurrentSense(int* channel) { return GetSenseOf(Parts(), channel); }

// ---- CLoadCard2402 ---------------------------------------------------------

CLoadCard2402::CLoadCard2402() : m_channelCount(kModels[k2402].channelCount) { Configure(*this, kModels[k2402]); }
SingleLoadParts CLoadCard2402::Parts() {
    return {kModels[k2402], m_channelCount, m_switchShadow, m_powerShadow, &m_senseShadow};
}
// Clears each switch register followed by the power register of the same eight channels: 4, 6,
// then 5, 7, with 17 ms after each.
int CLoadCard2402::Initialize() { return InitializeCard(*this, Parts()); }
int CLoadCard2402::SetSwitch(int channel, int state) { return SetSwitchOf(*this, Parts(), channel, state); }
int CLoadCard2402::GetSwitch(int channel, int* state) { return GetSwitchOf(*this, Parts(), channel, state); }
int CLoadCard2402::GetChannelCount() { return static_cast<int>(m_channelCount); }
int CLoadCard2402::SetPowerSwitch(int channel, int state) { return SetPowerOf(*this, Parts(), channel, state); }
int CLoadCard2402::GetPowerSwitch(int channel, int* state) { return GetPowerOf(*this, Parts(), channel, state); }
// The channel number goes out unchanged here, so channel 16 is written as 16.
int CLoadCard2402::SetCurrentSense(int channel) { return SetSenseOf(*this, Parts(), channel); }
int CLoadCard2402::GetCurrentSense(int* channel) { return GetSenseOf(Parts(), channel); }

// ---- CLoadCard2403 ---------------------------------------------------------

CLoadCard2403::CLoadCard2403() : m_channelCount(kModels[k2403].channelCount) { Configure(*this, kModels[k2403]); }
SingleLoadParts CLoadCard2403::Parts() {
    // There is no selector, so the sense pointer is null. ShadowOf does not hand it out, because
    // the row's kNoSense sends register 3 to the first switch byte.
    return {kModels[k2403], m_channelCount, m_switchShadow, m_powerShadow, nullptr};
}
int CLoadCard2403::Initialize() { return InitializeCard(*this, Parts()); }
int CLoadCard2403::SetSwitch(int channel, int state) { return SetSwitchOf(*this, Parts(), channel, state); }
int CLoadCard2403::GetSwitch(int channel, int* state) { return GetSwitchOf(*this, Parts(), channel, state); }
int CLoadCard2403::GetChannelCount() { return static_cast<int>(m_channelCount); }
int CLoadCard2403::SetPowerSwitch(int channel, int state) { return SetPowerOf(*this, Parts(), channel, state); }
int CLoadCard2403::GetPowerSwitch(int channel, int* state) { return GetPowerOf(*this, Parts(), channel, state); }

// ---- CLoadCard2404 ---------------------------------------------------------

CLoadCard2404::CLoadCard2404() : m_channelCount(kModels[k2404].channelCount) { Configure(*this, kModels[k2404]); }
SingleLoadParts CLoadCard2404::Parts() {
    // The power pointer is null to match kNoPower; the row's two steps, registers 4 and 3, resolve
    // to the switch and sense bytes.
    return {kModels[k2404], m_channelCount, m_switchShadow, nullptr, &m_senseShadow};
}
int CLoadCard2404::Initialize() { return InitializeCard(*this, Parts()); }
int CLoadCard2404::SetSwitch(int channel, int state) { return SetSwitchOf(*this, Parts(), channel, state); }
int CLoadCard2404::GetSwitch(int channel, int* state) { return GetSwitchOf(*this, Parts(), channel, state); }
int CLoadCard2404::GetChannelCount() { return static_cast<int>(m_channelCount); }
int CLoadCard2404::SetCurrentSense(int channel) { return SetSenseOf(*this, Parts(), channel); }
int CLoadCard2404::GetCurrentSense(int* channel) { return GetSenseOf(Parts(), channel); }

// ---- CLoadCardW3301 --------------------------------------------------------

CLoadCardW3301::CLoadCardW3301() : m_channelCount(kModels[kW3301].channelCount) { Configure(*this, kModels[kW3301]); }
SingleLoadParts CLoadCardW3301::Parts() {
    return {kModels[kW3301], m_channelCount, m_switchShadow, m_powerShadow, &m_senseShadow};
}
// Uses all six steps, so the loop ends with the array: 4, 7, 5, 8, 6, 9, with 8 ms after each.
int CLoadCardW3301::Initialize() { return InitializeCard(*this, Parts()); }
int CLoadCardW3301::SetSwitch(int channel, int state) { return SetSwitchOf(*this, Parts(), channel, state); }
int CLoadCardW3301::GetSwitch(int channel, int* state) { return GetSwitchOf(*this, Parts(), channel, state); }
int CLoadCardW3301::GetChannelCount() { return static_cast<int>(m_channelCount); }
int CLoadCardW3301::SetPowerSwitch(int channel, int state) { return SetPowerOf(*this, Parts(), channel, state); }
int CLoadCardW3301::GetPowerSwitch(int channel, int* state) { return GetPowerOf(*this, Parts(), channel, state); }
int CLoadCardW3301::SetCurrentSense(int channel) { return SetSenseOf(*this, Parts(), channel); }
int CLoadCardW3301::GetCurrentSense(int* channel) { return GetSenseOf(Parts(), channel); }

// ---- CLoadCardW3302A -------------------------------------------------------

CLoadCardW3302A::CLoadCardW3302A() : m_channelCount(kModels[kW3302A].channelCount) {
    Configure(*this, kModels[kW3302A]);
}
SingleLoadParts CLoadCardW3302A::Parts() {
    return {kModels[kW3302A], m_channelCount, m_switchShadow, nullptr, &m_senseShadow};
}
// Register 4 is followed by a 20 ms wait; register 3 comes last and has none.
int CLoadCardW3302A::Initialize() { return InitializeCard(*this, Parts()); }
// The 20 ms wait comes before the write on this model, so the call returns right after switching.
int CLoadCardW3302A::SetSwitch(int channel, int state) { return SetSwitchOf(*this, Parts(), channel, state); }
int CLoadCardW3302A::GetSwitch(int channel, int* state) { return GetSwitchOf(*this, Parts(), channel, state); }
int CLoadCardW3302A::GetChannelCount() { return static_cast<int>(m_channelCount); }
// Takes the sense wait first and then returns the result of the write directly.
int CLoadCardW3302A::SetCurrentSense(int channel) { return SetSenseOf(*this, Parts(), channel); }
int CLoadCardW3302A::GetCurrentSense(int* channel) { return GetSenseOf(Parts(), channel); }

// ---- CLoadCardW3303A -------------------------------------------------------

CLoadCardW3303A::CLoadCardW3303A() : m_channelCount(kModels[kW3303A].channelCount) {
    Configure(*this, kModels[kW3303A]);
}
SingleLoadParts CLoadCardW3303A::Parts() {
    return {kModels[kW3303A], m_channelCount, m_switchShadow, m_powerShadow, &m_senseShadow};
}
// Only the switch registers 4 and 5 are followed by the 20 ms wait. The power registers 6 and 7
// have none, so register 5 is written straight after 6.
int CLoadCardW3303A::Initialize() { return InitializeCard(*this, Parts()); }
int CLoadCardW3303A::SetSwitch(int channel, int state) { return SetSwitchOf(*this, Parts(), channel, state); }
int CLoadCardW3303A::GetSwitch(int channel, int* state) { return GetSwitchOf(*this, Parts(), channel, state); }
int CLoadCardW3303A::GetChannelCount() { return static_cast<int>(m_channelCount); }
// Waits 20 ms after the write, although Initialize takes no wait after this model's power
// registers.
int CLoadCardW3303A::SetPowerSwitch(int channel, int state) { return SetPowerOf(*this, Parts(), channel, state); }
int CLoadCardW3303A::GetPowerSwitch(int channel, int* state) { return GetPowerOf(*this, Parts(), channel, state); }
int CLoadCardW3303A::SetCurrentSense(int channel) { return SetSenseOf(*this, Parts(), channel); }
int CLoadCardW3303A::GetCurrentSense(int* channel) { return GetSenseOf(Parts(), channel); }

}  // namespace slu
