// The single-load load cards. Every channel has a load switch; most models
// add a power switch per channel and a current-sense selector. The registers
// are write-only, so each card keeps a shadow byte of every register it
// writes and answers read-backs from the shadows.
//
// The models differ only in their constants and a few quirks, which stand in
// one row each of kSingleLoadModels; one class template over the row does
// the rest, and the model class names are aliases of it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "cards/slot_interface.h"

namespace slu {

struct SingleLoadModel {
    enum class Sense : std::uint8_t {
        kNone,     // no selector: register 3 is not a sense register
        kChannel,  // register 3 takes the channel number
        kPair,     // register 3 takes (channel + 1) / 2: one code per channel pair
    };
    // The wait that follows one register write of Initialize.
    enum class StepWait : std::uint8_t { kNone, kSettle, kSense };
    struct Step {
        std::uint8_t reg;  // 0 ends the sequence
        StepWait wait;
    };
    static constexpr int kMaxInitSteps = 6;

    CardIdentity identity;
    std::uint32_t channelCount;
    std::uint8_t switchBank;  // first register, 8 channels per register
    std::uint8_t powerBank;   // first register; 0: no power switches
    Sense sense;
    // Where the settle wait of SetSwitch and SetCurrentSense falls.
    SettleOrder switchSettle;
    // Initialize writes 0 to these registers in this order.
    Step init[kMaxInitSteps];
};

namespace single_load {

// Short names for the table below.
constexpr SingleLoadModel::StepWait S = SingleLoadModel::StepWait::kSettle;
constexpr SingleLoadModel::StepWait M = SingleLoadModel::StepWait::kSense;  // the 1-ms current-sense wait
constexpr SingleLoadModel::StepWait N = SingleLoadModel::StepWait::kNone;
constexpr SingleLoadModel::Sense kPair = SingleLoadModel::Sense::kPair;
constexpr SingleLoadModel::Sense kChan = SingleLoadModel::Sense::kChannel;
constexpr SingleLoadModel::Sense kNoSense = SingleLoadModel::Sense::kNone;
constexpr SettleOrder kAfter = SettleOrder::kAfterWrite;
constexpr SettleOrder kBefore = SettleOrder::kBeforeWrite;
constexpr std::uint8_t kNoPower = 0;
constexpr CardKind kLoad = kLoadCardKind;

// clang-format off
inline constexpr SingleLoadModel kSingleLoadModels[] = {
//   ID     kind   text                                                 settle    ch  sw  power     reg 3     wait     Initialize
    {{{ 1}, kLoad, "Quorvex R2401A 8-Channel High-Current Load Card",    170000},  8, 4, 5,        kPair,    kAfter,  {{4, S}, {5, S}, {3, M}}},
    {{{ 2}, kLoad, "Quorvex R2402A 16-Channel High-Current Load Card",   170000}, 16, 4, 6,        kChan,    kAfter,  {{4, S}, {6, S}, {5, S}, {7, S}}},
    {{{ 3}, kLoad, "Quorvex R2403A 24-Channel Medium-Current Load Card",  80000}, 24, 3, 6,        kNoSense, kAfter,  {{3, S}, {6, S}, {4, S}, {7, S}, {5, S}, {8, S}}},
    {{{ 4}, kLoad, "Quorvex R2404B 8-Channel 30A Load Card",             150000},  8, 4, kNoPower, kChan,    kAfter,  {{4, S}, {3, M}}},
    {{{24}, kLoad, "Quorvex W3301A 24-Channel Medium-Current Load Card",  80000}, 24, 4, 7,        kChan,    kAfter,  {{4, S}, {7, S}, {5, S}, {8, S}, {6, S}, {9, S}}},
    {{{25}, kLoad, "Quorvex W3302 8-Channel 40A Load Card",              200000},  8, 4, kNoPower, kChan,    kBefore, {{4, S}, {3, N}}},
    {{{32}, kLoad, "Quorvex W3303 16-Channel 15A Load Card",             200000}, 16, 4, 6,        kChan,    kAfter,  {{4, S}, {6, N}, {5, S}, {7, N}}},
};
// clang-format on

}  // namespace single_load

using single_load::kSingleLoadModels;

namespace single_load {

// Register 3 selects the channel whose current is sensed, on every model
// that has the selector.
constexpr std::uint8_t kSenseRegister = 3;

constexpr std::uint32_t BankBytes(const SingleLoadModel& m) { return (m.channelCount + 7u) / 8u; }

constexpr bool InBank(std::uint8_t reg, std::uint8_t first, std::uint32_t bytes) {
    return first != 0 && reg >= first && reg < first + bytes;
}

constexpr bool IsSenseRegister(const SingleLoadModel& m, std::uint8_t reg) {
    return m.sense != SingleLoadModel::Sense::kNone && reg == kSenseRegister;
}

// Every register that Initialize writes is one the card keeps a shadow of.
constexpr bool InitStepsHaveShadows() {
    for (const SingleLoadModel& m : kSingleLoadModels) {
        for (const SingleLoadModel::Step& step : m.init) {
            if (step.reg == 0) break;
            if (!IsSenseRegister(m, step.reg) && !InBank(step.reg, m.switchBank, BankBytes(m)) &&
                !InBank(step.reg, m.powerBank, BankBytes(m))) {
                return false;
            }
        }
    }
    return true;
}
static_assert(InitStepsHaveShadows(), "an Initialize register has no shadow");

}  // namespace single_load

template <std::size_t Row>
class CSingleLoadCard final : public CSLUSlotInterface {
    static_assert(Row < std::size(kSingleLoadModels), "no row of kSingleLoadModels describes this model");
    static constexpr const SingleLoadModel& kModel = kSingleLoadModels[Row];
    static constexpr std::size_t kBankBytes = single_load::BankBytes(kModel);
    static constexpr bool kHasPower = kModel.powerBank != single_load::kNoPower;
    static constexpr bool kHasSense = kModel.sense != SingleLoadModel::Sense::kNone;

public:
    CSingleLoadCard() : m_channelCount(kModel.channelCount) { Configure(kModel.identity); }

