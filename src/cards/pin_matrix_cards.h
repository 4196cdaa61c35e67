// The pin matrix cards: relay matrices that connect pins to four analog buses,
// rows and an instrument bus.
//
// The four models behave alike and differ only in their constants, their
// register maps and the relay groups they have, so one class template serves
// them all, parameterised by the model's row of kPinMatrixModels. Every relay
// register is write-only: each group keeps a shadow byte per register, relay r
// being bit (r - 1) mod 8 of byte (r - 1) div 8, which mirrors register
// first + (r - 1) div 8.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "cards/slot_interface.h"

namespace slu {

constexpr int kAnalogBusCount = 4;

struct PinMatrixModel {
    std::uint8_t cardId;  // reported whichever of the model's IDs the scan read
    const char* description;
    std::uint32_t pinCount;      // relays of the aux group and of each ABus-to-row group
    std::uint32_t instBusCount;  // relays of the UUT- and each ABus-to-instrument-bus group
    std::int32_t settleTicks;
    bool protectionUpper;  // protection-bypass relays in bits 4-7 of register 4, else 0-3
    bool hasDacGnd;        // GND, DAC1, DAC2 relays in bits 1, 2, 3 of register 2
    // First register of each group; 0 where the model lacks the group.
    std::uint8_t uutToInstBusFirst;
    std::uint8_t auxFirst;
    std::uint8_t aBusToInstBusFirst[kAnalogBusCount];
    std::uint8_t aBusToRowFirst[kAnalogBusCount];
};

enum class PinMatrixModelId : int { k4610, k4611, k4620, k4621 };

// Columns: card ID, description, pins, instrument-bus relays, settle ticks,
// protection bypass in the upper nibble, GND/DAC1/DAC2 relays, first register
// of the UUT-to-instrument-bus and aux groups, of ABus 1..4 to instrument bus
// and of ABus 1..4 to row.
inline constexpr PinMatrixModel kPinMatrixModels[] = {
    {67, "Quorvex R4610A 40-Pin Matrix Card", 40, 24, 10000, false, true,   6, 9, {14, 22, 30, 38}, {17, 25, 33, 41}},
    {71, "Quorvex R4611A 64-Pin Matrix Card", 64,  0, 10000, false, false,  0, 6, { 0,  0,  0,  0}, {14, 22, 30, 38}},
    {10, "Quorvex R4620A 32-Pin Matrix Card", 32, 16, 10000, true,  true,  26, 6, {28, 30, 32, 34}, {10, 14, 18, 22}},
    {11, "Quorvex R4621A 32-Pin Matrix Card", 32,  0, 10000, true,  false,  0, 6, { 0,  0,  0,  0}, {10, 14, 18, 22}},
};

template <PinMatrixModelId Id>
class CPinMatrix final : public CSLUSlotInterface {
    static constexpr const PinMatrixModel& kModel = kPinMatrixModels[static_cast<int>(Id)];
    static constexpr std::size_t kInstBusBytes = (kModel.instBusCount + 7) / 8;
    static constexpr std::size_t kPinBytes = (kModel.pinCount + 7) / 8;

public:
    CPinMatrix();

