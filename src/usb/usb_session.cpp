#include "usb/usb_session.h"

#include "result_code.h"
#include "usb/trace.h"

namespace slu {
namespace {

// Makes one driver call and writes its trace line while the trace is on.
template <typename Call, typename Line>
int Traced(Call call, Line line) {
    int ok = call();
    if (TraceOn()) line(ok);
    return ok;
}

}  // namespace

// A driver handle, once closed, is never passed to the driver again: the
// driver may give its value to the next module it opens. So the handle is
// forgotten before every open (an open that reports success but writes no
// handle leaves none) and after every close that succeeded.
int CUsbSession::Open() {
    m_moduleHandle = nullptr;
    return Traced([&] { return m_api->Open(&m_moduleHandle, m_moduleName.c_str()); },
                  [&](int ok) { TraceOpen(m_moduleName.c_str(), ok); });
}

int CUsbSession::Close() {
    int ok = Traced([&] { return m_api->Close(m_moduleHandle); },
                    [&](int done) { TraceClose(m_moduleName.c_str(), done); });
    if (ok != 0) m_moduleHandle = nullptr;
    return ok;
}

bool CUsbSession::OpenModule(const char* name) {
    m_moduleName = name;
    if (Open() == 0) return false;
    ++m_openCount;
    return true;
}

// While the module is not held open, every transfer opens it, makes its one
// call and closes it again; the close leaves the driver's last error alone.
template <typename Call>
bool CUsbSession::Transfer(Call call) {
    if (m_openCount == 0) {
        ++m_transferDepth;
        if (m_transferDepth == 1 && Open() == 0) {
            --m_transferDepth;
            return false;
        }
    }
    bool ok = call() != 0;
    if (m_transferDepth != 0) {
        if (m_transferDepth == 1) Close();
        --m_transferDepth;
    }
    return ok;
}

bool CUsbSession::WriteSetting(unsigned short setting, unsigned short value) {
    return Transfer([&] {
        return Traced([&] { return m_api->WriteSetting(m_moduleHandle, setting, value); },
                      [&](int ok) { TraceSetting(m_moduleName.c_str(), setting, value, ok); });
    });
}

bool CUsbSession::WriteData(std::uint8_t* frame) {
    return Transfer([&] {
        return Traced([&] { return m_api->WriteData(m_moduleHandle, frame, 8); },
                      [&](int ok) { TraceWrite(m_moduleName.c_str(), frame, 8, ok); });
    });
}

bool CUsbSession::ReadData(std::uint8_t* buffer, unsigned long* length) {
    return Transfer([&] {
        return Traced([&] { return m_api->ReadData(m_moduleHandle, buffer, length); },
                      [&](int ok) { TraceRead(m_moduleName.c_str(), buffer, length, ok); });
    });
}

// A module that is not held open has nothing of ours to close: the handle
// left from the last open was closed already, and the driver may since have
// given its value to another unit's module.
int CUsbSession::CloseModule() {
    if (m_openCount == 0) return kOk;
    // No handle to close: the open that counted gave none, or it was closed
    // already (a handle whose close failed is kept, and tried again).
    if (m_moduleHandle == nullptr) {
        --m_openCount;
        return kOk;
    }
    if (Close() == 0) return LastError();
    if (m_openCount > 0) --m_openCount;
    return 0;
}

int CUsbSession::LastError() const { return LastErrorCode(*m_api); }

}  // namespace slu
