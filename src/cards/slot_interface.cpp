/*
 * Gives card classes their shared behaviour: register access, bit setting through shadow bytes,
 * settle waits and refusals for what a card lacks. A single bit goes through its shadow straight
 * to WriteOwn. A batch first collects new byte values in a CRegisterBatch, leaving the shadows
 * alone, and WriteBatchDeferred then stores and sends them. WriteOwn notes each register whose
 * write failed, so that a later batch sends it again. m_unit and m_slot must be set before any
 * register call.
 */
#include "cards/slot_interface.h"

#include <algorithm>

#include "platform/timing.h"

namespace slu {
namespace {

// Clamps the reported minimum to at least 1 and at most the maximum: a range of 0 to 16 gives 1,
// and 5 to 16 gives 5.
std::uint32_t TimerPeriod() {
    unsigned minPeriod = 0;
    unsigned maxPeriod = 0;
    // Without the capabilities, ask for the finest period there is.
    if (!CurrentClock().GetTimerCaps(&minPeriod, &maxPeriod)) return 1;
    return std::min(std::max(minPeriod, 1u), maxPeriod);
}

}  // namespace

// The period comes from the clock current at construction and is kept for the object's life; Delay
// uses a clock installed later with this same period.
CSLUSlotInterface::CSLUSlotInterface() : m_timerPeriod(TimerPeriod()) {}

CSLUSlotInterface::~CSLUSlotInterface() = default;

int CSLUSlotInterface::ReadCardID(int* cardId) {
    int value = -1;
    int rc = ReadOwn(0, &value);
    if (rc != kOk) return rc;
    *cardId = value;
    // The caller gets the full value but the member only its low 8 bits: 0x124 leaves 0x24 here. A
    // failed read changes neither.
    m_cardId = static_cast<std::uint8_t>(value);
    return kOk;
}

int CSLUSlotInterface::ReadCardConfiguration(std::uint8_t* configuration) {
    int value = 0;
    int rc = ReadOwn(1, &value);
    if (rc == kOk) *configuration = static_cast<std::uint8_t>(value);
    return rc;
}

int CSLUSlotInterface::GetUnitStatus(int* status) {
    int value = -1;
    // Addresses slot 0 directly, where ReadOwn would go to the card's own slot.
    int rc = m_unit->ReadRegister(0, 2, &value);
    if (rc != kOk) return rc;
    *status = value & 1;
    return kOk;
}

// The settle wait: a one-shot timer at the finest resolution the platform
// gives, raised for this one wait only and given back on every path. The
// wait is reported (to the trace) once the timer runs, so that tracing does
// not lengthen the wait.
int CSLUSlotInterface::Delay(int ticks) {
    // One reference serves the whole wait, so the timer and the period go back to the clock they
    // came from even if another is installed meanwhile.
    const ClockApi& clock = CurrentClock();
    clock.BeginPeriod(m_timerPeriod);
    void* timer = clock.CreateTimer();
    // A timer that cannot be armed would never fire: report it instead.
    bool armed = timer != nullptr && clock.SetTimer(timer, -static_cast<std::int64_t>(ticks));
    ReportWait(m_slot, ticks);
    if (armed) clock.WaitTimer(timer);
    clock.EndPeriod(m_timerPeriod);
    if (timer != nullptr) clock.CloseTimer(timer);
    return armed ? kOk : kTimerFailed;
}

int CSLUSlotInterface::SetSwitch(int, int) { return kNotSupported; }
int CSLUSlotInterface::GetSwitch(int, int*) { return kNotSupported; }
int CSLUSlotInterface::GetChannelCount() { return kNotSupported; }
int CSLUSlotInterface::ReadStatusRegister(int, int*) { return kNotSupported; }

int CSLUSlotInterface::WaitReady() { return PollReady(0x01); }

int CSLUSlotInterface::PollReady(int readyMask) {
    int last = 0;
    for (int polls = 0; polls < 1000; ++polls) {
        int rc = ReadOwn(1, &last);
        if (rc != kOk) return rc;
        if ((last & readyMask) != 0) return kOk;
        // A failed wait ends the polling, since going on without it would use up the 1000 reads in
        // a burst. The waits of a full run add up to one second.
        rc = Delay(kTicksPerMs);
        if (rc != kOk) return rc;
    }
    return kNotReady;
}

int CSLUSlotInterface::SetPowerSwitch(int, int) { return kNotSupported; }
int CSLUSlotInterface::GetPowerSwitch(int, int*) { return kNotSupported; }
int CSLUSlotInterface::SetCurrentSense(int) { return kNotSupported; }
int CSLUSlotInterface::GetCurrentSense(int*) { return kNotSupported; }
int CSLUSlotInterface::SetCurrentSenseFlag(int) { return kNotSupported; }

int CSLUSlotInterface::SetShadowBit(std::uint8_t* shadow, unsigned count, unsigned n, int on,
                                    std::uint8_t firstRegister) {
    // n is unsigned, so a negative number cast by a caller arrives as a huge one and is refused
    // too. Zero needs its own test: n - 1 would wrap and select byte 255 of the shadow.
    if (n > count || n == 0) return kOutOfRange;
    return SetBitUnchecked(shadow, n, on, firstRegister);
}

int CSLUSlotInterface::GetShadowBit(const std::uint8_t* shadow, unsigned count, unsigned n, int* on) {
    if (n > count || n == 0) return kOutOfRange;
    return GetBitUnchecked(shadow, n, on);
}

void CSLUSlotInterface::Configure(const CardIdentity& identity) {
    m_description = identity.description;
    m_cardId = identity.cardIds[0];
    m_settleTicks = identity.settleTicks;
}

void CSLUSlotInterface::DescribeIdentity(const CardIdentity& identity, int family, SLUCardCapabilities* caps) {
    caps->family = family;
    caps->cardId = identity.cardIds[0];
    caps->settleTicks = identity.settleTicks;
}

void CSLUSlotInterface::DescribeCapabilities(SLUCardCapabilities*) const {}

int CSLUSlotInterface::SetBankBit(std::uint8_t* shadow, unsigned count, unsigned n, int on, std::uint8_t firstRegister,
                                  SettleOrder order) {
    if (order == SettleOrder::kBeforeWrite) Delay(m_settleTicks);
    // The bounded write of this class: a card that refuses the bounded
    // helpers to its callers still sets its banks through it.
    int rc = CSLUSlotInterface::SetShadowBit(shadow, count, n, on, firstRegister);
    if (order == SettleOrder::kAfterWrite || (order == SettleOrder::kAfterSuccess && rc == kOk)) Delay(m_settleTicks);
    return rc;
}

int CRegisterBatch::SetBit(std::uint8_t* shadow, unsigned count, unsigned n, bool on, std::uint8_t firstRegister) {
    if (n > count || n == 0) return kOutOfRange;
    // For n = 10 and firstRegister 4, byte is 1, reg is 5 and mask is 0x02.
    unsigned byte = (n - 1u) / 8u;
    std::size_t reg = (firstRegister + byte) % kRegisters;
    // The first entry for a register starts from the current shadow, so bits that no entry names
    // keep their state. Later entries build on m_value, and the last one wins when a bit comes
    // twice.
    if (m_shadow[reg] == nullptr) {
        m_shadow[reg] = &shadow[byte];
        m_value[reg] = shadow[byte];
    }
    unsigned mask = 1u << ((n - 1u) % 8u);
    m_value[reg] = static_cast<std::uint8_t>(on ? m_value[reg] | mask : m_value[reg] & ~mask);
    return kOk;
}

int CSLUSlotInterface::SetSwitches(const SLULoadSwitchEntry*, int, int*) { return kNotSupported; }
int CSLUSlotInterface::SetPowerSwitches(const SLULoadSwitchEntry*, int, int*) { return kNotSupported; }
int CSLUSlotInterface::SetRelays(const SLUPinRelayEntry*, int, int*) { return kNotSupported; }

int CSLUSlotInterface::SetBankBatch(const SLULoadSwitchEntry* entries, int count, std::uint8_t* shadow,
                                    unsigned bits, std::uint8_t firstRegister, SettleOrder order, int* writes) {
    return SetBatch(entries, count, order, writes, [&](const SLULoadSwitchEntry& entry, CRegisterBatch& batch) {
        return batch.SetBit(shadow, bits, static_cast<unsigned>(entry.channel), entry.state != 0, firstRegister);
    });
}

int CSLUSlotInterface::WriteBatch(const CRegisterBatch& batch, SettleOrder order, int* writes) {
    bool waitDue = false;
    int rc = WriteBatchDeferred(batch, order, writes, &waitDue);
    if (waitDue) Delay(m_settleTicks);
    return rc;
}

int CSLUSlotInterface::WriteBatchDeferred(const CRegisterBatch& batch, SettleOrder order, int* writes, bool* waitDue) {
    int made = 0;
    bool sent = false;
    int rc = kOk;
    for (std::size_t reg = 0; reg < CRegisterBatch::kRegisters && rc == kOk; ++reg) {
        std::uint8_t* shadow = batch.m_shadow[reg];
        // Skips registers the batch did not touch and those whose shadow already holds the value,
        // unless their last write failed. Without that exception, repeating a failed batch would
        // find the shadow already changed and send nothing for that register.
        if (shadow == nullptr || (*shadow == batch.m_value[reg] && !m_unsent.test(reg))) continue;
        if (order == SettleOrder::kBeforeWrite) Delay(m_settleTicks);
        *shadow = batch.m_value[reg];
        // The shadow keeps its new value even if this write fails. The loop then ends, with the
        // shadows of later registers still unchanged.
        rc = WriteOwn(static_cast<int>(reg), *shadow);
        sent = true;
        if (rc == kOk) ++made;
    }
    *waitDue = sent && (order == SettleOrder::kAfterWrite || (order == SettleOrder::kAfterSuccess && rc == kOk));
    *writes = made;
    return rc;
}

BankList CSLUSlotInterface::Banks() const { return {nullptr, 0}; }
std::uint8_t* CSLUSlotInterface::BankShadow(int) { return nullptr; }
int CSLUSlotInterface::ExtraState(std::uint8_t**, int) { return 0; }

int CSLUSlotInterface::StateBytes(std::uint8_t** bytes, int capacity) {
    int count = 0;
    auto add = [&](std::uint8_t* byte) {
        for (int i = 0; i < std::min(count, capacity); ++i) {
            if (bytes[i] == byte) return;
        }
        if (count < capacity) bytes[count] = byte;
        ++count;
    };
    BankList banks = Banks();
    for (int b = 0; b < banks.count; ++b) {
        std::uint8_t* shadow = BankShadow(b);
        if (shadow == nullptr) continue;
        const BankRow& row = banks.rows[b];
        // Rounds up to whole bytes after adding the offset: 10 elements from bit 4 end at bit 13
        // and need (10 + 4 + 7) / 8 = 2 bytes.
        unsigned size = (row.elements + row.bitOffset + 7u) / 8u;
        for (unsigned k = 0; k < size; ++k) add(shadow + k);
    }
    std::uint8_t* extra[8] = {};
    int extras = ExtraState(extra, 8);
    for (int i = 0; i < extras && i < 8; ++i) add(extra[i]);
    return count;
}

int CSLUSlotInterface::OpenAllRelays() { return kNotSupported; }
int CSLUSlotInterface::SetDac1Dac2GndRelay(std::uint8_t, std::uint8_t, std::uint8_t) { return kNotSupported; }
int CSLUSlotInterface::GetDac1Dac2GndRelay(std::uint8_t*, std::uint8_t*, std::uint8_t*) { return kNotSupported; }

int CSLUSlotInterface::SetNibbleBit(bool upper, std::uint8_t* shadow, int n, int on, std::uint8_t reg) {
    // For n = 1 this gives bit 4 in the upper nibble and bit 0 in the lower. The register is
    // written whole, so the other nibble is sent along from the shadow.
    unsigned bit = (static_cast<unsigned>(n) + (upper ? 4u : 0u) - 1u) % 8u;
    if (on != 0) {
        *shadow = static_cast<std::uint8_t>(*shadow | (1u << bit));
    } else {
        *shadow = static_cast<std::uint8_t>(*shadow & ~(1u << bit));
    }
    return WriteOwn(reg, *shadow);
}

int CSLUSlotInterface::GetNibbleBit(bool upper, const std::uint8_t* shadow, int n, int* on) {
    unsigned bit = (static_cast<unsigned>(n) + (upper ? 4u : 0u) - 1u) % 8u;
    *on = (*shadow >> bit) & 1u;
    return kOk;
}

int CSLUSlotInterface::SetGroupRelay(int, unsigned, unsigned, int) { return kNotSupported; }
int CSLUSlotInterface::GetGroupRelay(int, unsigned, unsigned, int*) { return kNotSupported; }

int CSLUSlotInterface::SetBitUnchecked(std::uint8_t* shadow, unsigned n, int on, std::uint8_t firstRegister) {
    unsigned byte = ((n - 1u) / 8u) % 256u;
    unsigned bit = (n - 1u) % 8u;
    if (on != 0) {
        shadow[byte] = static_cast<std::uint8_t>(shadow[byte] | (1u << bit));
    } else {
        shadow[byte] = static_cast<std::uint8_t>(shadow[byte] & ~(1u << bit));
    }
    // Sends the byte even when the bit did not change, unlike a batch. A failed write leaves the
    // shadow changed and the register marked in m_unsent.
    return WriteOwn(static_cast<int>(firstRegister + byte), shadow[byte]);
}

int CSLUSlotInterface::GetBitUnchecked(const std::uint8_t* shadow, unsigned n, int* on) {
    unsigned byte = ((n - 1u) / 8u) % 256u;
    *on = (shadow[byte] >> ((n - 1u) % 8u)) & 1u;
    return kOk;
}

CDummyCard::CDummyCard() {
    m_description = "NO CARD";
    m_cardId = 0;
    m_settleTicks = 0;
    m_slot = -1;
}

// These overrides answer kPlaceholder without touching a register. Calls the class does not
// override, such as SetPowerSwitch, still give the base's kNotSupported.
int CDummyCard::Initialize() { return kPlaceholder; }
int CDummyCard::SetSwitch(int, int) { return kPlaceholder; }
int CDummyCard::GetSwitch(int, int*) { return kPlaceholder; }
int CDummyCard::GetChannelCount() { return kPlaceholder; }
int CDummyCard::SetSwitches(const SLULoadSwitchEntry*, int, int*) { return kPlaceholder; }

}  // namespace slu
