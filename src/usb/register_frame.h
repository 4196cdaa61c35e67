// The 8-byte command frames the unit decodes, and the 8-byte reply to a read.
#pragma once

#include <cstdint>

namespace slu {

constexpr unsigned kFrameSize = 8;
constexpr std::uint8_t kReadCommand = 0x0B;
constexpr std::uint8_t kWriteCommand = 0x0A;
// Byte 3 of the reply holds the register's value.
constexpr unsigned kReplyValueByte = 3;

struct RegisterFrame {
    std::uint8_t bytes[kFrameSize];
};

// Bits 7..5 carry the unit address, bits 4..0 the slot. Nothing is masked: a
// slot above 31 spills into the address bits and the address -1 sets them
// all, which is what the unit sees from the hardware's own arithmetic.
inline std::uint8_t AddressByte(int unitAddress, int slot) {
    return static_cast<std::uint8_t>((static_cast<unsigned>(unitAddress) << 5) | static_cast<unsigned>(slot));
}

inline RegisterFrame ReadFrame(int unitAddress, int slot, int reg) {
    return {{kReadCommand, AddressByte(unitAddress, slot), static_cast<std::uint8_t>(reg), 0xFF, 0xFF, 0xFF, 0xFF,
             0xFF}};
}

inline RegisterFrame WriteFrame(int unitAddress, int slot, int reg, int value) {
    return {{kWriteCommand, AddressByte(unitAddress, slot), static_cast<std::uint8_t>(reg),
             static_cast<std::uint8_t>(value), 0xFF, 0xFF, 0xFF, 0xFF}};
}

}  // namespace slu
