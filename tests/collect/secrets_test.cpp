// The bundle leaves the installation: the settings it copies keep their
// keys and lines, not the values of their secrets.
#include "bundle.h"
#include "servers.h"
#include "wintext.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <algorithm>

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

// Keys as Java reads them, over a continued line too, the wider names, and
// the secrets of addresses and option texts in other values; a file that is
// not 8-bit text is left out, with the reason in the bundle's log.
TEST(CollectSecrets, EverySecretFormIsMasked) {
    CollectRoot root("collect-secretforms");
    root.write("data\\conf\\server.properties",
               "db.pass\\\n    word=Hunter-1\nDB_PASS=Pass-2\nAPI_KEY=Key-3\njov.keystore.pass=Ks-4\n"
               "cloud.credentials=Cr-5\nssl.keystore.passphrase=Pp-6\njwt.privatekey=Pk-7\n"
               "db.url=jdbc:postgresql://jov:Url-8@db/jov\njava.opts=-Xss2m --token=Tk-9\nport=8443\n");
    RunResult r = root.collect({});
    const std::string archive = archiveOf(r.out);
    ASSERT_FALSE(archive.empty()) << r.out << r.err;
    const std::vector<Member> bundled = readArchive(archive);
    const Member* settings = find(bundled, "server.properties");
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->content, "db.pass\\\n    word=********\nDB_PASS=********\nAPI_KEY=********\n"
                                 "jov.keystore.pass=********\ncloud.credentials=********\n"
                                 "ssl.keystore.passphrase=********\njwt.privatekey=********\n"
                                 "db.url=jdbc:postgresql://jov:********@db/jov\njava.opts=-Xss2m --token=********\n"
                                 "port=8443\n");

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

// What the Java tools tell of a running server goes into the bundle with
// its secrets masked as the settings' are: jcmd's name=value property
// lines, its option texts (a quoted value with a blank, an escaped quote),
// addresses with a password, and the server's own reports. What is no
// secret stays.
TEST(CollectSecrets, JavaToolOutputIsMasked) {
    CollectRoot root("collect-secretjcmd");
    ServerGuard guard({&root});
    root.write("lib\\jdk\\bin\\standin.ini",
               "start.stdout=\nstart.marker_delay_ms=50\n"
               "util collect.serverstatus.stdout=db.url=jdbc:postgresql://jov:Rp-1@db/jov\\nuptime=5\\n\n"
               "util collect.jovdb.stdout=jovdb.password=Rp-2\\n\n");
    root.write("lib\\jdk\\bin\\jcmd.ini",
               "VM.system_properties.stdout=#Thu Jan 01 00:00:00 UTC 2026\\ndb.password=Sp-1\\n"
               "javax.net.ssl.keyStorePassword=Sp-2\\nssl.keystore.passphrase=Sp-3\\njwt.PrivateKey=Sp-4\\n"
               "SMTP_PASSPHRASE=Sp-5\\nuser.name=jovadmin\\n"
               "sun.java.command=com.norvella.tessaline.jov.server.ServerMain start --password=Sp-6\\n\n"
               "VM.flags.stdout=-XX:CICompilerCount=3 -Ddb.password=\"Fl-1 Fl-2\" \"-Dmy.passphrase=Fl-3\\\\\"Fl-4 Fl-5\" "
               "-XX:+UseZGC\\n\n"
               "Thread.print.stdout=\"pool-1\" #12 jdbc:mysql://jov:Tp-1@db:3306/jov\\n\n");
    ASSERT_NE(startServerDirectly(root), 0u);
    RunResult r = root.collect({});
    const std::string archive = archiveOf(r.out);
    ASSERT_FALSE(archive.empty()) << r.out << r.err;
    const std::vector<Member> members = readArchive(archive);
    const struct {
        const char* member;
        std::vector<std::string> shown;
    } cases[] = {
        {"Java.VM.system_prop",
         {"\ndb.password=********\n", "\njavax.net.ssl.keyStorePassword=********\n", "\nssl.keystore.passphrase=********\n",
          "\njwt.PrivateKey=********\n", "\nSMTP_PASSPHRASE=********\n", "\nuser.name=jovadmin\n",
          "ServerMain start --password=********\n", "#Thu Jan 01"}},
        {"Java.VM.flags",
         {"-XX:CICompilerCount=3 -Ddb.password=******** \"-Dmy.passphrase=********\" -XX:+UseZGC\n"}},
        {"Java.Thread.print", {"jdbc:mysql://jov:********@db:3306/jov\n"}},
        {"server.status", {"db.url=jdbc:postgresql://jov:********@db/jov\nuptime=5\n"}},
        {"server.jovdb", {"jovdb.password=********\n"}},
    };
    for (const auto& c : cases) {
        const Member* m = find(members, c.member);
        ASSERT_NE(m, nullptr) << c.member;
        for (const std::string& part : c.shown) EXPECT_NE(m->content.find(part), std::string::npos) << c.member << ": " << part << " in:\n" << m->content;
    }
    for (const Member& m : members)
        for (const char* secret : {"Sp-", "Fl-", "Tp-", "Rp-"})
            EXPECT_EQ(m.content.find(secret), std::string::npos) << secret << " in " << m.name << ":\n" << m.content;
}

