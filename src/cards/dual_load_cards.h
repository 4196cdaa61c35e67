// The dual-load load cards: channels that each reach more than one load.
//
// The switch functions take a channel code, channel * 10 + load. Register 1
// carries the ready bit in bit 7 and status bits below it. Each class adds
// ReadLoadStatus after the interface's operations, for code that holds the
// concrete card.
//
// The M5522A and M5523A differ only in the constants of their rows in
// kDualLoadBankModels, so one class template over the row serves both; the
// M5521A, with its selector and current sense, is a class of its own.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "cards/slot_interface.h"

namespace slu {

struct DualLoadModel {
    CardIdentity identity;
    std::uint32_t channelCount;
    // The load digits a channel code may carry.
    int firstLoad;
    int lastLoad;
    // Channels 2k-1 and 2k share power switch k, and the channel is checked
    // before anything else: no write and no wait for one outside the card.
    bool pairedPower;
};

namespace dual_load {

constexpr CardKind kLoad = kLoadCardKind;

// clang-format off
//   ID     kind   text                                                   settle    ch  load digits  paired power
inline constexpr DualLoadModel kM5521A =
    {{{7}, kLoad, "Quorvex M5521A 16-Channel Dual-Load Card",            100000},  16, 0, 2,        false};

inline constexpr DualLoadModel kDualLoadBankModels[] = {
    {{{5}, kLoad, "Quorvex M5522A 24-Channel Low-Resistance Load Card",   40000},  24, 1, 4,        false},
    {{{6}, kLoad, "Quorvex M5523A 48-Channel High-Density Load Card",     40000},  48, 1, 2,        true},
};
// clang-format on

// Register 1 of every model: the ready bit and the load status bits.
constexpr int kStatusRegister = 1;
constexpr int kReadyMask = 0x80;

// The M5522A and M5523A.
constexpr int kClearAllRegister = 2;
constexpr int kClearAllValue = 0xFF;
constexpr int kFirstStatusRegister = 3;  // status registers 1..3
constexpr int kStatusRegisterCount = 3;
constexpr std::uint8_t kLoadBank = 6;
constexpr std::uint8_t kPowerBank = 18;
constexpr int kLoadStatusMask = 0x03;

struct ChannelCode {
    int channel;
    int load;
};

// Splits channel * 10 + load; false for a code the model does not have
// (a negative one included).
bool Decode(const DualLoadModel& model, int code, ChannelCode* out);

// The unit status of a dual-load card is a read of its own register 1 whose
// value is not used.
int UnitStatus(CSLUSlotInterface& card, int* status);

}  // namespace dual_load

using dual_load::kDualLoadBankModels;
using dual_load::kM5521A;

// M5521A: 16 channels, each with a channel switch, a selector between its two
// loads and a power switch, and a current-sense register with a flag bit.
class CLoadCard5521 : public CSLUSlotInterface {
public:
    CLoadCard5521();

    // Reads register 1 of the card's own slot and reports 0.
    int GetUnitStatus(int* status) override;
    int Initialize() override;
    // Load digit 0: the channel's switch; 1 and 2: the selector picks that
    // load, and the state is ignored.
    int SetSwitch(int code, int state) override;
    // Load digit 0: the channel's switch; 1 and 2: 1 when load 2 is selected.
    int GetSwitch(int code, int* state) override;
    int GetChannelCount() override;
    // Ready is bit 7 of register 1.
    int WaitReady() override;
    int SetPowerSwitch(int channel, int state) override;
    int GetPowerSwitch(int channel, int* state) override;
    // Channel 0..16, or 129..144 with the flag bit given in the value itself.
    int SetCurrentSense(int channel) override;
    // The byte last written to register 3, flag bit included.
    int GetCurrentSense(int* value) override;
    // Takes effect at the next SetCurrentSense; writes nothing.
    int SetCurrentSenseFlag(int on) override;
    // Switches and selectors together; as SetSwitch, the wait follows only
    // writes that all succeeded.
    int SetSwitches(const SLULoadSwitchEntry* entries, int count, int* writes) override;
    int SetPowerSwitches(const SLULoadSwitchEntry* entries, int count, int* writes) override;
    void DescribeCapabilities(SLUCardCapabilities* caps) const override;
    BankList Banks() const override;
    std::uint8_t* BankShadow(int bank) override;
    // Register 1 in bits 0-7, bit 7 of register 2 in bit 8.
    virtual int ReadLoadStatus(int* status);

