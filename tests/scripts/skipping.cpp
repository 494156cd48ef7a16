// A GoogleTest case that skips, for the test of scripts/stages.sh: its reason holds the
// characters the JUnit file escapes, so the reason read back shows they were restored.
#include <gtest/gtest.h>

TEST(Skipping, SaysWhy)
{
    GTEST_SKIP() << "no <adapter> & \"no\" 'port' here";
}
