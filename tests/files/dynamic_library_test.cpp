/*
 * Checks that a failed Load keeps the library already held, that Free succeeds on an empty holder,
 * and that Free leaves it unloaded.
 */
#include "archive/DynamicLibrary.h"

#include <gtest/gtest.h>

TEST(DynamicLibraryTest, LoadKeepsTheHeldLibraryOnFailure) {
    DynamicLibrary lib;
    EXPECT_TRUE(lib.Free()); // empty holder
    EXPECT_EQ(lib.GetProc("CreateObject"), nullptr);
    ASSERT_TRUE(lib.Load("/usr/lib/p7zip/7z.so"));
    EXPECT_NE(lib.GetProc("CreateObject"), nullptr);
    EXPECT_FALSE(lib.Load("/nonexistent/lib.so"));
    EXPECT_TRUE(lib.IsLoaded());
    EXPECT_NE(lib.GetProc("CreateObject"), nullptr);
    EXPECT_TRUE(lib.Free());
    EXPECT_FALSE(lib.IsLoaded());
}
