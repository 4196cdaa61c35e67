#include <gtest/gtest.h>

#include "slu/slu.h"

namespace {

TEST(Version, ReportsTheProjectVersion) {
    const char* version = SLUVersion();
    ASSERT_NE(version, nullptr);
    EXPECT_STREQ(version, SLU_PROJECT_VERSION);
    // The same text on every call, not a buffer that changes.
    EXPECT_EQ(SLUVersion(), version);
}

}  // namespace
