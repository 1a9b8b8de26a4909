// The admin-user file and the log-on right: the exact bytes of the file,
// when it is (not) written, and the grant's log lines. Wine stores no
// account right: LsaAddAccountRights reports success and nothing changes, so
// only the log lines show the grant.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AdminUserFile.h"
#include "folderfixture.h"
#include "harness.h"
#include "loglines.h"
#include "msitest.h"

namespace {

const char kName[] = "VM\\root";
const char kSid[] = "S-1-5-21-0-0-0-1000";

struct Deferred {
    Deferred() : fixture("castop-adminuser", false) { jovtest::makeDirs(fixture.path("lib")); }

    // Runs the deferred pass with these handed-over values.
    void run(const std::string& action, const std::string& name, const std::string& sid, const std::string& adjust,
             std::string path = "") {
        if (path.empty()) path = file();
        MSIHANDLE h = pkg.open();
        pkg.set("Action", action);
        pkg.set("UI_JOVADMINNAME", name);
        pkg.set("UI_JOVADMINSID", sid);
        pkg.set("JOV_ADMIN_USER_FILE", path);
        pkg.set("UI_ADJUSTLOGONSERVICEPRIVILEGE", adjust);
        CMsiBaseCAParameters context(h, "JOVServer_VerifyWriteJovAdminUserSid");
        WriteAdminUserDeferred(context);
        pkg.close();
    }
    std::string file() const { return fixture.path("lib\\.admin-user"); }

