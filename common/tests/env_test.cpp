// Environment blocks: the system's name rule, the one-pass overlay and the
// block children are given.
#include "env.h"

#include <gtest/gtest.h>

using jov::env::Block;

namespace {

Block blockOf(const std::vector<jov::env::Pair>& pairs) {
    Block b;
    b.setAll(pairs);
    return b;
}

} // namespace

TEST(EnvBlock, OverlayFollowsTheSystemsRules) {
    Block b = blockOf({{"Path", "C:\\w"}, {"\xC3\xA4x", "fromenv"}, {"Zeta", "z"}});
    std::vector<std::string> refused;
    b.setAll({{"PATH", "C:\\new"},
              {"\xC3\x84X", "fromfile"},
              {"a", std::string("cut\0rest=evil", 13)},
              {"dup", "first"},
              {"DUP", "second"},
              {"", "empty name"},
              {"x=y", "inner ="},
              {std::string("n\0ul", 4), "nul in name"}},
             &refused);
    EXPECT_EQ(refused, (std::vector<std::string>{"", "x=y", std::string("n\0ul", 4)}));
    EXPECT_EQ(b.get("path"), "C:\\new");
    EXPECT_EQ(b.get("\xC3\xA4X"), "fromfile") << "non-ASCII letters compare without case too";
    EXPECT_EQ(b.get("A"), "cut");
    EXPECT_EQ(b.get("rest"), std::nullopt);
    EXPECT_EQ(b.get("Dup"), "second") << "the later pair wins";
    EXPECT_EQ(b.get("zeta"), "z");
    EXPECT_EQ(b.size(), 5u);

    // The block: sorted without regard to case, each entry once, two NULs at the end.
    const std::wstring built = b.build();
    static const wchar_t want[] = L"a=cut\0DUP=second\0PATH=C:\\new\0Zeta=z\0\u00C4X=fromfile\0";
    EXPECT_EQ(built, std::wstring(want, sizeof want / sizeof *want));
}

TEST(EnvBlock, SetUnsetAndEmptyBlocks) {
    Block b;
    EXPECT_EQ(b.build(), std::wstring(L"\0\0", 2));
    b.set("One", "1");
    b.set("ONE", "uno");
    b.set("=C:", "C:\\dir");  // the system's per-drive folder entries keep their leading "="
    b.set("", "x");
    EXPECT_EQ(b.get("one"), "uno");
    EXPECT_EQ(b.get("=c:"), "C:\\dir");
    EXPECT_EQ(b.size(), 2u);
    b.unset("oNe");
    EXPECT_EQ(b.get("one"), std::nullopt);
    EXPECT_EQ(b.get("missing"), std::nullopt);
    b.set("Empty", "");
    EXPECT_EQ(b.get("EMPTY"), "") << "defined but empty";
}

TEST(EnvBlock, ProcessEnvironmentReadsWhatWasLaidOverIt) {
    jov::env::overlay({{"jov_envtest_overlay", "laid over"}});
    EXPECT_EQ(jov::env::get("JOV_ENVTEST_OVERLAY"), "laid over");
    EXPECT_EQ(Block::current().get("Jov_EnvTest_Overlay"), "laid over");
    const std::wstring block = jov::env::processBlock();
    EXPECT_NE(block.find(L"jov_envtest_overlay=laid over"), std::wstring::npos);
    EXPECT_TRUE(jov::env::set("JOV_ENVTEST_SET", "v"));
    EXPECT_EQ(jov::env::get("jov_envtest_set"), "v");
    EXPECT_TRUE(jov::env::unset("JOV_ENVTEST_SET"));
    EXPECT_EQ(jov::env::get("jov_envtest_set"), std::nullopt);
}
