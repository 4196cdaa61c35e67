#include "cards/dual_load_cards.h"

#include <algorithm>
#include <iterator>

namespace slu {
namespace {

struct DualLoadModel {
    std::uint8_t cardId;
    const char* description;
    std::uint32_t channelCount;
    std::int32_t settleTicks;
    // The load digits a channel code may carry.
    int firstLoad;
    int lastLoad;
};

enum DualLoadModelIndex { k5521, k5522, k5523 };

// Card ID, description, channels, settle ticks, load digits of the channel code.
const DualLoadModel kModels[] = {
    {7, "Quorvex M5521A 16-Channel Dual-Load Card",           16, 100000, 0, 2},
    {5, "Quorvex M5522A 24-Channel Low-Resistance Load Card", 24,  40000, 1, 4},
    {6, "Quorvex M5523A 48-Channel High-Density Load Card",   48,  40000, 1, 2},
};

// Register 1 of every model: the ready bit and the load status bits.
constexpr int kStatusRegister = 1;
constexpr int kReadyMask = 0x80;

// M5521A.
constexpr int kControlRegister5521 = 2;  // bit 7: load status bit 8
constexpr std::uint8_t kSenseRegister = 3;
constexpr std::uint8_t kSwitchBank = 4;
constexpr std::uint8_t kPowerBank5521 = 6;
constexpr std::uint8_t kSelectorBank = 8;
constexpr int kSenseFlag = 0x80;

// M5522A and M5523A.
constexpr int kClearAllRegister = 2;
constexpr int kClearAllValue = 0xFF;
constexpr int kFirstStatusRegister = 3;  // status registers 1..3
constexpr int kStatusRegisterCount = 3;
constexpr std::uint8_t kLoadBank = 6;
constexpr std::uint8_t kPowerBank = 18;
constexpr int kLoadStatusMask = 0x03;

template <typename Card>
void Describe(Card& card, const DualLoadModel& model) {
    card.m_description = model.description;
    card.m_cardId = model.cardId;
    card.m_settleTicks = model.settleTicks;
    card.m_channelCount = model.channelCount;
}

struct ChannelCode {
    int channel;
    int load;
};

// Splits channel * 10 + load; false for a code the model does not have
// (a negative one included).
bool Decode(const DualLoadModel& model, int code, ChannelCode* out) {
    int channel = code / 10;
    int load = code % 10;
    if (channel < 1 || channel > static_cast<int>(model.channelCount)) return false;
    if (load < model.firstLoad || load > model.lastLoad) return false;
    *out = {channel, load};
    return true;
}

// The unit status of a dual-load card is a read of its own register 1 whose
// value is not used.
int UnitStatus(CSLUSlotInterface& card, int* status) {
    int value = 0;
    int rc = card.m_unit->ReadRegister(card.m_slot, kStatusRegister, &value);
    if (rc != kOk) return rc;
    *status = 0;
    return kOk;
}

// What the two bank cards share: a 96-bit load bank from register 6, a power
// bank from register 18, the clear-all register and three status registers.
struct LoadBank {
    CSLUSlotInterface& card;
    const DualLoadModel& model;
    std::uint8_t* load;
    std::size_t loadBytes;
    std::uint8_t* power;
    std::size_t powerBytes;

    unsigned LoadBits() const { return model.channelCount * static_cast<unsigned>(model.lastLoad); }

    int Initialize() {
        int rc = card.m_unit->WriteRegister(card.m_slot, kClearAllRegister, kClearAllValue);
        if (rc != kOk) return rc;
        card.Delay(card.m_settleTicks);
        // The card has cleared every load and power register itself.
        std::fill(load, load + loadBytes, std::uint8_t{0});
        std::fill(power, power + powerBytes, std::uint8_t{0});
        return kOk;
    }

    // Bank bit (channel - 1) * loads + (load - 1), counted from 1 here.
    static unsigned LoadBit(const DualLoadModel& m, const ChannelCode& c) {
        return static_cast<unsigned>((c.channel - 1) * m.lastLoad + (c.load - 1)) + 1u;
    }

