// What a card sees of its unit: register reads and writes of a slot.
#pragma once

#include <cstdint>

namespace slu {

// One register byte a call is about to write: the unit fills in before,
// what the register held after its last successful write.
struct RegisterChange {
    int slot;
    int reg;
    std::uint8_t before;
    std::uint8_t after;
};

// How the writes a check let pass must be made: every bit that goes off
// first, and the cards' settle wait between the two passes.
struct WritePlan {
    bool twoPass = false;
    bool settleBetween = false;
};

class CRegisterAccess {
public:
    // 0 with *value holding the register's 8-bit content, else the driver's
    // code with *value untouched.
    virtual int ReadRegister(int slot, int reg, int* value) = 0;
    // Sends the low 8 bits of value; 0 or the driver's code.
    virtual int WriteRegister(int slot, int reg, int value) = 0;

    // The station's check of a call's writes before the first of them: 0
    // and the plan, or the refusal with nothing to be sent. Until the
    // matching EndWrites the single writes are not checked again; calls
    // nest, and only the outermost checks. split: the caller can make the
    // writes in two passes. Without a station every call passes.
    virtual int BeginWrites(RegisterChange* changes, int count, bool split, WritePlan* plan) = 0;
    virtual void EndWrites() = 0;
    // Whether a station's rules check the writes at all.
    virtual bool ChecksWrites() const = 0;
    // What slot's register holds after its last successful write (0 before
    // any).
    virtual std::uint8_t LastWritten(int slot, int reg) const = 0;

protected:
    ~CRegisterAccess() = default;
};

}  // namespace slu
