/*
 * Drives the M5521A, a load card whose channels each have a load switch, a selector between two
 * loads and a power switch, with one current-sense register for the whole card. Setters update
 * shadow bytes along with the registers, and the getters for switches, power and sense answer from
 * those shadows. Unit status and load status are read from the card instead. Initialize brings
 * shadows and registers to zero together, after which the getters match the card. BankShadow and
 * ExtraState give out pointers to the same shadows, so a write through them changes what the
 * getters report without touching the card.
 */
#include "cards/dual_load_cards.h"

namespace slu {
namespace dual_load {

// Splits a code into tens and units: 22 is channel 2, load 2, and 20 is channel 2, load 0. A code
// below 10, negative ones included, gives a channel below 1 and is refused. On refusal *out is
// left as it was.
bool Decode(const DualLoadModel& model, int code, ChannelCode* out) {
    int channel = code / 10;
    int load = code % 10;
    if (channel < 1 || channel > static_cast<int>(model.channelCount)) return false;
    if (load < model.firstLoad || load > model.lastLoad) return false;
    *out = {channel, load};
    return true;
}

// The read serves to show that the card answers: its value is dropped, and the status is 0 after
// any successful read. After a failed read *status is untouched.
int UnitStatus(CSLUSlotInterface& card, int* status) {
    int value = 0;
    int rc = card.ReadOwn(kStatusRegister, &value);
    if (rc != kOk) return rc;
    *status = 0;
    return kOk;
}

}  // namespace dual_load

namespace {

using namespace dual_load;

// The M5521A's own registers.
constexpr int kControlRegister5521 = 2;  // bit 7: load status bit 8
constexpr std::uint8_t kSenseRegister = 3;
// Each bank takes two registers, the one named and the next, with a shadow byte for each: 4 and 5
// here, then 6 and 7, then 8 and 9.
constexpr std::uint8_t kSwitchBank = 4;
constexpr std::uint8_t kPowerBank5521 = 6;
constexpr std::uint8_t kSelectorBank = 8;
constexpr int kSenseFlag = 0x80;

}  // namespace

// ---- M5521A -----------------------------------------------------------------

CLoadCard5521::CLoadCard5521() : m_channelCount(kM5521A.channelCount) { Configure(kM5521A.identity); }

int CLoadCard5521::GetUnitStatus(int* status) { return UnitStatus(*this, status); }

int CLoadCard5521::Initialize() {
    struct Step {
        std::uint8_t* shadow;
        int reg;
    };
    // The order matters: the power bank is cleared before the switches and selectors move, so they
    // do not change while it still holds its old bits.
    const Step steps[] = {
        {&m_powerShadow[0], kPowerBank5521},    {&m_powerShadow[1], kPowerBank5521 + 1},
        {&m_switchShadow[0], kSwitchBank},      {&m_switchShadow[1], kSwitchBank + 1},
        {&m_selectorShadow[0], kSelectorBank},  {&m_selectorShadow[1], kSelectorBank + 1},
    };
    for (const Step& step : steps) {
        *step.shadow = 0;
        // The shadow is already 0 when the write is tried. A failure ends the sequence there, with
        // the later registers and their shadows unchanged.
        int rc = WriteOwn(step.reg, 0);
        if (rc != kOk) return rc;
        Delay(m_settleTicks);
    }
    m_senseShadow = 0;
    int rc = WriteOwn(kSenseRegister, 0);
    if (rc != kOk) return rc;
    Delay(m_senseSettleTicks);
    m_senseFlag = 0;
    return kOk;
}

int CLoadCard5521::SetSwitch(int code, int state) {
    ChannelCode c{};
    if (!Decode(kM5521A, code, &c)) return kBadChannelCode;
    auto channel = static_cast<unsigned>(c.channel);
    // Load 0 addresses the channel's load switch, and loads 1 and 2 the selector. Code 22 sets
    // channel 2's selector bit to 2 - 1 = 1 and code 21 sets it to 0; state is not used for
    // either.
    return c.load == 0 ? SetBankBit(m_switchShadow, m_channelCount, channel, state, kSwitchBank,
                                    SettleOrder::kAfterSuccess)
                       : SetBankBit(m_selectorShadow, m_channelCount, channel, c.load - 1, kSelectorBank,
                                    SettleOrder::kAfterSuccess);
}

int CLoadCard5521::SetSwitches(const SLULoadSwitchEntry* entries, int count, int* writes) {
    return SetBatch(entries, count, SettleOrder::kAfterSuccess, writes,
                    [this](const SLULoadSwitchEntry& entry, CRegisterBatch& batch) {
                        ChannelCode c{};
                        if (!Decode(kM5521A, entry.channel, &c)) return static_cast<int>(kBadChannelCode);
                        auto channel = static_cast<unsigned>(c.channel);
                        // Follows the same rule as SetSwitch, with c.load == 2 in place of c.load
                        // - 1. The two must agree, or a batch would select another load than a
                        // single call.
                        return c.load == 0 ? batch.SetBit(m_switchShadow, m_channelCount, channel, entry.state != 0,
                                                          kSwitchBank)
                                           : batch.SetBit(m_selectorShadow, m_channelCount, channel, c.load == 2,
                                                          kSelectorBank);
                    });
}

int CLoadCard5521::GetSwitch(int code, int* state) {
    ChannelCode c{};
    if (!Decode(kM5521A, code, &c)) return kBadChannelCode;
    auto channel = static_cast<unsigned>(c.channel);
    // Codes 21 and 22 read the same selector bit, so the answer tells which load is selected, 0
    // for load 1 and 1 for load 2, not whether the load in the code is on.
    return c.load == 0 ? GetShadowBit(m_switchShadow, m_channelCount, channel, state)
                       : GetShadowBit(m_selectorShadow, m_channelCount, channel, state);
}

int CLoadCard5521::GetChannelCount() { return static_cast<int>(m_channelCount); }

int CLoadCard5521::WaitReady() { return PollReady(kReadyMask); }

int CLoadCard5521::SetPowerSwitch(int channel, int state) {
    // The channel is a plain number here, not a code for Decode. A negative one becomes a very
    // large unsigned value before the helper sees it.
    return SetBankBit(m_powerShadow, m_channelCount, static_cast<unsigned>(channel), state, kPowerBank5521);
}

int CLoadCard5521::SetPowerSwitches(const SLULoadSwitchEntry* entries, int count, int* writes) {
    return SetBankBatch(entries, count, m_powerShadow, m_channelCount, kPowerBank5521, SettleOrder::kAfterWrite, writes);
}

int CLoadCard5521::GetPowerSwitch(int channel, int* state) {
    return GetShadowBit(m_powerShadow, m_channelCount, static_cast<unsigned>(channel), state);
}

int CLoadCard5521::SetCurrentSense(int channel) {
    auto count = static_cast<int>(m_channelCount);
    bool plain = channel >= 0 && channel <= count;
    // The caller may put the flag into the number itself: 131 is channel 3 with the flag. 128
    // alone is refused, although 0 is accepted and gives 128 when the flag is set.
    bool flagged = channel >= kSenseFlag + 1 && channel <= kSenseFlag + count;
    if (!plain && !flagged) return kOutOfRange;
    // With the flag set, channel 3 becomes 128 | 3 = 131; passing 131 gives the same with the flag
    // on or off. The shadow changes before the write, so it holds the new value even if the write
    // fails.
    m_senseShadow = static_cast<std::uint8_t>(static_cast<unsigned>(m_senseFlag | channel) & 0xFFu);
    int rc = WriteOwn(kSenseRegister, m_senseShadow);
    if (rc != kOk) return rc;
    Delay(m_senseSettleTicks);
    return kOk;
}

int CLoadCard5521::GetCurrentSense(int* value) {
    *value = m_senseShadow;
    return kOk;
}

// Nothing is sent to the card here: the flag takes effect with the next SetCurrentSense.
// Initialize clears it.
int CLoadCard5521::SetCurrentSenseFlag(int on) {
    m_senseFlag = on != 0 ? kSenseFlag : 0;
    return kOk;
}

void CLoadCard5521::DescribeCapabilities(SLUCardCapabilities* caps) const {
    DescribeIdentity(kM5521A.identity, SLU_FAMILY_DUAL_LOAD, caps);
    caps->channels = static_cast<int>(kM5521A.channelCount);
    caps->loadsPerChannel = kM5521A.lastLoad;
    caps->channelCodeRule = SLU_CHANNEL_CODE_SELECTOR;
    caps->powerSwitches = static_cast<int>(kM5521A.channelCount);
    caps->currentSense = 1;
}

namespace {
// clang-format off
constexpr BankRow k5521Banks[] = {
    {"switch",   SLU_BANK_LOAD_SWITCH,   0, kM5521A.channelCount, "channel", kSwitchBank,    0, SettleOrder::kAfterSuccess},
    {"selector", SLU_BANK_LOAD_SELECTOR, 0, kM5521A.channelCount, "channel", kSelectorBank,  0, SettleOrder::kAfterSuccess},
    {"power",    SLU_BANK_POWER_SWITCH,  0, kM5521A.channelCount, "channel", kPowerBank5521, 0, SettleOrder::kAfterWrite},
};
// clang-format on
}  // namespace

// The 3 is the number of rows in k5521Banks. A new row needs this count raised and a case in
// BankShadow.
BankList CLoadCard5521::Banks() const { return {k5521Banks, 3}; }

int CLoadCard5521::ExtraState(std::uint8_t** bytes, int capacity) {
    // The order is fixed for whoever stores these bytes by position. The result is 2 even when
    // capacity is smaller, so the caller can tell that pointers were left out.
    std::uint8_t* extra[] = {&m_senseShadow, &m_senseFlag};
    for (int i = 0; i < 2 && i < capacity; ++i) bytes[i] = extra[i];
    return 2;
}

// The bank number is the row's position in k5521Banks, so the cases must keep the order of that
// table.
std::uint8_t* CLoadCard5521::BankShadow(int bank) {
    switch (bank) {
        case 0: return m_switchShadow;
        case 1: return m_selectorShadow;
        case 2: return m_powerShadow;
        default: return nullptr;
    }
}

int CLoadCard5521::ReadLoadStatus(int* status) {
    int low = 0;
    int rc = ReadOwn(kStatusRegister, &low);
    if (rc != kOk) return rc;
    int control = 0;
    rc = ReadOwn(kControlRegister5521, &control);
    // Half a status is no status: nothing is written unless both reads worked.
    if (rc != kOk) return rc;
    *status = low | static_cast<int>((static_cast<unsigned>(control) & 0x80u) << 1);
    return kOk;
}

}  // namespace slu