    // Zeroes the shadows, then writes 0x21 to the control register.
    int Initialize() override;
    int SetSwitch(int channel, int state) override;
    int GetSwitch(int channel, int* state) override;
    int GetChannelCount() override;
    int ReadStatusRegister(int index, int* value) override;
    // The pin cards address their relays through the unchecked and nibble
    // helpers; the bounded ones are not theirs.
    int SetShadowBit(std::uint8_t* shadow, unsigned count, unsigned n, int on, std::uint8_t firstRegister) override;
    int GetShadowBit(const std::uint8_t* shadow, unsigned count, unsigned n, int* on) override;
    // Writes 0x20 to the control register; the shadows follow only when the
    // write succeeded.
    int OpenAllRelays() override;
    // Read-modify-write of bits 2, 3 and 1 of the control register.
    int SetDac1Dac2GndRelay(std::uint8_t dac1, std::uint8_t dac2, std::uint8_t gnd) override;
    // Asks the card: the only read-back that does not come from a shadow.
    int GetDac1Dac2GndRelay(std::uint8_t* dac1, std::uint8_t* dac2, std::uint8_t* gnd) override;
    int SetUpperNibbleRelay(unsigned relay, int state) override;
    int SetProtectionBypassRelay(unsigned relay, int state) override;
    int GetUpperNibbleRelay(unsigned relay, int* state) override;
    int GetProtectionBypassRelay(unsigned relay, int* state) override;
    int SetUutToInstBusRelay(unsigned relay, int state) override;
    int SetAuxRelay(unsigned relay, int state) override;
    int SetABus1ToInstrumentBusRelay(unsigned relay, int state) override;
    int SetABus2ToInstrumentBusRelay(unsigned relay, int state) override;
    int SetABus3ToInstrumentBusRelay(unsigned relay, int state) override;
    int SetABus4ToInstrumentBusRelay(unsigned relay, int state) override;
    int SetABus1ToRowRelay(unsigned relay, int state) override;
    int SetABus2ToRowRelay(unsigned relay, int state) override;
    int SetABus3ToRowRelay(unsigned relay, int state) override;
    int SetABus4ToRowRelay(unsigned relay, int state) override;
    int GetUutToInstBusRelay(unsigned relay, int* state) override;
    int GetAuxRelay(unsigned relay, int* state) override;
    int GetABus1ToInstrumentBusRelay(unsigned relay, int* state) override;
    int GetABus2ToInstrumentBusRelay(unsigned relay, int* state) override;
    int GetABus3ToInstrumentBusRelay(unsigned relay, int* state) override;
    int GetABus4ToInstrumentBusRelay(unsigned relay, int* state) override;
    int GetABus1ToRowRelay(unsigned relay, int* state) override;
    int GetABus2ToRowRelay(unsigned relay, int* state) override;
    int GetABus3ToRowRelay(unsigned relay, int* state) override;
    int GetABus4ToRowRelay(unsigned relay, int* state) override;

    std::uint32_t m_instBusCount;
    std::uint32_t m_pinCount;
    // The GND/DAC1/DAC2 states last set or read back (models with them only).
    std::uint8_t m_dac1State = 0;
    std::uint8_t m_dac2State = 0;
    std::uint8_t m_gndState = 0;
    std::uint8_t m_protectionShadow = 0;  // register 4
    std::array<std::uint8_t, kInstBusBytes> m_uutToInstBusShadow{};
    std::array<std::uint8_t, kPinBytes> m_auxShadow{};
    std::array<std::array<std::uint8_t, kInstBusBytes>, kAnalogBusCount> m_aBusToInstBusShadow{};
    std::array<std::array<std::uint8_t, kPinBytes>, kAnalogBusCount> m_aBusToRowShadow{};

private:
    struct Group {
        std::uint8_t* shadow;
        std::uint32_t count;
        std::uint8_t firstRegister;  // 0: the model lacks the group
    };
    Group UutToInstBus();
    Group Aux();
    Group ABusToInstBus(int bus);
    Group ABusToRow(int bus);

    int SetGroupRelay(Group group, unsigned relay, int close);
    int GetGroupRelay(Group group, unsigned relay, int* state);
    int SetNibbleRelay(bool upper, unsigned relay, int close);
    int GetNibbleRelay(bool upper, unsigned relay, int* state);
    void ClearShadows();
};

using CPinMatrix4610 = CPinMatrix<PinMatrixModelId::k4610>;  // R4610A, card IDs 66 and 67
using CPinMatrix4611 = CPinMatrix<PinMatrixModelId::k4611>;  // R4611A, card IDs 70 and 71
using CPinMatrix4620 = CPinMatrix<PinMatrixModelId::k4620>;  // R4620A, card ID 10
using CPinMatrix4621 = CPinMatrix<PinMatrixModelId::k4621>;  // R4621A, card ID 11

extern template class CPinMatrix<PinMatrixModelId::k4610>;
extern template class CPinMatrix<PinMatrixModelId::k4611>;
extern template class CPinMatrix<PinMatrixModelId::k4620>;
extern template class CPinMatrix<PinMatrixModelId::k4621>;

}  // namespace slu
