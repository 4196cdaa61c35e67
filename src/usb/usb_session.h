// The USB link of one unit. The module is either held open (after
// OpenModule) or opened and closed again around every single transfer.
#pragma once

#include <cstdint>
#include <string>

#include "usb/quickusb.h"

namespace slu {

class CUsbSession {
public:
    explicit CUsbSession(const QuickUsbApi& api) : m_api(&api) {}

    // Stores a copy of name and opens it; on success the module is held open
    // (once more). True on success; the driver has the error code otherwise.
    bool OpenModule(const char* name);
    bool WriteSetting(unsigned short setting, unsigned short value);
    // Sends one 8-byte frame.
    bool WriteData(std::uint8_t* frame);
    // Reads one reply; *length is the room on entry.
    bool ReadData(std::uint8_t* buffer, unsigned long* length);
    // Closes the module once held open; 0 without a driver call when it is
    // not or no handle is held, or the driver's code.
    int CloseModule();

    // The driver's code for the call that failed last, taken as 32-bit.
    int LastError() const;

    const QuickUsbApi& Api() const { return *m_api; }

    std::int32_t m_openCount = 0;
    std::int32_t m_transferDepth = 0;
    void* m_moduleHandle = nullptr;
    std::string m_moduleName;

private:
    template <typename Call>
    bool Transfer(Call call);
    // The driver's open and close of the module, traced.
    int Open();
    int Close();

    const QuickUsbApi* m_api;
};

}  // namespace slu
