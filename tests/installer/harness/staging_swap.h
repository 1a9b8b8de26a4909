// The staging folder of a deferred pass renamed away and replaced, at the
// pass's hook (once it holds the folder and has checked it), by a folder of
// someone else's with files of the staged names; and what must then hold.
#pragma once
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"
#include "msitest.h"

namespace stagingtest {

// The folder to swap (no closing backslash) and the files of the
// replacement, relative to it; each holds "EVIL".
inline std::string g_folder;
inline std::vector<std::string> g_planted;

// The hook: "<folder>" becomes "<folder>-aside", and the replacement
// stands at its name.
inline void Swap()
{
    ASSERT_TRUE(MoveFileA(g_folder.c_str(), (g_folder + "-aside").c_str())) << GetLastError();
    for (const std::string& file : g_planted) jovtest::writeFile(g_folder + "\\" + file, "EVIL");
}

// After the swap: none of the replacement's files was placed, and they all
// stay. Each staged file (relative path and content) either reached
// `destination` from the folder that was made (and `placed` says so) or,
// where the system moves a held file by the name it kept for it (Wine), was
// left in that folder, with the line that says why.
inline void ExpectNothingOfTheReplacement(const std::vector<std::pair<std::string, std::string>>& own,
                                          const std::string& destination, const msitest::LogCapture& log,
                                          const std::function<bool(const std::string&)>& placed = nullptr)
{
    for (const std::string& file : g_planted) {
        EXPECT_EQ(jovtest::readFile(g_folder + "\\" + file), "EVIL") << file;
        EXPECT_NE(jovtest::readFile(destination + "\\" + file), "EVIL") << file;
    }
    for (const auto& [file, content] : own) {
        SCOPED_TRACE(file);
        const std::string there = destination + "\\" + file;
        if (jovtest::fileExists(there)) {
            EXPECT_EQ(jovtest::readFile(there), content);
            if (placed) EXPECT_TRUE(placed(file));
            EXPECT_FALSE(jovtest::fileExists(g_folder + "-aside\\" + file)) << "moved from the folder that was made";
        } else {
            if (placed) EXPECT_FALSE(placed(file));
            EXPECT_EQ(jovtest::readFile(g_folder + "-aside\\" + file), content);
            EXPECT_TRUE(log.contains(" no longer stands where the system names it; nothing is moved out of it."))
                << log.all();
        }
    }
}

} // namespace stagingtest
