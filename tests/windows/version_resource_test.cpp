// The version resource of libslu.dll, read as Explorer and an installer
// read it: the file and product version are the library's, the product is
// named.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "slu/slu.h"
#include "windows_support.h"

namespace {

// Looks a name up in the 040904B0 string table only. A missing or empty entry gives an empty
// string, so the caller's comparison fails with a readable difference instead of reading through a
// null pointer.
std::wstring StringValue(const std::vector<char>& info, const wchar_t* name) {
    void* value = nullptr;
    UINT length = 0;
    std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueW(info.data(), key.c_str(), &value, &length) || value == nullptr || length == 0) {
        return std::wstring();
    }
    // The value points into info's own buffer, so it is copied out here, up to its terminating
    // zero.
    return std::wstring(static_cast<const wchar_t*>(value));
}

TEST(VersionResource, TheDllStatesItsVersionAndProduct) {
    const std::wstring dll = slu_windows::ProgramFolder() + L"\\libslu.dll";
    DWORD unused = 0;
    // A size of 0 is how the call reports failure, a file without a version resource included.
    DWORD size = GetFileVersionInfoSizeW(dll.c_str(), &unused);
    ASSERT_NE(size, 0u) << "no version resource in libslu.dll: error " << GetLastError();
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(dll.c_str(), 0, size, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The path of a single backslash selects the fixed, binary part of the resource; fixed then
    // points into info, which must outlive it.
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // Each 32-bit field packs two 16-bit numbers: version 1.2.3 has 0x00010002 in MS and 3 in the
    // high word of LS. The low word of LS, a fourth number, is not compared with the header.
    EXPECT_EQ(HIWORD(fixed->dwFileVersionMS), SLU_VERSION_MAJOR);
    EXPECT_EQ(LOWORD(fixed->dwFileVersionMS), SLU_VERSION_MINOR);
    EXPECT_EQ(HIWORD(fixed->dwFileVersionLS), SLU_VERSION_PATCH);
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

    const std::string version = std::to_string(SLU_VERSION_MAJOR) + "." + std::to_string(SLU_VERSION_MINOR) + "." +
                                std::to_string(SLU_VERSION_PATCH);
    EXPECT_EQ(slu_windows::Narrow(StringValue(info, L"FileVersion")), version);
    EXPECT_EQ(slu_windows::Narrow(StringValue(info, L"ProductVersion")), version);
    EXPECT_EQ(slu_windows::Narrow(StringValue(info, L"ProductName")), "libslu");
    EXPECT_EQ(slu_windows::Narrow(StringValue(info, L"OriginalFilename")), "libslu.dll");
    // Only this part of the description is fixed; the words around it may change.
    EXPECT_NE(slu_windows::Narrow(StringValue(info, L"FileDescription")).find("switch/load unit"), std::string::npos);
}

}  // namespace
