// The bundle leaves the installation: the settings it copies keep their
// keys and lines, not the values of their secrets.
#include "bundle.h"
#include "wintext.h"

#include <gtest/gtest.h>

#include <windows.h>

using namespace jovtest;
using namespace collecttest;

TEST(CollectSecrets, SettingsAreCopiedWithSecretsMasked) {
    CollectRoot root("collect-secrets");
    root.write("data\\conf\\server.properties",
               "# the database\r\ndb.user=jov\r\ndb.password=Db-Pa55\r\nhttps.keystore.pwd : Ks-77\r\n"
               "sso.client_secret=long\\\r\n    -continued-S3\r\napi.token=\r\nport=8443\r\n");
    RunResult r = root.collect({});
    const std::string archive = archiveOf(r.out);
    ASSERT_FALSE(archive.empty()) << r.out << r.err;
    const std::vector<Member> members = readArchive(archive);
    const Member* settings = find(members, "server.properties");
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->content, "# the database\r\ndb.user=jov\r\ndb.password=********\r\nhttps.keystore.pwd : ********\r\n"
                                 "sso.client_secret=********\r\napi.token=\r\nport=8443\r\n");
    // The installation's own file is unchanged.
    EXPECT_NE(root.read("data\\conf\\server.properties").find("db.password=Db-Pa55"), std::string::npos);
}

// Keys as Java reads them, over a continued line too, and the wider names;
// a file that is not 8-bit text is left out, with the reason in the bundle's log.
TEST(CollectSecrets, EverySecretFormIsMasked) {
    CollectRoot root("collect-secretforms");
    root.write("data\\conf\\server.properties",
               "db.pass\\\n    word=Hunter-1\nDB_PASS=Pass-2\nAPI_KEY=Key-3\njov.keystore.pass=Ks-4\n"
               "cloud.credentials=Cr-5\nport=8443\n");
    RunResult r = root.collect({});
    const std::string archive = archiveOf(r.out);
    ASSERT_FALSE(archive.empty()) << r.out << r.err;
    const std::vector<Member> bundled = readArchive(archive);
    const Member* settings = find(bundled, "server.properties");
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->content, "db.pass\\\n    word=********\nDB_PASS=********\nAPI_KEY=********\n"
                                 "jov.keystore.pass=********\ncloud.credentials=********\nport=8443\n");

    CollectRoot wide("collect-secretwide");
    std::string utf16 = "\xFF\xFE";
    for (char c : std::string("db.password=Wide-6\r\n")) {
        utf16 += c;
        utf16 += '\0';
    }
    wide.write("data\\conf\\server.properties", utf16);
    r = wide.collect({});
    const std::string wideArchive = archiveOf(r.out);
    ASSERT_FALSE(wideArchive.empty()) << r.out << r.err;
    const std::vector<Member> members = readArchive(wideArchive);
    EXPECT_EQ(find(members, "server.properties"), nullptr) << "a settings file whose keys cannot be read";
    const Member* log = find(members, "collect.log");
    ASSERT_NE(log, nullptr);
    EXPECT_NE(log->content.find("Skipped " + wide.path("data\\conf\\server.properties") + ": not 8-bit text"),
              std::string::npos) << log->content;
}

// The process list holds command lines: a -D option that carries a secret
// is bundled masked.
TEST(CollectSecrets, ProcessListMasksSecretOptions) {
    CollectRoot root("collect-secretcmd");
    root.write("lib\\jdk\\bin\\standin.ini", "util.sleep_ms=120000\n");
    const std::string java = root.path("lib\\jdk\\bin\\java.exe");
    std::wstring cmd = widen("\"" + java + "\" -Xss2m -Ddb.password=Cmd-7 \"-Dapi_key=Cmd 8\" -Dplain.flag=seen -cp x "
                             "com.norvella.tessaline.jov.server.ServerMain util wait");
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi));
    CloseHandle(pi.hThread);
    RunResult r = root.collect({});
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, 10000);
    CloseHandle(pi.hProcess);
    const std::string archive = archiveOf(r.out);
    ASSERT_FALSE(archive.empty()) << r.out << r.err;
    const std::vector<Member> members = readArchive(archive);
    const Member* list = find(members, "system.processes");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->content.find("Cmd-7"), std::string::npos);
    EXPECT_EQ(list->content.find("Cmd 8"), std::string::npos);
    EXPECT_NE(list->content.find("-Ddb.password=******** \\\"-Dapi_key=********\\\" -Dplain.flag=seen"),
              std::string::npos) << "the process is not listed with its options masked";
}
