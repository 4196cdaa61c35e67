// The seven single-load load cards. Every channel has a load switch; most
// models add a power switch per channel and a current-sense selector. The
// registers are write-only, so each card keeps a shadow byte of every
// register it writes and answers read-backs from the shadows.
//
// The models differ only in their constants and a few quirks, which live in
// one table (single_load_cards.cpp); the operations are written once there
// and each class hands them its own shadows.
#pragma once

#include <cstdint>

#include "cards/slot_interface.h"

namespace slu {

// What the shared operations of a single-load card work on: the card's own
// channel count and shadows, and the model's row of the constants table.
struct SingleLoadModel;
struct SingleLoadParts {
    const SingleLoadModel& model;
    std::uint32_t channelCount;
    std::uint8_t* switches;
    std::uint8_t* power;  // null: the model has no power switches
    std::uint8_t* sense;  // null: the model has no current-sense register
};

class CLoadCard2401 final : public CSLUSlotInterface {
public:
    CLoadCard2401();
    int Initialize() override;
    int SetSwitch(int channel, int state) override;
    int GetSwitch(int channel, int* state) override;
    int GetChannelCount() override;
    int SetPowerSwitch(int channel, int state) override;
    int GetPowerSwitch(int channel, int* state) override;
    int SetCurrentSense(int channel) override;
    int GetCurrentSense(int* channel) override;

    std::uint32_t m_channelCount;
    std::uint8_t m_senseShadow = 0;
    std::uint8_t m_switchShadow[1] = {};
    std::uint8_t m_powerShadow[1] = {};

private:
    SingleLoadParts Parts();
};

class CLoadCard2402 final : public CSLUSlotInterface {
public:
    CLoadCard2402();
    int Initialize() override;
    int SetSwitch(int channel, int state) override;
    int GetSwitch(int channel, int* state) override;
    int GetChannelCount() override;
    int SetPowerSwitch(int channel, int state) override;
    int GetPowerSwitch(int channel, int* state) override;
    int SetCurrentSense(int channel) override;
    int GetCurrentSense(int* channel) override;

    std::uint32_t m_channelCount;
    std::uint8_t m_senseShadow = 0;
    std::uint8_t m_switchShadow[2] = {};
    std::uint8_t m_powerShadow[2] = {};

private:
    SingleLoadParts Parts();
};

// No current-sense register: register 3 holds switches 1-8.
class CLoadCard2403 final : public CSLUSlotInterface {
public:
    CLoadCard2403();
    int Initialize() override;
    int SetSwitch(int channel, int state) override;
    int GetSwitch(int channel, int* state) override;
    int GetChannelCount() override;
    int SetPowerSwitch(int channel, int state) override;
    int GetPowerSwitch(int channel, int* state) override;

    std::uint32_t m_channelCount;
    std::uint8_t m_switchShadow[3] = {};
    std::uint8_t m_powerShadow[3] = {};

private:
    SingleLoadParts Parts();
};

// No power switches.
class CLoadCard2404 final : public CSLUSlotInterface {
public:
    CLoadCard2404();
    int Initialize() override;
    int SetSwitch(int channel, int state) override;
    int GetSwitch(int channel, int* state) override;
    int GetChannelCount() override;
    int SetCurrentSense(int channel) override;
    int GetCurrentSense(int* channel) override;

    std::uint32_t m_channelCount;
    std::uint8_t m_senseShadow = 0;
    std::uint8_t m_switchShadow[1] = {};

private:
    SingleLoadParts Parts();
};

class CLoadCardW3301 final : public CSLUSlotInterface {
public:
    CLoadCardW3301();
    int Initialize() override;
    int SetSwitch(int channel, int state) override;
    int GetSwitch(int channel, int* state) override;
    int GetChannelCount() override;
    int SetPowerSwitch(int channel, int state) override;
    int GetPowerSwitch(int channel, int* state) override;
    int SetCurrentSense(int channel) override;
    int GetCurrentSense(int* channel) override;

    std::uint32_t m_channelCount;
    std::uint8_t m_senseShadow = 0;
    std::uint8_t m_switchShadow[3] = {};
    std::uint8_t m_powerShadow[3] = {};

private:
    SingleLoadParts Parts();
};

// No power switches; waits before its switch and current-sense writes.
class CLoadCardW3302A final : public CSLUSlotInterface {
public:
    CLoadCardW3302A();
    int Initialize() override;
    int SetSwitch(int channel, int state) override;
    int GetSwitch(int channel, int* state) override;
    int GetChannelCount() override;
    int SetCurrentSense(int channel) override;
    int GetCurrentSense(int* channel) override;

    std::uint32_t m_channelCount;
    std::uint8_t m_switchShadow[1] = {};
    std::uint8_t m_senseShadow = 0;

private:
    SingleLoadParts Parts();
};

class CLoadCardW3303A final : public CSLUSlotInterface {
public:
    CLoadCardW3303A();
    int Initialize() override;
    int SetSwitch(int channel, int state) override;
    int GetSwitch(int channel, int* state) override;
    int GetChannelCount() override;
    int SetPowerSwitch(int channel, int state) override;
    int GetPowerSwitch(int channel, int* state) override;
    int SetCurrentSense(int channel) override;
    int GetCurrentSense(int* channel) override;

    std::uint32_t m_channelCount;
    std::uint8_t m_senseShadow = 0;
    std::uint8_t m_switchShadow[2] = {};
    std::uint8_t m_powerShadow[2] = {};

private:
    SingleLoadParts Parts();
};

}  // namespace slu