    // Brings the registers the model lists to 0, each shadow byte cleared
    // just before its write. The first failed write ends it.
    int Initialize() override {
        for (const SingleLoadModel::Step& step : kModel.init) {
            if (step.reg == 0) break;
            std::uint8_t* shadow = ShadowOf(step.reg);
            *shadow = 0;
            int rc = WriteOwn(step.reg, *shadow);
            if (rc != kOk) return rc;
            if (step.wait == SingleLoadModel::StepWait::kSettle) Delay(m_settleTicks);
            if (step.wait == SingleLoadModel::StepWait::kSense) Delay(m_senseSettleTicks);
        }
        return kOk;
    }

    // The wait is taken also when the channel is out of range or the write
    // fails; a switch without its wait is still switched.
    int SetSwitch(int channel, int state) override {
        return SetBankBit(m_switchShadow.data(), m_channelCount, static_cast<unsigned>(channel), state,
                          kModel.switchBank, kModel.switchSettle);
    }
    int GetSwitch(int channel, int* state) override {
        return GetShadowBit(m_switchShadow.data(), m_channelCount, static_cast<unsigned>(channel), state);
    }
    int GetChannelCount() override { return static_cast<int>(m_channelCount); }

    int SetPowerSwitch(int channel, int state) override {
        if (!kHasPower) return CSLUSlotInterface::SetPowerSwitch(channel, state);
        return SetBankBit(m_powerShadow.data(), m_channelCount, static_cast<unsigned>(channel), state,
                          kModel.powerBank);
    }
    int GetPowerSwitch(int channel, int* state) override {
        if (!kHasPower) return CSLUSlotInterface::GetPowerSwitch(channel, state);
        return GetShadowBit(m_powerShadow.data(), m_channelCount, static_cast<unsigned>(channel), state);
    }

    // The W3302 keeps its wait before the write.
    int SetSwitches(const SLULoadSwitchEntry* entries, int count, int* writes) override {
        return SetBankBatch(entries, count, m_switchShadow.data(), m_channelCount, kModel.switchBank,
                            kModel.switchSettle, writes);
    }
    int SetPowerSwitches(const SLULoadSwitchEntry* entries, int count, int* writes) override {
        if (!kHasPower) return CSLUSlotInterface::SetPowerSwitches(entries, count, writes);
        return SetBankBatch(entries, count, m_powerShadow.data(), m_channelCount, kModel.powerBank,
                            SettleOrder::kAfterWrite, writes);
    }

