#include "fileio.h"

#include <gtest/gtest.h>

#include <windows.h>

// Whether a path whose status cannot be had for another reason than "nothing
// there" counts as existing is the caller's choice.
TEST(FileIo, ExistsWhenTheStatusIsUnsure) {
    const std::string self = jov::fs::executablePath();
    const std::string badName = "C:\\no\"such|name";  // refused as a name, not found missing
    const struct {
        std::string path;
        bool absent, present;
    } cases[] = {
        {self, true, true},
        {"C:\\jovunit-missing-" + std::to_string(GetCurrentProcessId()), false, false},
        {"C:\\jovunit-missing-" + std::to_string(GetCurrentProcessId()) + "\\below", false, false},
        {badName, false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(jov::fs::exists(c.path), c.absent) << c.path;
        EXPECT_EQ(jov::fs::exists(c.path, jov::fs::IfUnsure::Present), c.present) << c.path;
    }
}
