// A driver with nothing attached: what a machine without the hardware sees.
#include "usb/quickusb.h"

namespace slu {
namespace {

int NoFind(char* names, unsigned long length) {
    if (names != nullptr && length > 0) names[0] = '\0';
    return 0;
}
int NoOpen(void** handle, const char*) {
    if (handle != nullptr) *handle = nullptr;
    return 0;
}
int NoClose(void*) { return 0; }
int NoSetting(void*, unsigned short, unsigned short) { return 0; }
int NoWrite(void*, unsigned char*, unsigned long) { return 0; }
int NoRead(void*, unsigned char*, unsigned long* length) {
    if (length != nullptr) *length = 0;
    return 0;
}
int NoLastError(unsigned long* code) {
    if (code != nullptr) *code = kQuickUsbNoModule;
    return 1;
}

const QuickUsbApi kNoModule = {NoFind, NoOpen, NoClose, NoSetting, NoWrite, NoRead, NoLastError};

}  // namespace

const QuickUsbApi& NoModuleQuickUsb() { return kNoModule; }

}  // namespace slu
