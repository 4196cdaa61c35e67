// What each card register of a unit holds after its last successful write,
// and how often each bit of it has gone from on to off: the element counts.
// Every write of every path passes CSLUDevice::WriteRegister, which keeps
// this, so a Poke and the bring-up's reset count as a batch does.
#pragma once

#include <cstdint>
#include <memory>
#include <new>

namespace slu {

class CElementLedger {
public:
    static constexpr int kSlots = 21;

    // slot 1..21, reg 0..255.
    std::uint8_t Written(int slot, int reg) const { return m_image[slot - 1][reg]; }
    void Record(int slot, int reg, std::uint8_t value) {
        std::uint8_t& held = m_image[slot - 1][reg];
        unsigned opened = static_cast<unsigned>(held & ~value) & 0xFFu;
        held = value;
        if (opened != 0) CountOpened(slot, reg, opened);
    }
    // What a register holds, known without a write of this handle (a unit
    // taken over with its read-backs): no count.
    void Seed(int slot, int reg, std::uint8_t value) { m_image[slot - 1][reg] = value; }
    // The unit's reset puts every card at its power-on state: all off.
    void ResetAll() {
        for (int slot = 1; slot <= kSlots; ++slot) {
            for (int reg = 0; reg < 256; ++reg) Record(slot, reg, 0);
        }
    }
    std::uint64_t Cycles(int slot, int reg, int bit) const {
        const std::unique_ptr<std::uint64_t[]>& c = m_cycles[slot - 1];
        return c ? c[static_cast<std::size_t>(reg) * 8u + static_cast<std::size_t>(bit)] : 0;
    }
    // false when memory cannot be had.
    bool SetCycles(int slot, int reg, int bit, std::uint64_t cycles) {
        if (!Cells(slot)) return false;
        m_cycles[slot - 1][static_cast<std::size_t>(reg) * 8u + static_cast<std::size_t>(bit)] = cycles;
        return true;
    }

private:
    bool Cells(int slot) {
        std::unique_ptr<std::uint64_t[]>& c = m_cycles[slot - 1];
        if (!c) c.reset(new (std::nothrow) std::uint64_t[256 * 8]());
        return c != nullptr;
    }
    void CountOpened(int slot, int reg, unsigned opened) {
        // A count that cannot be had is lost, not the write.
        if (!Cells(slot)) return;
        for (unsigned bit = 0; bit < 8; ++bit) {
            if ((opened >> bit) & 1u) ++m_cycles[slot - 1][static_cast<std::size_t>(reg) * 8u + bit];
        }
    }

    std::uint8_t m_image[kSlots][256] = {};
    // Allocated for a slot at its first count.
    std::unique_ptr<std::uint64_t[]> m_cycles[kSlots];
};

}  // namespace slu
