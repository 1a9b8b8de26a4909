// Patch history and the choice of staged components.
#include "config.h"
#include "jovpatch.h"

#include <gtest/gtest.h>

using namespace jovpatch;

TEST(PatchHistory, HighestPerComponent) {
    jov::ConfigMap h;
    ASSERT_FALSE(jov::parseConfig("core_bin-3.1.0.100=x\n"
                                  "core_bin-3.1.0.99=x\n"
                                  "core_bin-latest=3.9.9.9\n"
                                  "Core_JDK-17.0.8=x\n"
                                  "data_runtimes-0.0.0.0=x\n"
                                  "other-9.9.9.9=x\n"
                                  "jovdb_libexec-16.2.0.1-extra=x\n",
                                  h));
    const Versions v = highestFromHistory(h);
    EXPECT_EQ(v[core_bin].string(), "3.1.0.100");
    EXPECT_EQ(v[core_jdk].string(), "17.0.8");  // keys are lower-cased by the reader
    EXPECT_TRUE(isZero(v[core_java]));
    EXPECT_TRUE(isZero(v[data_runtimes]));      // 0.0.0.0 records nothing
    EXPECT_TRUE(isZero(v[data_nodepackages]));
    EXPECT_EQ(v[jovdb_libexec].string(), "16.2.0.1");
}

TEST(PatchStageChoice, NewerThanHistoryOnly) {
    Versions highest{};
    ASSERT_TRUE(!jov::toFileVersion("3.1.0.100", highest[core_bin]));
    std::array<bool, kComponentCount> required{};
    required[data_runtimes] = true;
    const std::vector<std::string> folders = {
        "core_bin-3.1.0.100",       "core_bin-3.1.0.101",    "core_bin-3.1.0.101-copy", "core_java-3.1.0.200-hotfix",
        "core_jdk-bad.version",     "data_runtimes-17.0.8.1", "data_runtimes-17.0.8.0",  "data_nodepackages-1.0.0.0",
        "jovdb_libexec-16.2.0.1",   "core_jdk",               "unknown-1.0.0.0"};
    const StageChoice c = chooseStaged(folders, highest, required);
    EXPECT_EQ(c.folder[core_bin], "core_bin-3.1.0.101");  // the first of equal versions stays
    EXPECT_EQ(c.folder[core_java], "core_java-3.1.0.200-hotfix");
    EXPECT_EQ(c.version[core_java].string(), "3.1.0.200");
    EXPECT_EQ(c.folder[core_jdk], "");
    EXPECT_EQ(c.folder[data_runtimes], "data_runtimes-17.0.8.1");
    EXPECT_EQ(c.folder[data_nodepackages], "");  // not required
    EXPECT_EQ(c.folder[jovdb_libexec], "");

    const StageChoice same = chooseStaged({"core_bin-3.1.0.100"}, highest, required);
    EXPECT_EQ(same.folder[core_bin], "");  // not newer than the history: the installation's own
}

// The record is two lines: the latest key with the version, then a key for that version. Its value
// has each colon escaped with a backslash, and parseConfig gives the value back with the
// backslashes still in it.
TEST(PatchHistory, Record) {
    FileVersion v;
    ASSERT_TRUE(!jov::toFileVersion("17.0.8.1", v));
    EXPECT_EQ(historyRecord("data_runtimes", v),
              "data_runtimes-latest=17.0.8.1\ndata_runtimes-17.0.8.1=2022-01-01T11\\:00\\:00.000\n");
    // The record reads back with the history reader.
    jov::ConfigMap h;
    ASSERT_FALSE(jov::parseConfig(historyRecord("data_runtimes", v), h));
    EXPECT_EQ(h["data_runtimes-latest"], "17.0.8.1");
    EXPECT_EQ(h["data_runtimes-17.0.8.1"], "2022-01-01T11\\:00\\:00.000");
}
