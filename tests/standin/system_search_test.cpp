// Run with the stand-in's directory on LD_LIBRARY_PATH (see CMakeLists.txt):
// the default backend finds the library by its usual name, as a station
// finds the installed vendor library.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "usb/backends/library/vendor_library.h"

namespace slu {
namespace {

TEST(VendorLibrarySystemSearch, DefaultNameIsFoundOnTheSearchPath) {
    std::string info;
    const QuickUsbApi& api = VendorLibraryBackend(nullptr, &info);
    ASSERT_NE(&api, &NoModuleQuickUsb()) << info;
    EXPECT_NE(info.find("libquickusb.so"), std::string::npos) << info;
    EXPECT_NE(info.find(std::string("loaded from ") + SLU_SEARCHED_STANDIN_DIR + "/libquickusb.so"),
              std::string::npos)
        << info;

    char names[512];
    ASSERT_NE(api.FindModules(names, sizeof names), 0);
    EXPECT_STREQ(names, "QUSB-0");

    std::string again;
    EXPECT_EQ(&VendorLibraryBackend(nullptr, &again), &api);
    EXPECT_EQ(again, info);
}

}  // namespace
}  // namespace slu