    // Channel 0 selects no channel and is accepted.
    int SetCurrentSense(int channel) override {
        if (!kHasSense) return CSLUSlotInterface::SetCurrentSense(channel);
        unsigned selected = static_cast<unsigned>(channel);
        if (selected > m_channelCount) return kOutOfRange;
        m_senseShadow = static_cast<std::uint8_t>(selected);
        if (kModel.switchSettle == SettleOrder::kBeforeWrite) {
            Delay(m_senseSettleTicks);
            return WriteOwn(single_load::kSenseRegister, m_senseShadow);
        }
        unsigned code = kModel.sense == SingleLoadModel::Sense::kPair ? (selected + 1u) / 2u : selected;
        int rc = WriteOwn(single_load::kSenseRegister, static_cast<int>(code));
        if (rc != kOk) return rc;
        Delay(m_senseSettleTicks);
        return kOk;
    }
    // The channel last selected, not the code written for it.
    int GetCurrentSense(int* channel) override {
        if (!kHasSense) return CSLUSlotInterface::GetCurrentSense(channel);
        *channel = m_senseShadow;
        return kOk;
    }

    static constexpr BankRow kBanks[] = {
        {"switch", SLU_BANK_LOAD_SWITCH, 0, kModel.channelCount, "channel", kModel.switchBank, 0, kModel.switchSettle},
        {"power", SLU_BANK_POWER_SWITCH, 0, kModel.channelCount, "channel", kModel.powerBank, 0,
         SettleOrder::kAfterWrite},
    };
    BankList Banks() const override { return {kBanks, kHasPower ? 2 : 1}; }
    std::uint8_t* BankShadow(int bank) override {
        return bank == 0 ? m_switchShadow.data() : bank == 1 && kHasPower ? m_powerShadow.data() : nullptr;
    }

    void DescribeCapabilities(SLUCardCapabilities* caps) const override {
        DescribeIdentity(kModel.identity, SLU_FAMILY_SINGLE_LOAD, caps);
        caps->channels = static_cast<int>(kModel.channelCount);
        caps->loadsPerChannel = 1;
        caps->channelCodeRule = SLU_CHANNEL_CODE_PLAIN;
        caps->powerSwitches = kHasPower ? static_cast<int>(kModel.channelCount) : 0;
        caps->currentSense = kHasSense ? 1 : 0;
    }

    int ExtraState(std::uint8_t** bytes, int capacity) override {
        if (capacity > 0) bytes[0] = &m_senseShadow;
        return 1;
    }

    std::uint32_t m_channelCount;
    std::uint8_t m_senseShadow = 0;  // register 3, on the models with the selector
    std::array<std::uint8_t, kBankBytes> m_switchShadow{};
    std::array<std::uint8_t, kHasPower ? kBankBytes : 0> m_powerShadow{};

private:
    // The shadow byte that mirrors a register of the card.
    std::uint8_t* ShadowOf(std::uint8_t reg) {
        if (single_load::IsSenseRegister(kModel, reg)) return &m_senseShadow;
        if (single_load::InBank(reg, kModel.switchBank, kBankBytes)) return &m_switchShadow[reg - kModel.switchBank];
        return m_powerShadow.data() + (reg - kModel.powerBank);
    }
};

// The model classes, one per row of kSingleLoadModels, by the model's name.
using CLoadCard2401 = CSingleLoadCard<ModelRow(kSingleLoadModels, "R2401A")>;
using CLoadCard2402 = CSingleLoadCard<ModelRow(kSingleLoadModels, "R2402A")>;
using CLoadCard2403 = CSingleLoadCard<ModelRow(kSingleLoadModels, "R2403A")>;
using CLoadCard2404 = CSingleLoadCard<ModelRow(kSingleLoadModels, "R2404B")>;
using CLoadCardW3301 = CSingleLoadCard<ModelRow(kSingleLoadModels, "W3301A")>;
using CLoadCardW3302A = CSingleLoadCard<ModelRow(kSingleLoadModels, "W3302")>;
using CLoadCardW3303A = CSingleLoadCard<ModelRow(kSingleLoadModels, "W3303")>;

}  // namespace slu