    jovtest::FixtureRoot fixture;
    msitest::Package pkg;
    msitest::LogCapture log;
};

TEST(AdminUserFile, ExactBytesReplacingALongerFile) {
    Deferred d;
    d.fixture.write("lib\\.admin-user", std::string(300, 'x') + "\r\n" + std::string(80, 'y'));
    d.run("Install", kName, kSid, "");
    std::string expected = std::string(kName) + "\r\n" + kSid;
    EXPECT_EQ(d.fixture.read("lib\\.admin-user"), expected);
    EXPECT_EQ(d.fixture.read("lib\\.admin-user").size(), std::string(kName).size() + 2 + std::string(kSid).size());
    EXPECT_TRUE(d.log.has("Velmor Setup Wizard:  JOVServer_VerifyWriteJovAdminUserSid_prep deffered admin-user file "
                          "path is = " +
                          d.file() + "\r\n"))
        << d.log.all();
    EXPECT_FALSE(d.log.contains("Logon as a Service")) << "no grant asked for";
}

// Any user may hold the folder above the root, the root or its lib folder
// open for reading without sharing: the file is still replaced.
TEST(AdminUserFile, AFolderHeldOpenDoesNotKeepTheFileFromBeingWritten) {
    for (const char* held : {"", "inst", "inst\\lib"}) {
        foldertest::TopFolder top;
        SCOPED_TRACE(top.At(held));
        top.File("inst\\lib\\.admin-user", std::string(300, 'x'));
        Deferred d;
        {
            foldertest::HeldOpen holder(top.At(held));
            ASSERT_TRUE(holder.held()) << GetLastError();
            d.run("Install", kName, kSid, "", top.At("inst\\lib\\.admin-user"));
        }
        EXPECT_EQ(jovtest::readFile(top.At("inst\\lib\\.admin-user")), std::string(kName) + "\r\n" + kSid)
            << d.log.all();
    }
}

TEST(AdminUserFile, EmptySidLeavesTheNameAndTheLineEnd) {
    Deferred d;
    d.run("Install", kName, "", "");
    EXPECT_EQ(d.fixture.read("lib\\.admin-user"), std::string(kName) + "\r\n");
}

TEST(AdminUserFile, NothingIsWrittenOutsideAnInstallationWithAValidName) {
    struct Case {
        const char* what;
        const char* action;
        const char* name;
        const char* adjust;
        const char* refusal;  // a log line part, or null for silence
    } cases[] = {
        {"uninstallation", "Remove", kName, "1", nullptr},
        {"action word in other case", "install", kName, "1", nullptr},
        {"repair: no name handed over", "Install", "", "1", nullptr},
        {"name without domain", "Install", "root", "1", "account name root is invalid"},
        {"local-computer form", "Install", ".\\root", "1", "account name .\\root is invalid"},
        {"name with a forbidden character", "Install", "VM\\ro;ot", "1", "is invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Deferred d;
        d.fixture.write("lib\\.admin-user", "OLD\\user\r\nS-1-5-18");
        d.run(c.action, c.name, kSid, c.adjust);
        EXPECT_EQ(d.fixture.read("lib\\.admin-user"), "OLD\\user\r\nS-1-5-18");
        EXPECT_FALSE(d.log.contains("Logon as a Service")) << d.log.all();
        if (c.refusal) {
            EXPECT_TRUE(d.log.contains(c.refusal)) << d.log.all();
        }
        if (std::string(c.action) != "Install") {
            EXPECT_TRUE(ActionLines(d.log).empty()) << d.log.all();
        }
    }
}

TEST(AdminUserFile, OnlyTheAdminUserFileIsWritten) {
    Deferred d;
    std::string other = d.fixture.path("lib.admin-user");  // the folder property without its backslash
    d.run("Install", kName, kSid, "", other);
    EXPECT_FALSE(jovtest::fileExists(other));
    EXPECT_FALSE(d.fixture.exists("lib\\.admin-user"));
    EXPECT_TRUE(d.log.contains("is not an admin-user file")) << d.log.all();

    Deferred e;
    std::string elsewhere = e.fixture.path("lib\\boot.ini");
    e.run("Install", kName, kSid, "", elsewhere);
    EXPECT_FALSE(jovtest::fileExists(elsewhere));
}

TEST(AdminUserFile, GrantFollowsTheRequest) {
    struct Case {
        const char* adjust;
        const char* sid;
        const char* line;  // expected log line, or null for no grant
    } cases[] = {
        {"1", kSid, "Velmor Setup Wizard:: Adjusted Logon as a Service Privilege to VM\\root\r\n"},
        {"2", kSid, "Velmor Setup Wizard:: Adjusted Logon as a Service Privilege to VM\\root\r\n"},
        {"10 please", kSid, "Velmor Setup Wizard:: Adjusted Logon as a Service Privilege to VM\\root\r\n"},
        {"0", kSid, nullptr},
        {"", kSid, nullptr},
        {"yes", kSid, nullptr},
        {"-1", kSid, nullptr},
        {"1", "S-1-x", "Velmor Setup Wizard:: Sid lookup failed 00000539.  Unable to Adjust Logon as a Service "
                       "Privilege\r\n"},
        {"1", "", "Velmor Setup Wizard:: Sid lookup failed 00000539.  Unable to Adjust Logon as a Service "
                  "Privilege\r\n"},
        {"1", "S-1-5-21-0-0-0-1000\r\nS-1-5-18", "Velmor Setup Wizard:: Sid lookup failed 00000539.  Unable to "
                                                  "Adjust Logon as a Service Privilege\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.adjust) + " " + c.sid);
        Deferred d;
        d.run("Install", kName, c.sid, c.adjust);
        if (c.line) {
            EXPECT_TRUE(d.log.has(c.line)) << d.log.all();
        } else {
            EXPECT_FALSE(d.log.contains("Logon as a Service")) << d.log.all();
        }
        // Only a SID goes into the file.
        const std::string written = std::string(c.sid) == kSid ? kSid : "";
        EXPECT_EQ(d.fixture.read("lib\\.admin-user"), std::string(kName) + "\r\n" + written);
    }
}

// The second line is a SID in its standard text form, or empty: a text that
// does not read as a SID is not written, and a line break in it cannot add
// lines of its own. The file always holds exactly its two lines.
TEST(AdminUserFile, SecondLineIsASidInItsStandardForm) {
    struct Case {
        const char* sid;      // as handed over
        const char* written;  // the file's second line
    } cases[] = {
        {kSid, kSid},
        {"S-1-5-18", "S-1-5-18"},
        {"s-1-5-018", "S-1-5-18"},
        {"S-1-0x000000000005-18", "S-1-5-18"},
        {"S-1-5-32-544", "S-1-5-32-544"},
        {"S-1-5-18\r\nS-1-5-32-544", ""},
        {"S-1-5-18\n", ""},
        {"S-1-5-18\r", ""},
        {"\r\nS-1-5-18", ""},
        {"S-1-5-18\t", ""},
        {"S-1-5-18 S-1-5-32-544", ""},
        {"S-1-x", ""},
        {"not a sid", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.sid)));
        Deferred d;
        d.run("Install", kName, c.sid, "");
        const std::string content = d.fixture.read("lib\\.admin-user");
        EXPECT_EQ(content, std::string(kName) + "\r\n" + c.written);
        EXPECT_EQ(content.find_first_of("\r\n"), std::string(kName).size());
        EXPECT_EQ(content.find_last_of("\r\n"), std::string(kName).size() + 1);
        if (*c.written == 0 && *c.sid != 0) {
            EXPECT_TRUE(d.log.contains("is not a SID")) << d.log.all();
        }
    }
}

// The folder handed over must be the folder it names: a "." or ".." element
// (in either separator) or a level that is a link would put the file
// somewhere else. Nothing is written there, and the file in lib stays.
TEST(AdminUserFile, FolderThatLeadsElsewhereIsRefused) {
    struct Case {
        const char* what;
        const char* folder;  // below the fixture root; the file name follows
        const char* link;    // a level made a link to V4 first, or null
    } cases[] = {
        {"two levels up", "A\\lib\\..\\..\\V4\\", nullptr},
        {"a dot, then up", "A\\lib\\.\\..\\..\\V4\\", nullptr},
        {"forward slashes", "A/lib/../../V4/", nullptr},
        {"up and back down", "V4\\..\\V4\\", nullptr},
        {"lib a link", "B\\lib\\", "B\\lib"},
        {"a level above lib a link", "C\\lib\\", "C"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Deferred d;
        jovtest::makeDirs(d.fixture.path("A\\lib"));
        jovtest::makeDirs(d.fixture.path("V4\\lib"));
        jovtest::makeDirs(d.fixture.path("B"));
        d.fixture.write("V4\\keep.ini", "victim");
        if (c.link) {
            ASSERT_TRUE(foldertest::UnixLink(d.fixture.path(c.link), d.fixture.path("V4"))) << "cannot make a symbolic link here";
        }
        d.run("Install", kName, kSid, "", d.fixture.path(c.folder) + ".admin-user");
        EXPECT_FALSE(d.fixture.exists("V4\\.admin-user"));
        EXPECT_FALSE(d.fixture.exists("V4\\lib\\.admin-user"));
        EXPECT_FALSE(d.fixture.exists("A\\lib\\.admin-user"));
        EXPECT_EQ(d.fixture.read("V4\\keep.ini"), "victim");
        EXPECT_TRUE(d.log.contains("admin-user file not written")) << d.log.all();
        if (c.link) foldertest::RemoveUnixLink(d.fixture.path(c.link));
    }
}

// An admin-user file that is a second name of another file (a hard link) is
// replaced by a file of its own: the other file keeps its content.
TEST(AdminUserFile, HardLinkedFileIsReplacedNotWrittenThrough) {
    Deferred d;
    d.fixture.write("V4\\victim.ini", "[victim]\r\n");
    ASSERT_TRUE(CreateHardLinkA(d.file().c_str(), d.fixture.path("V4\\victim.ini").c_str(), nullptr));
    d.run("Install", kName, kSid, "");
    EXPECT_EQ(d.fixture.read("V4\\victim.ini"), "[victim]\r\n");
    EXPECT_EQ(d.fixture.read("lib\\.admin-user"), std::string(kName) + "\r\n" + kSid);
    HANDLE h = CreateFileA(d.file().c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    BY_HANDLE_FILE_INFORMATION info{};
    EXPECT_TRUE(GetFileInformationByHandle(h, &info));
    CloseHandle(h);
    EXPECT_EQ(info.nNumberOfLinks, 1u);
}

// An admin-user file that is a symbolic link is never written through. On
// Windows the link itself is seen and replaced; Wine opens and deletes a
// link to a file as its target, so there it is left with a log line, and
// the target is neither written nor removed.
TEST(AdminUserFile, SymbolicLinkIsNotWrittenThrough) {
    for (bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "link to nothing" : "link to a file");
        Deferred d;
        jovtest::makeDirs(d.fixture.path("V4"));
        if (!dangling) d.fixture.write("V4\\victim.ini", "[victim]\r\n");
        ASSERT_TRUE(foldertest::UnixLink(d.file(), d.fixture.path("V4") + "\\victim.ini")) << "cannot make a symbolic link here";
        d.run("Install", kName, kSid, "");
        if (dangling) {
            EXPECT_FALSE(d.fixture.exists("V4\\victim.ini")) << "created through the link";
        } else {
            EXPECT_EQ(d.fixture.read("V4\\victim.ini"), "[victim]\r\n");
        }
        const std::string content = d.fixture.exists("lib\\.admin-user") ? d.fixture.read("lib\\.admin-user") : "";
        if (content != std::string(kName) + "\r\n" + kSid) {
            EXPECT_TRUE(d.log.contains("admin-user file not written")) << d.log.all();
        }
        foldertest::RemoveUnixLink(d.file());
    }
}

// Not the file: a folder of that name stays, with what it holds.
TEST(AdminUserFile, FolderAtTheNameIsLeft) {
    Deferred d;
    d.fixture.write("lib\\.admin-user\\inside.txt", "inside");
    d.run("Install", kName, kSid, "");
    EXPECT_EQ(d.fixture.read("lib\\.admin-user\\inside.txt"), "inside");
    EXPECT_TRUE(d.log.contains("admin-user file not written")) << d.log.all();
}

TEST(AdminUserFile, GrantWithoutAFile) {
    // The grant does not depend on the file: a lib folder that is missing
    // fails the file, the right is still granted.
    Deferred d;
    d.fixture.remove("lib");
    d.run("Install", kName, kSid, "1");
    EXPECT_FALSE(d.fixture.exists("lib\\.admin-user"));
    EXPECT_TRUE(d.log.has("Velmor Setup Wizard:: Adjusted Logon as a Service Privilege to VM\\root\r\n"))
        << d.log.all();
}

TEST(AdminUserFile, ImmediatePassHandsTheValuesOver) {
    for (bool removing : {false, true}) {
        msitest::Package pkg;
        pkg.property("RegPathVersion", "3.1");
        pkg.property("jovsvrlib", "C:\\JOV Server\\lib\\");
        pkg.property("UI_JOVADMINNAME", kName);
        pkg.property("UI_JOVADMINSID", kSid);
        pkg.property("UI_ADJUSTLOGONSERVICEPRIVILEGE", "1");
        MSIHANDLE h = pkg.open();
        if (removing) {
            pkg.set("Installed", "00:00:00");
            pkg.set("REMOVE", "ALL");
        }
        msitest::LogCapture log;
        msitest::Library dll;
        EXPECT_EQ(dll.call("VerifyWriteJovAdminUserSid", h), 0u);
        EXPECT_EQ(pkg.get("JOVServer_VerifyWriteJovAdminUserSid"),
                  std::string("RegPathVersion=3.1 QBNDEBUGLevel=0  \"JOV_ADMIN_USER_FILE=C:\\JOV Server\\lib\\.admin-user\" "
                              " \"UI_JOVADMINNAME=VM\\root\"  \"UI_JOVADMINSID=S-1-5-21-0-0-0-1000\" "
                              " \"UI_ADJUSTLOGONSERVICEPRIVILEGE=1\"  Action=") +
                      (removing ? "Remove " : "Install "));
        EXPECT_TRUE(log.has("Velmor Setup Wizard:  JOVServer_VerifyWriteJovAdminUserSid_prep admin-user file path is "
                            "= C:\\JOV Server\\lib\\.admin-user\r\n"))
            << log.all();
    }
}

TEST(AdminUserFile, LsaTextRecord) {
    LSA_UNICODE_STRING s = {};
    EXPECT_TRUE(InitLsaString(&s, L"SeServiceLogonRight"));
    EXPECT_EQ(s.Length, 38);
    EXPECT_EQ(s.MaximumLength, 40);
    EXPECT_TRUE(InitLsaString(&s, nullptr));
    EXPECT_EQ(s.Length, 0);
    EXPECT_FALSE(InitLsaString(nullptr, L"x"));
    std::wstring longest(32766, L'a'), tooLong(32767, L'a');
    EXPECT_TRUE(InitLsaString(&s, longest.c_str()));
    EXPECT_EQ(s.Length, 65532);
    EXPECT_FALSE(InitLsaString(&s, tooLong.c_str()));
}

} // namespace
