// What a card sees of its unit: register reads and writes of a slot.
#pragma once

namespace slu {

class CRegisterAccess {
public:
    // 0 with *value holding the register's 8-bit content, else the driver's
    // code with *value untouched.
    virtual int ReadRegister(int slot, int reg, int* value) = 0;
    // Sends the low 8 bits of value; 0 or the driver's code.
    virtual int WriteRegister(int slot, int reg, int value) = 0;

protected:
    ~CRegisterAccess() = default;
};

}  // namespace slu
