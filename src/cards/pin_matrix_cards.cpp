/*
 * Drives the pin matrix cards' relays by register writes and remembers the result in shadow bytes.
 * A public relay call picks a Group (shadow, relay count, first register) or a nibble of register
 * 4, and one shared setter or getter then checks the relay number, with setters writing to the
 * card and getters answering from the shadow. The GND, DAC1 and DAC2 relays take another path, a
 * read-modify-write of the control register. Initialize and OpenAllRelays act on the whole card
 * and must leave the shadows matching it, since later single-relay writes build on those bytes.
 */
#include "cards/pin_matrix_cards.h"

namespace slu {
namespace {

// Register 2: the card's control register. Two whole-byte values; apart from
// them only the GND, DAC1 and DAC2 bits are changed.
constexpr int kControlRegister = 2;
// Bits 1 to 3 are zero in this value and in kOpenAllValue, so writing either one also clears the
// GND, DAC1 and DAC2 bits. The two values differ only in bit 0.
constexpr int kInitializeValue = 0x21;
constexpr int kOpenAllValue = 0x20;
// These three are bit positions for WithBit and Bit, not masks: position 3 stands for the mask
// 0x08.
constexpr unsigned kGndBit = 1;
constexpr unsigned kDac1Bit = 2;
constexpr unsigned kDac2Bit = 3;

// Register 4: protection-bypass relays in one nibble, upper-nibble relays in
// bits 4-7.
constexpr std::uint8_t kProtectionRegister = 4;
constexpr unsigned kNibbleRelayCount = 4;

// Changes one bit and keeps the others: WithBit(0x21, 2, true) gives 0x25, and clearing bit 2
// again gives 0x21.
unsigned WithBit(unsigned value, unsigned bit, bool set) { return set ? value | (1u << bit) : value & ~(1u << bit); }
std::uint8_t Bit(unsigned value, unsigned bit) { return static_cast<std::uint8_t>((value >> bit) & 1u); }

}  // namespace

// Copies the model's constants into the object and sends nothing to the card.
template <PinMatrixModelId Id>
CPinMatrix<Id>::CPinMatrix() : m_instBusCount(kModel.instBusCount), m_pinCount(kModel.pinCount) {
    m_description = kModel.description;
    m_cardId = kModel.cardId;
    m_settleTicks = kModel.settleTicks;
}

// Touches memory only. Callers pair it with a control-register write that resets the card, because
// clearing the shadows alone would make the next relay write drop its neighbours' bits.
template <PinMatrixModelId Id>
void CPinMatrix<Id>::ClearShadows() {
    m_dac1State = 0;
    m_dac2State = 0;
    m_gndState = 0;
    m_protectionShadow = 0;
    m_uutToInstBusShadow.fill(0);
    m_auxShadow.fill(0);
    for (auto& shadow : m_aBusToInstBusShadow) shadow.fill(0);
    for (auto& shadow : m_aBusToRowShadow) shadow.fill(0);
}

template <PinMatrixModelId Id>
int CPinMatrix<Id>::Initialize() {
    // The shadows are cleared before the write, so they read as all open even when the write
    // fails; OpenAllRelays uses the opposite order.
    ClearShadows();
    int rc = WriteOwn(kControlRegister, kInitializeValue);
    if (rc != kOk) return rc;
    Delay(m_settleTicks);
    return kOk;
}

template <PinMatrixModelId Id>
int CPinMatrix<Id>::OpenAllRelays() {
    int rc = WriteOwn(kControlRegister, kOpenAllValue);
    // The relays may still be closed: the shadows keep what they know.
    if (rc != kOk) return rc;
    // The shadows still show the old states during this wait and are cleared only after it.
    Delay(m_settleTicks);
    ClearShadows();
    return kOk;
}

// Any non-zero argument sets its relay's bit. With 0x21 in the register, dac1 = 1 and the other
// two 0, the value written back is 0x25.
template <PinMatrixModelId Id>
int CPinMatrix<Id>::SetDac1Dac2GndRelay(std::uint8_t dac1, std::uint8_t dac2, std::uint8_t gnd) {
    if (!kModel.hasDacGnd) return kNotSupported;
    int value = 0;
    // The register is read first because its remaining bits have no shadow here, and the write
    // below must return them unchanged. A failed read ends the call with nothing written and the
    // stored states untouched.
    int rc = ReadOwn(kControlRegister, &value);
    if (rc != kOk) return rc;
    m_dac1State = dac1;
    m_dac2State = dac2;
    m_gndState = gnd;
    auto bits = static_cast<unsigned>(value);
    bits = WithBit(bits, kDac1Bit, dac1 != 0);
    bits = WithBit(bits, kDac2Bit, dac2 != 0);
    bits = WithBit(bits, kGndBit, gnd != 0);
    // The mask keeps the value within the one byte a register holds.
    rc = WriteOwn(kControlRegister, static_cast<int>(bits & 0xFFu));
    if (rc != kOk) return rc;
    Delay(m_settleTicks);
    return kOk;
}

template <PinMatrixModelId Id>
int CPinMatrix<Id>::GetDac1Dac2GndRelay(std::uint8_t* dac1, std::uint8_t* dac2, std::uint8_t* gnd) {
    if (!kModel.hasDacGnd) return kNotSupported;
    int value = 0;
    int rc = ReadOwn(kControlRegister, &value);
    if (rc != kOk) return rc;
    auto bits = static_cast<unsigned>(value);
    *gnd = Bit(bits, kGndBit);
    *dac1 = Bit(bits, kDac1Bit);
    *dac2 = Bit(bits, kDac2Bit);
    // The stored states follow what the card reported, so a read corrects them if they had
    // drifted. After a failed read, neither they nor the caller's variables change.
    m_dac1State = *dac1;
    m_dac2State = *dac2;
    m_gndState = *gnd;
    return kOk;
}

// ---- Register 4 ---------------------------------------------------------------

template <PinMatrixModelId Id>
int CPinMatrix<Id>::SetNibbleRelay(bool upper, unsigned relay, int close) {
    if (relay < 1 || relay > kNibbleRelayCount) return kOutOfRange;
    // Both nibbles share one shadow byte because they share register 4, so setting a relay in one
    // nibble must carry along the bits of the other.
    int rc = SetNibbleBit(upper, &m_protectionShadow, static_cast<int>(relay), close, kProtectionRegister);
    // The wait follows a failed write too, as in SetGroupRelay; only a refused relay number
    // returns without it.
    Delay(m_settleTicks);
    return rc;
}

// Checked like the setter, so that no relay number reports another relay's bit.
template <PinMatrixModelId Id>
int CPinMatrix<Id>::GetNibbleRelay(bool upper, unsigned relay, int* state) {
    if (relay < 1 || relay > kNibbleRelayCount) return kOutOfRange;
    return GetNibbleBit(upper, &m_protectionShadow, static_cast<int>(relay), state);
}

// Where protectionUpper is true, as on the R4620A and R4621A, this moves the same four relays as
// SetUpperNibbleRelay. On the other models the two functions reach different nibbles.
template <PinMatrixModelId Id>
int CPinMatrix<Id>::SetProtectionBypassRelay(unsigned relay, int state) {
    return SetNibbleRelay(kModel.protectionUpper, relay, state);
}

template <PinMatrixModelId Id>
int CPinMatrix<Id>::GetProtectionBypassRelay(unsigned relay, int* state) {
    return GetNibbleRelay(kModel.protectionUpper, relay, state);
}

template <PinMatrixModelId Id>
int CPinMatrix<Id>::SetUpperNibbleRelay(unsigned relay, int state) {
    return SetNibbleRelay(true, relay, state);
}

template <PinMatrixModelId Id>
int CPinMatrix<Id>::GetUpperNibbleRelay(unsigned relay, int* state) {
    return GetNibbleRelay(true, relay, state);
}

// ---- Byte-wide relay groups ------------------------------------------------------

template <PinMatrixModelId Id>
typename CPinMatrix<Id>::Group CPinMatrix<Id>::UutToInstBus() {
    // The Group points into this object's own shadow, so a change made through it is remembered by
    // the card. A model without these relays yields first register 0, which the shared setter and
    // getter refuse.
    return {m_uutToInstBusShadow.data(), m_instBusCount, kModel.uutToInstBusFirst};
}

template <PinMatrixModelId Id>
typename CPinMatrix<Id>::Group CPinMatrix<Id>::Aux() {
    return {m_auxShadow.data(), m_pinCount, kModel.auxFirst};
}

// The bus counts from 1 and is not checked here, so callers must pass 1 to 4. Bus 2 on the R4610A
// gives index 1: first register 22 and 24 relays, hence registers 22 to 24.
template <PinMatrixModelId Id>
typename CPinMatrix<Id>::Group CPinMatrix<Id>::ABusToInstBus(int bus) {
    return {m_aBusToInstBusShadow[bus - 1].data(), m_instBusCount, kModel.aBusToInstBusFirst[bus - 1]};
}

template <PinMatrixModelId Id>
typename CPinMatrix<Id>::Group CPinMatrix<Id>::ABusToRow(int bus) {
    return {m_aBusToRowShadow[bus - 1].data(), m_pinCount, kModel.aBusToRowFirst[bus - 1]};
}

template <PinMatrixModelId Id>
int CPinMatrix<Id>::SetGroupRelay(Group group, unsigned relay, int close) {
    // Tested before the range, so that a missing group, whose count may be 0, answers
    // kNotSupported and not kOutOfRange.
    if (group.firstRegister == 0) return kNotSupported;
    // This check protects both memory and neighbouring relays. Aux relay 41 on the R4610A would
    // fall in byte 5 of a five-byte shadow and in register 14, which belongs to the ABus 1 to
    // instrument bus group.
    if (relay < 1 || relay > group.count) return kOutOfRange;
    int rc = SetBitUnchecked(group.shadow, relay, close, group.firstRegister);
    // The relay may have moved even when the write reports a failure.
    Delay(m_settleTicks);
    return rc;
}

template <PinMatrixModelId Id>
int CPinMatrix<Id>::GetGroupRelay(Group group, unsigned relay, int* state) {
    if (group.firstRegister == 0) return kNotSupported;
    if (relay < 1 || relay > group.count) return kOutOfRange;
    // The answer comes from the shadow, with no card access and no wait, so it is the remembered
    // state and not a measurement.
    return GetBitUnchecked(group.shadow, relay, state);
}

template <PinMatrixModelId Id>
int CPinMatrix<Id>::SetUutToInstBusRelay(unsigned relay, int state) {
    return SetGroupRelay(UutToInstBus(), relay, state);
}
template <PinMatrixModelId Id>
int CPinMatrix<Id>::SetAuxRelay(unsigned relay, int state) {
    return SetGroupRelay(Aux(), relay, state);
}
template <PinMatrixModelId Id>
int CPinMatrix<Id>::SetABus1ToInstrumentBusRelay(unsigned relay, int state) {
    return SetGroupRelay(ABusToInstBus(1), relay, state);
}
template <PinMatrixModelId Id>
int CPinMatrix<Id>::SetABus2ToInstrumentBusRelay(unsigned relay, int state) {
    return SetGroupRelay(ABusToInstBus(2), relay, state);
}
template <PinMatrixModelId Id>
int CPinMatrix<Id>::SetABus3ToInstrumentBusRelay(unsigned relay, int state) {
    return SetGroupRelay(ABusToInstBus(3), relay, state);
}
template <PinMatrixModelId Id>
int CPinMatrix<Id>::SetABus4ToInstrumentBusRelay(unsigned relay, int state) {
    return SetGroupRelay(ABusToInstBus(4), relay, state);
}
template <PinMatrixModelId Id>
int CPinMatrix<Id>::SetABus1ToRowRelay(unsigned relay, int state) {
    return SetGroupRelay(ABusToRow(1), relay, state);
}
template <PinMatrixModelId Id>
int CPinMatrix<Id>::SetABus2ToRowRelay(unsigned relay, int state) {
    return SetGroupRelay(ABusToRow(2), relay, state);
}
template <PinMatrixModelId Id>
int CPinMatrix<Id>::SetABus3ToRowRelay(unsigned relay, int state) {
    return SetGroupRelay(ABusToRow(3), relay, state);
}
template <PinMatrixModelId Id>
int CPinMatrix<Id>::SetABus4ToRowRelay(unsigned relay, int state) {
    return SetGroupRelay(ABusToRow(4), relay, state);
}

template <PinMatrixModelId Id>
int CPinMatrix<Id>::GetUutToInstBusRelay(unsigned relay, int* state) {
    return GetGroupRelay(UutToInstBus(), relay, state);
}
template <PinMatrixModelId Id>
int CPinMatrix<Id>::GetAuxRelay(unsigned relay, int* state) {
    return GetGroupRelay(Aux(), relay, state);
}
template <PinMatrixModelId Id>
int CPinMatrix<Id>::GetABus1ToInstrumentBusRelay(unsigned relay, int* state) {
    return GetGroupRelay(ABusToInstBus(1), relay, state);
}
template <PinMatrixModelId Id>
int CPinMatrix<Id>::GetABus2ToInstrumentBusRelay(unsigned relay, int* state) {
    return GetGroupRelay(ABusToInstBus(2), relay, state);
}
template <PinMatrixModelId Id>
int CPinMatrix<Id>::GetABus3ToInstrumentBusRelay(unsigned relay, int* state) {
    return GetGroupRelay(ABusToInstBus(3), relay, state);
}
template <PinMatrixModelId Id>
int CPinMatrix<Id>::GetABus4ToInstrumentBusRelay(unsigned relay, int* state) {
    return GetGroupRelay(ABusToInstBus(4), relay, state);
}
template <PinMatrixModelId Id>
int CPinMatrix<Id>::GetABus1ToRowRelay(unsigned relay, int* state) {
    return GetGroupRelay(ABusToRow(1), relay, state);
}
template <PinMatrixModelId Id>
int CPinMatrix<Id>::GetABus2ToRowRelay(unsigned relay, int* state) {
    return GetGroupRelay(ABusToRow(2), relay, state);
}
template <PinMatrixModelId Id>
int CPinMatrix<Id>::GetABus3ToRowRelay(unsigned relay, int* state) {
    return GetGroupRelay(ABusToRow(3), relay, state);
}
template <PinMatrixModelId Id>
int CPinMatrix<Id>::GetABus4ToRowRelay(unsigned relay, int* state) {
    return GetGroupRelay(ABusToRow(4), relay, state);
}

// ---- Load-card operations: not a pin card's -----------------------------------

template <PinMatrixModelId Id>
int CPinMatrix<Id>::SetSwitch(int, int) {
    return kNotSupported;
}
template <PinMatrixModelId Id>
int CPinMatrix<Id>::GetSwitch(int, int*) {
    return kNotSupported;
}
template <PinMatrixModelId Id>
int CPinMatrix<Id>::GetChannelCount() {
    // The error code stands in place of a count, so a caller must compare the result with
    // kNotSupported before using it as a number.
    return kNotSupported;
}
template <PinMatrixModelId Id>
int CPinMatrix<Id>::ReadStatusRegister(int, int*) {
    return kNotSupported;
}
// Refuses the interface's checked shadow helpers; the relay functions above go through
// SetBitUnchecked, GetBitUnchecked and the nibble helpers instead.
template <PinMatrixModelId Id>
int CPinMatrix<Id>::SetShadowBit(std::uint8_t*, unsigned, unsigned, int, std::uint8_t) {
    return kNotSupported;
}
template <PinMatrixModelId Id>
int CPinMatrix<Id>::GetShadowBit(const std::uint8_t*, unsigned, unsigned, int*) {
    return kNotSupported;
}

// The member definitions live in this source file, so each model needs its instantiation here;
// without it, other sources that use that model would not link.
template class CPinMatrix<PinMatrixModelId::k4610>;
template class CPinMatrix<PinMatrixModelId::k4611>;
template class CPinMatrix<PinMatrixModelId::k4620>;
template class CPinMatrix<PinMatrixModelId::k4621>;

}  // namespace slu
