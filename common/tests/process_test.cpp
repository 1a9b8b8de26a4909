#include "process.h"

#include <gtest/gtest.h>

TEST(Process, ExitStatusTextShowsTheCodeUnsigned) {
    EXPECT_EQ(jov::proc::exitStatusText(7), "exit status 7");
    EXPECT_EQ(jov::proc::exitStatusText(0xFFFFFFFFu), "exit status 4294967295");
}
