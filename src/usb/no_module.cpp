// A driver with nothing attached: what a machine without the hardware sees;
// and one whose library could not be loaded at all.
#include "usb/quickusb.h"

#include <cstdint>

#include "result_code.h"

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

// LastErrorCode knows this table and answers kDriverNotLoaded for it; the
// code written here is only what a trace shows.
int NotLoadedLastError(unsigned long* code) {
    if (code != nullptr) *code = 0;
    return 1;
}

const QuickUsbApi kNoModuleTable = {NoFind, NoOpen, NoClose, NoSetting, NoWrite, NoRead, NoLastError};
const QuickUsbApi kNotLoadedTable = {NoFind, NoOpen, NoClose, NoSetting, NoWrite, NoRead, NotLoadedLastError};

}  // namespace

const QuickUsbApi& NoModuleQuickUsb() { return kNoModuleTable; }
const QuickUsbApi& NotLoadedQuickUsb() { return kNotLoadedTable; }

}  // namespace slu