    std::uint32_t m_channelCount;
    int ExtraState(std::uint8_t** bytes, int capacity) override;

    std::uint8_t m_senseFlag = 0;              // 0 or 0x80
    std::uint8_t m_selectorShadow[2] = {};     // registers 8-9, set: load 2
    std::uint8_t m_switchShadow[2] = {};       // registers 4-5
    std::uint8_t m_powerShadow[2] = {};        // registers 6-7
    std::uint8_t m_senseShadow = 0;            // register 3
};

// The M5522A and M5523A: a load bank from register 6 with lastLoad loads per
// channel, a power bank from register 18, the clear-all register and three
// status registers.
template <std::size_t Row>
class CDualLoadBankCard final : public CSLUSlotInterface {
    static_assert(Row < std::size(kDualLoadBankModels), "no row of kDualLoadBankModels describes this model");
    static constexpr const DualLoadModel& kModel = kDualLoadBankModels[Row];
    static constexpr unsigned kLoadBits = kModel.channelCount * static_cast<unsigned>(kModel.lastLoad);
    static constexpr unsigned kPowerBits = kModel.pairedPower ? kModel.channelCount / 2 : kModel.channelCount;

public:
    CDualLoadBankCard() : m_channelCount(kModel.channelCount) { Configure(kModel.identity); }

    int GetUnitStatus(int* status) override { return dual_load::UnitStatus(*this, status); }

    // One write of 0xFF to register 2 clears the whole card.
    int Initialize() override {
        int rc = WriteOwn(dual_load::kClearAllRegister, dual_load::kClearAllValue);
        if (rc != kOk) return rc;
        Delay(m_settleTicks);
        // The card has cleared every load and power register itself.
        m_loadShadow.fill(0);
        m_powerShadow.fill(0);
        return kOk;
    }

    int SetSwitch(int code, int state) override {
        dual_load::ChannelCode c{};
        if (!dual_load::Decode(kModel, code, &c)) return kBadChannelCode;
        return SetBankBit(m_loadShadow.data(), kLoadBits, LoadBit(c), state, dual_load::kLoadBank);
    }

    int GetSwitch(int code, int* state) override {
        dual_load::ChannelCode c{};
        if (!dual_load::Decode(kModel, code, &c)) return kBadChannelCode;
        return GetShadowBit(m_loadShadow.data(), kLoadBits, LoadBit(c), state);
    }

    int GetChannelCount() override { return static_cast<int>(m_channelCount); }

    // Status registers 1..3 are registers 3..5; the value goes straight into
    // the caller's variable.
    int ReadStatusRegister(int index, int* value) override {
        if (index < 1 || index > dual_load::kStatusRegisterCount) return kBadChannelCode;
        return ReadOwn(dual_load::kFirstStatusRegister + index - 1, value);
    }

    int WaitReady() override { return PollReady(dual_load::kReadyMask); }

    // The load bank's registers hold several channels each; one write per
    // register byte serves them all.
    int SetSwitches(const SLULoadSwitchEntry* entries, int count, int* writes) override {
        return SetBatch(entries, count, SettleOrder::kAfterWrite, writes,
                        [this](const SLULoadSwitchEntry& entry, CRegisterBatch& batch) {
                            dual_load::ChannelCode c{};
                            if (!dual_load::Decode(kModel, entry.channel, &c)) return static_cast<int>(kBadChannelCode);
                            return batch.SetBit(m_loadShadow.data(), kLoadBits, LoadBit(c), entry.state != 0,
                                                dual_load::kLoadBank);
                        });
    }

