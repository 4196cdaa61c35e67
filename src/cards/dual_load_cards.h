// The dual-load load cards: channels that each reach more than one load.
//
// The switch functions take a channel code, channel * 10 + load. Register 1
// carries the ready bit in bit 7 and status bits below it. Each class adds
// ReadLoadStatus after the interface's operations, for code that holds the
// concrete card.
#pragma once

#include <cstdint>

#include "cards/slot_interface.h"

namespace slu {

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
    // Register 1 in bits 0-7, bit 7 of register 2 in bit 8.
    virtual int ReadLoadStatus(int* status);

    std::uint32_t m_channelCount;
    std::int32_t m_senseFlag = 0;              // 0 or 0x80
    std::uint8_t m_selectorShadow[2] = {};     // registers 8-9, set: load 2
    std::uint8_t m_switchShadow[2] = {};       // registers 4-5
    std::uint8_t m_powerShadow[2] = {};        // registers 6-7
    std::uint8_t m_senseShadow = 0;            // register 3
};

// M5522A: 24 channels with four load switches each.
class CLoadCard5522 : public CSLUSlotInterface {
public:
    CLoadCard5522();

    int GetUnitStatus(int* status) override;
    // One write of 0xFF to register 2 clears the whole card.
    int Initialize() override;
    int SetSwitch(int code, int state) override;
    int GetSwitch(int code, int* state) override;
    int GetChannelCount() override;
    // Status registers 1..3 are registers 3..5; the value goes straight into
    // the caller's variable.
    int ReadStatusRegister(int index, int* value) override;
    int WaitReady() override;
    int SetPowerSwitch(int channel, int state) override;
    int GetPowerSwitch(int channel, int* state) override;
    // Bits 0-1 of register 1.
    virtual int ReadLoadStatus(int* status);

    std::uint32_t m_channelCount;
    std::uint8_t m_loadShadow[12] = {};   // registers 6-17
    std::uint8_t m_powerShadow[3] = {};   // registers 18-20
};

// M5523A: 48 channels with two load switches each; channels 2k-1 and 2k share
// one power switch.
class CLoadCard5523 : public CSLUSlotInterface {
public:
    CLoadCard5523();

    int GetUnitStatus(int* status) override;
    int Initialize() override;
    int SetSwitch(int code, int state) override;
    int GetSwitch(int code, int* state) override;
    int GetChannelCount() override;
    int ReadStatusRegister(int index, int* value) override;
    int WaitReady() override;
    int SetPowerSwitch(int channel, int state) override;
    int GetPowerSwitch(int channel, int* state) override;
    virtual int ReadLoadStatus(int* status);

    std::uint32_t m_channelCount;
    std::uint8_t m_loadShadow[12] = {};   // registers 6-17
    std::uint8_t m_powerShadow[3] = {};   // registers 18-20
};

}  // namespace slu
