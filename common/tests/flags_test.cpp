#include "flags.h"

#include <gtest/gtest.h>

using jov::FlagSet;

namespace {

struct Parsed {
    FlagSet::Result result;
    bool sw = false, on = true;
    std::string text;
    std::vector<std::string> rest;
    std::string error;
};

Parsed parse(std::vector<std::string> args) {
    Parsed p{};
    p.on = true;
    FlagSet fs("prog.exe");
    fs.addSwitch("start", &p.sw, "Start it");
    fs.addSwitch("extractZip", &p.on, "Extract");
    fs.addText("jovroot", &p.text, "Root folder");
    p.result = fs.parse(args);
    p.rest = fs.rest();
    p.error = fs.error();
    return p;
}

} // namespace

TEST(Flags, Forms) {
    using R = FlagSet::Result;
    struct Case {
        std::vector<std::string> args;
        R result;
        bool sw, on;
        std::string text;
        std::vector<std::string> rest;
    } cases[] = {
        {{"-start"}, R::Ok, true, true, "", {}},
        {{"--start"}, R::Ok, true, true, "", {}},
        {{"-start=false"}, R::Ok, false, true, "", {}},
        {{"-extractZip=false"}, R::Ok, false, false, "", {}},
        {{"-extractZip=0", "-start=T"}, R::Ok, true, false, "", {}},
        {{"-extractZip=False", "-start=TRUE"}, R::Ok, true, false, "", {}},
        {{"-jovroot", "C:\\App"}, R::Ok, false, true, "C:\\App", {}},
        {{"-jovroot=C:\\A=B"}, R::Ok, false, true, "C:\\A=B", {}},
        {{"-start", "x", "-jovroot", "r"}, R::Ok, true, true, "", {"x", "-jovroot", "r"}},
        {{"-start", "--", "-jovroot"}, R::Ok, true, true, "", {"-jovroot"}},
        {{"-"}, R::Ok, false, true, "", {"-"}},
        {{"-h"}, R::Help, false, true, "", {}},
        {{"-help"}, R::Help, false, true, "", {}},
        {{"-start=yes"}, R::Error, true, true, "", {}},
        {{"-nosuch"}, R::Error, false, true, "", {}},
        {{"-jovroot"}, R::Error, false, true, "", {}},
    };
    for (const auto& c : cases) {
        Parsed p = parse(c.args);
        std::string what = testing::PrintToString(c.args);
        EXPECT_EQ(p.result, c.result) << what;
        if (c.result != R::Ok) continue;
        EXPECT_EQ(p.sw, c.sw) << what;
        EXPECT_EQ(p.on, c.on) << what;
        EXPECT_EQ(p.text, c.text) << what;
        EXPECT_EQ(p.rest, c.rest) << what;
    }
    EXPECT_EQ(parse({"-nosuch"}).error, "flag provided but not defined: -nosuch\n");
    EXPECT_EQ(parse({"-start=yes"}).error, "invalid boolean value \"yes\" for -start: parse error\n");
    EXPECT_EQ(parse({"-jovroot"}).error, "flag needs an argument: -jovroot\n");
}

TEST(Flags, UsageListsEveryFlag) {
    bool a = false, b = true;
    std::string t;
    FlagSet fs("jovpatch.exe");
    fs.addSwitch("clean", &a, "Removes zips.");
    fs.addSwitch("cleanAppStage", &b, "Removes the stage.");
    fs.addText("jovroot", &t, "Root.");
    EXPECT_EQ(fs.usage(), "Usage of jovpatch.exe:\n"
                          "  -clean\n    \tRemoves zips.\n"
                          "  -cleanAppStage\n    \tRemoves the stage. (default true)\n"
                          "  -jovroot string\n    \tRoot.\n");
}
