// End to end through the dynamic path: the shared libslu, with the backend
// chosen by SLU_BACKEND=quickusb:<path>, loads a driver library at run time.
//   vendor_library_e2e chassis <path>            path is the stand-in chassis
//   vendor_library_e2e nomodule <path> [symbol]  path cannot serve (missing,
//       not a library, or lacking symbol)
// Linked against the shared library and using only its exported functions,
// as a test program on a station does.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "portable.h"
#include "slu/slu.h"

namespace {

int g_failures = 0;

void Check(bool ok, const char* what, long long got) {
    if (!ok) {
        std::fprintf(stderr, "FAILED: %s (got %lld)\n", what, got);
        ++g_failures;
    }
}

#define EXPECT_CODE(call, expected) \
    do { \
        int rc_ = (call); \
        Check(rc_ == (expected), #call " == " #expected, rc_); \
    } while (0)

void CheckInfoMentions(const std::string& part) {
    char buffer[1024] = {};
    SLUGetBackendInfo(buffer, static_cast<int>(sizeof buffer));
    std::string info = buffer;
    if (info.find(part) == std::string::npos) {
        std::fprintf(stderr, "FAILED: backend info \"%s\" lacks \"%s\"\n", info.c_str(), part.c_str());
        ++g_failures;
    }
}

void Chassis(const char* path) {
    char list[512];
    int count = -1;
    EXPECT_CODE(FindUSBList(list, &count), 0);
    Check(count == 1, "one module listed", count);
    Check(std::strcmp(list, "QUSB-0") == 0, "module named QUSB-0", 0);

    SLUUnit* unit = nullptr;
    int address = -1;
    EXPECT_CODE(InitSLU(&unit, 0, &address), 0);
    Check(address == 0, "unit at address 0", address);

    const struct {
        int slot;
        int id;
    } ids[] = {{0, 30}, {3, 1}, {5, 66}, {9, 5}, {4, 0xFF}};
    for (const auto& id : ids) {
        int value = -1;
        EXPECT_CODE(Peek(unit, id.slot, 0, &value), 0);
        Check(value == id.id, "register 0 of the slot", value);
    }
    int value = -1;
    EXPECT_CODE(Poke(unit, 3, 4, 0x5A), 0);
    EXPECT_CODE(Peek(unit, 3, 4, &value), 0);
    Check(value == 0x5A, "poked register reads back", value);

    // The card operations arrive through the loaded driver as frames: the
    // stand-in keeps what the R2401A in slot 3 and the R4610A in slot 5 write.
    EXPECT_CODE(SetLoadCardSwitch(unit, 3, 5, 1), 0);
    EXPECT_CODE(Peek(unit, 3, 4, &value), 0);
    Check(value == 0x10, "load switch 5 reaches register 4", value);
    int state = -1;
    EXPECT_CODE(GetLoadCardSwitch(unit, 3, 5, &state), 0);
    Check(state == 1, "load switch 5 reads back on", state);
    EXPECT_CODE(SetPinCardAuxRelay(unit, 5, 40, 1), 0);
    EXPECT_CODE(Peek(unit, 5, 13, &value), 0);
    Check(value == 0x80, "aux relay 40 reaches register 13", value);
    EXPECT_CODE(SetLoadCardSwitch(unit, 3, 9, 1), SLU_ERR_RANGE);
    EXPECT_CODE(SetPinCardAuxRelay(unit, 3, 1, 1), SLU_ERR_NOT_SUPPORTED);

    portable::SetEnv("QUSB_STANDIN_FAIL", "read");
    portable::SetEnv("QUSB_STANDIN_FAIL_CODE", "42");
    value = -5;
    EXPECT_CODE(Peek(unit, 3, 4, &value), 42);
    Check(value == -5, "failed read leaves the value", value);
    portable::UnsetEnv("QUSB_STANDIN_FAIL");

    EXPECT_CODE(CloseSLU(unit), 0);
    CheckInfoMentions(path);
}

void NoModule(const char* path, const char* symbol) {
    char list[512];
    int count = -7;
    EXPECT_CODE(FindUSBList(list, &count), SLU_ERR_DRIVER_NOT_LOADED);
    Check(count == -7, "count left alone", count);
    SLUUnit* unit = nullptr;
    int address = -1;
    EXPECT_CODE(InitSLU(&unit, 0, &address), SLU_ERR_DRIVER_NOT_LOADED);
    Check(unit != nullptr, "the handle is handed out", 0);
    EXPECT_CODE(CloseSLU(unit), 0);  // nothing was opened, nothing to close
    CheckInfoMentions(path);
    CheckInfoMentions(portable::LoaderText(path, symbol));
    if (symbol != nullptr) CheckInfoMentions(symbol);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s chassis|nomodule PATH [SYMBOL]\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    if (mode == "chassis") {
        Chassis(argv[2]);
    } else if (mode == "nomodule") {
        NoModule(argv[2], argc > 3 ? argv[3] : nullptr);
    } else {
        std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
        return 2;
    }
    // The line that shows the program ran (the Windows build checks it).
    if (g_failures == 0) std::printf("vendor_library_e2e %s: every check passed\n", mode.c_str());
    return g_failures == 0 ? 0 : 1;
}