    int SetSwitch(int code, int state) {
        ChannelCode c{};
        if (!Decode(model, code, &c)) return kBadChannelCode;
        int rc = card.SetShadowBit(load, LoadBits(), LoadBit(model, c), state, kLoadBank);
        card.Delay(card.m_settleTicks);
        return rc;
    }

    int GetSwitch(int code, int* state) {
        ChannelCode c{};
        if (!Decode(model, code, &c)) return kBadChannelCode;
        return card.GetShadowBit(load, LoadBits(), LoadBit(model, c), state);
    }

    int ReadStatusRegister(int index, int* value) {
        if (index < 1 || index > kStatusRegisterCount) return kBadChannelCode;
        return card.m_unit->ReadRegister(card.m_slot, kFirstStatusRegister + index - 1, value);
    }

    int ReadLoadStatus(int* status) {
        int value = 0;
        int rc = card.m_unit->ReadRegister(card.m_slot, kStatusRegister, &value);
        if (rc != kOk) return rc;
        *status = value & kLoadStatusMask;
        return kOk;
    }
};

template <typename Card>
LoadBank BankOf(Card& card, DualLoadModelIndex model) {
    return {card, kModels[model], card.m_loadShadow, std::size(card.m_loadShadow), card.m_powerShadow,
            std::size(card.m_powerShadow)};
}

// M5523A: channels 2k-1 and 2k share power bit k.
bool ValidPowerChannel5523(const CLoadCard5523& card, int channel) {
    return channel >= 1 && channel <= static_cast<int>(card.m_channelCount);
}
unsigned PowerBit5523(int channel) { return (static_cast<unsigned>(channel) + 1u) / 2u; }

}  // namespace

// ---- M5521A -----------------------------------------------------------------

CLoadCard5521::CLoadCard5521() { Describe(*this, kModels[k5521]); }

int CLoadCard5521::GetUnitStatus(int* status) { return UnitStatus(*this, status); }

int CLoadCard5521::Initialize() {
    struct Step {
        std::uint8_t* shadow;
        int reg;
    };
    const Step steps[] = {
        {&m_powerShadow[0], kPowerBank5521},    {&m_powerShadow[1], kPowerBank5521 + 1},
        {&m_switchShadow[0], kSwitchBank},      {&m_switchShadow[1], kSwitchBank + 1},
        {&m_selectorShadow[0], kSelectorBank},  {&m_selectorShadow[1], kSelectorBank + 1},
    };
    for (const Step& step : steps) {
        *step.shadow = 0;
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
    if (!Decode(kModels[k5521], code, &c)) return kBadChannelCode;
    auto channel = static_cast<unsigned>(c.channel);
    int rc = c.load == 0 ? SetShadowBit(m_switchShadow, m_channelCount, channel, state, kSwitchBank)
                         : SetShadowBit(m_selectorShadow, m_channelCount, channel, c.load - 1, kSelectorBank);
    if (rc != kOk) return rc;
    Delay(m_settleTicks);
    return kOk;
}

int CLoadCard5521::GetSwitch(int code, int* state) {
    ChannelCode c{};
    if (!Decode(kModels[k5521], code, &c)) return kBadChannelCode;
    auto channel = static_cast<unsigned>(c.channel);
    return c.load == 0 ? GetShadowBit(m_switchShadow, m_channelCount, channel, state)
                       : GetShadowBit(m_selectorShadow, m_channelCount, channel, state);
}

int CLoadCard5521::GetChannelCount() { return static_cast<int>(m_channelCount); }

int CLoadCard5521::WaitReady() { return PollReady(kReadyMask); }

int CLoadCard5521::SetPowerSwitch(int channel, int state) {
    int rc = SetShadowBit(m_powerShadow, m_channelCount, static_cast<unsigned>(channel), state, kPowerBank5521);
    Delay(m_settleTicks);
    return rc;
}

int CLoadCard5521::GetPowerSwitch(int channel, int* state) {
    return GetShadowBit(m_powerShadow, m_channelCount, static_cast<unsigned>(channel), state);
}

int CLoadCard5521::SetCurrentSense(int channel) {
    auto count = static_cast<int>(m_channelCount);
    bool plain = channel >= 0 && channel <= count;
    bool flagged = channel >= kSenseFlag + 1 && channel <= kSenseFlag + count;
    if (!plain && !flagged) return kOutOfRange;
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

int CLoadCard5521::SetCurrentSenseFlag(int on) {
    m_senseFlag = on != 0 ? kSenseFlag : 0;
    return kOk;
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

// ---- M5522A -----------------------------------------------------------------

CLoadCard5522::CLoadCard5522() { Describe(*this, kModels[k5522]); }

int CLoadCard5522::GetUnitStatus(int* status) { return UnitStatus(*this, status); }
int CLoadCard5522::Initialize() { return BankOf(*this, k5522).Initialize(); }
int CLoadCard5522::SetSwitch(int code, int state) { return BankOf(*this, k5522).SetSwitch(code, state); }
int CLoadCard5522::GetSwitch(int code, int* state) { return BankOf(*this, k5522).GetSwitch(code, state); }
int CLoadCard5522::GetChannelCount() { return static_cast<int>(m_channelCount); }
int CLoadCard5522::ReadStatusRegister(int index, int* value) { return BankOf(*this, k5522).ReadStatusRegister(index, value); }
int CLoadCard5522::WaitReady() { return PollReady(kReadyMask); }
int CLoadCard5522::ReadLoadStatus(int* status) { return BankOf(*this, k5522).ReadLoadStatus(status); }

// One power switch per channel; an out-of-range channel still takes the
// settle wait.
int CLoadCard5522::SetPowerSwitch(int channel, int state) {
    int rc = SetShadowBit(m_powerShadow, m_channelCount, static_cast<unsigned>(channel), state, kPowerBank);
    Delay(m_settleTicks);
    return rc;
}

int CLoadCard5522::GetPowerSwitch(int channel, int* state) {
    return GetShadowBit(m_powerShadow, m_channelCount, static_cast<unsigned>(channel), state);
}

// ---- M5523A -----------------------------------------------------------------

CLoadCard5523::CLoadCard5523() { Describe(*this, kModels[k5523]); }

int CLoadCard5523::GetUnitStatus(int* status) { return UnitStatus(*this, status); }
int CLoadCard5523::Initialize() { return BankOf(*this, k5523).Initialize(); }
int CLoadCard5523::SetSwitch(int code, int state) { return BankOf(*this, k5523).SetSwitch(code, state); }
int CLoadCard5523::GetSwitch(int code, int* state) { return BankOf(*this, k5523).GetSwitch(code, state); }
int CLoadCard5523::GetChannelCount() { return static_cast<int>(m_channelCount); }
int CLoadCard5523::ReadStatusRegister(int index, int* value) { return BankOf(*this, k5523).ReadStatusRegister(index, value); }
int CLoadCard5523::WaitReady() { return PollReady(kReadyMask); }
int CLoadCard5523::ReadLoadStatus(int* status) { return BankOf(*this, k5523).ReadLoadStatus(status); }

// The channel is checked before anything else: no write and no wait for one
// outside 1..48.
int CLoadCard5523::SetPowerSwitch(int channel, int state) {
    if (!ValidPowerChannel5523(*this, channel)) return kOutOfRange;
    int rc = SetShadowBit(m_powerShadow, m_channelCount, PowerBit5523(channel), state, kPowerBank);
    Delay(m_settleTicks);
    return rc;
}

int CLoadCard5523::GetPowerSwitch(int channel, int* state) {
    if (!ValidPowerChannel5523(*this, channel)) return kOutOfRange;
    return GetShadowBit(m_powerShadow, m_channelCount, PowerBit5523(channel), state);
}

}  // namespace slu
