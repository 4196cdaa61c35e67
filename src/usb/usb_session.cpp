#include "usb/usb_session.h"

namespace slu {

bool CUsbSession::OpenModule(const char* name) {
    m_moduleName = name;
    if (m_api->Open(&m_moduleHandle, m_moduleName.c_str()) == 0) return false;
    ++m_openCount;
    return true;
}

// While the module is not held open, every transfer opens it, makes its one
// call and closes it again; the close leaves the driver's last error alone.
template <typename Call>
bool CUsbSession::Transfer(Call call) {
    if (m_openCount == 0) {
        ++m_transferDepth;
        if (m_transferDepth == 1 && m_api->Open(&m_moduleHandle, m_moduleName.c_str()) == 0) {
            --m_transferDepth;
            return false;
        }
    }
    bool ok = call() != 0;
    if (m_transferDepth != 0) {
        if (m_transferDepth == 1) m_api->Close(m_moduleHandle);
        --m_transferDepth;
    }
    return ok;
}

bool CUsbSession::WriteSetting(unsigned short setting, unsigned short value) {
    return Transfer([&] { return m_api->WriteSetting(m_moduleHandle, setting, value); });
}

bool CUsbSession::WriteData(std::uint8_t* frame) {
    return Transfer([&] { return m_api->WriteData(m_moduleHandle, frame, 8); });
}

bool CUsbSession::ReadData(std::uint8_t* buffer, unsigned long* length) {
    return Transfer([&] { return m_api->ReadData(m_moduleHandle, buffer, length); });
}

int CUsbSession::CloseModule() {
    if (m_api->Close(m_moduleHandle) == 0) return LastError();
    if (m_openCount > 0) --m_openCount;
    return 0;
}

int CUsbSession::LastError() const { return LastErrorCode(*m_api); }

}  // namespace slu