// The archive is for the administrators: made with a protected list of its
// own that lets in the system, the administrators and the installation's
// administrative account, never the run folder's list, which lets every
// user read. (Wine keeps a list given at creation as the file's Unix mode
// bits and shows a list made from them: the system, the file's owner and,
// where others may read, Everyone. That list is what is read back here.)
TEST(CollectSecrets, ArchiveLetsOnlyTheAdministratorsIn) {
    CollectRoot root("collect-archivelist");
    root.write("lib\\.admin-user", ".\\jovadmin\r\n" + selfSid());
    RunResult r = root.collect({});
    const std::string archive = archiveOf(r.out);
    ASSERT_FALSE(archive.empty()) << r.out << r.err;
    ASSERT_FALSE(readArchive(archive).empty());
    EXPECT_TRUE(letsOnlyIn(archive, {"S-1-5-18", "S-1-5-32-544", selfSid()}));
}

namespace {

// Whether a file made in a folder without a list of its own gets the
// folder's inheritable entries. Wine's does not: it makes the file with
// the mode bits it always gives, and so the list it shows lets Everyone in.
bool filesInheritLists(const CollectRoot& root) {
    const std::string folder = root.path("run\\inherit-probe"), file = folder + "\\member.txt";
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", SDDL_REVISION_1,
                                                              &sd, nullptr))
        return false;
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    const bool made = CreateDirectoryA(folder.c_str(), &sa);
    LocalFree(sd);
    if (!made) return false;
    CloseHandle(CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    const std::vector<std::string> granted = grantedTo(file);
    DeleteFileA(file.c_str());
    RemoveDirectoryA(folder.c_str());
    return std::find(granted.begin(), granted.end(), "S-1-1-0") == granted.end();
}

} // namespace

// The bundle folder is the administrators' while the bundle is made: it is
// made with the archive's protected list, whose entries every file made in
// it inherits, so no other user can read (or hold open) the captures or
// the heap dump that the JVM writes there. The archive is kept from being
// written (a link that leads nowhere at each name it could have), so the
// folder stays to be read back. (Wine shows a folder's list from its mode
// bits, every entry marked as inherited, and gives a new file its usual
// mode whatever the folder's list: only the folder's own list shows here;
// the members' lists where the system inherits.)
TEST(CollectSecrets, BundleFolderLetsOnlyTheAdministratorsIn) {
    CollectRoot root("collect-folderlist");
    ServerGuard guard({&root});
    root.write("lib\\.admin-user", ".\\jovadmin\r\n" + selfSid());
    root.write("lib\\jdk\\bin\\standin.ini", "start.stdout=\nstart.marker_delay_ms=50\n");
    ASSERT_NE(startServerDirectly(root), 0u);
    std::vector<std::string> archives;
    for (const std::string& name : root.bundleNamesAround(-2, 40)) archives.push_back(name + ".zip");
    root.linkInRun(archives, "/nonexistent-jovtest/bundle.zip");
    RunResult r = root.collect({"--include-heap-dump"});
    EXPECT_EQ(runUnix({"/bin/sh", "-c", "rm -f \"$1\"/*.zip", "sh", unixPath(root.path("run"))}), 0u);
    const std::string archive = archiveOf(r.out);
    ASSERT_FALSE(archive.empty()) << r.out << r.err;
    ASSERT_EQ(r.code, 27u) << r.out << r.err;
    const std::string folder = archive.substr(0, archive.size() - 4);
    const std::vector<std::string> own = {"S-1-5-18", "S-1-5-32-544", selfSid()};
    EXPECT_TRUE(letsOnlyIn(folder, own));
    // A capture of collect's own and the dump that the JVM (here jcmd's
    // stand-in) writes.
    const std::vector<std::string> members = {"server.version", "Java.VM.flags", "Java.GC.heap_dump.hprof"};
    for (const std::string& m : members) ASSERT_TRUE(fileExists(folder + "\\" + m)) << m;
    if (!filesInheritLists(root)) {
        RecordProperty("members", "not read back: this system does not give a new file its folder's list");
        return;
    }
    for (const std::string& m : members) EXPECT_TRUE(letsOnlyIn(folder + "\\" + m, own));
}