    int SetPowerSwitches(const SLULoadSwitchEntry* entries, int count, int* writes) override {
        return SetBatch(entries, count, SettleOrder::kAfterWrite, writes,
                        [this](const SLULoadSwitchEntry& entry, CRegisterBatch& batch) {
                            unsigned bit = 0;
                            if (!PowerBit(entry.channel, &bit)) return static_cast<int>(kOutOfRange);
                            return batch.SetBit(m_powerShadow.data(), m_channelCount, bit, entry.state != 0,
                                                dual_load::kPowerBank);
                        });
    }

    // On the M5522A an out-of-range channel still takes the settle wait.
    int SetPowerSwitch(int channel, int state) override {
        unsigned bit = 0;
        if (!PowerBit(channel, &bit)) return kOutOfRange;
        return SetBankBit(m_powerShadow.data(), m_channelCount, bit, state, dual_load::kPowerBank);
    }

    int GetPowerSwitch(int channel, int* state) override {
        unsigned bit = 0;
        if (!PowerBit(channel, &bit)) return kOutOfRange;
        return GetShadowBit(m_powerShadow.data(), m_channelCount, bit, state);
    }

    void DescribeCapabilities(SLUCardCapabilities* caps) const override {
        DescribeIdentity(kModel.identity, SLU_FAMILY_DUAL_LOAD, caps);
        caps->channels = static_cast<int>(kModel.channelCount);
        caps->loadsPerChannel = kModel.lastLoad;
        caps->channelCodeRule = SLU_CHANNEL_CODE_LOAD;
        caps->powerSwitches = static_cast<int>(kModel.channelCount);
    }

    static constexpr BankRow kBanks[] = {
        {"switch", SLU_BANK_LOAD_SWITCH, 0, kLoadBits, "load", dual_load::kLoadBank, 0, SettleOrder::kAfterWrite},
        {"power", SLU_BANK_POWER_SWITCH, 0, kPowerBits, kModel.pairedPower ? "pair" : "channel", dual_load::kPowerBank,
         0, SettleOrder::kAfterWrite},
    };
    BankList Banks() const override { return {kBanks, 2}; }
    std::uint8_t* BankShadow(int bank) override {
        return bank == 0 ? m_loadShadow.data() : bank == 1 ? m_powerShadow.data() : nullptr;
    }

    // Bits 0-1 of register 1.
    virtual int ReadLoadStatus(int* status) {
        int value = 0;
        int rc = ReadOwn(dual_load::kStatusRegister, &value);
        if (rc != kOk) return rc;
        *status = value & dual_load::kLoadStatusMask;
        return kOk;
    }

    std::uint32_t m_channelCount;
    std::array<std::uint8_t, (kLoadBits + 7) / 8> m_loadShadow{};    // registers 6..
    std::array<std::uint8_t, (kPowerBits + 7) / 8> m_powerShadow{};  // registers 18..

private:
    // Bank bit (channel - 1) * loads + (load - 1), counted from 1 here.
    static unsigned LoadBit(const dual_load::ChannelCode& c) {
        return static_cast<unsigned>((c.channel - 1) * kModel.lastLoad + (c.load - 1)) + 1u;
    }

    // The power bit of a channel; false for a channel the card refuses
    // before anything is sent.
    bool PowerBit(int channel, unsigned* bit) const {
        if (!kModel.pairedPower) {
            *bit = static_cast<unsigned>(channel);
            return true;
        }
        if (channel < 1 || channel > static_cast<int>(m_channelCount)) return false;
        *bit = (static_cast<unsigned>(channel) + 1u) / 2u;
        return true;
    }
};

// The model classes, one per row of kDualLoadBankModels, by the model's name.
using CLoadCard5522 = CDualLoadBankCard<ModelRow(kDualLoadBankModels, "M5522A")>;
using CLoadCard5523 = CDualLoadBankCard<ModelRow(kDualLoadBankModels, "M5523A")>;

}  // namespace slu
