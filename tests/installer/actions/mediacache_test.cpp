// CacheMsiSourceMedia in process: the CustomActionData of the install and
// remove branches, the staging copy of the source, and the deferred passes
// run from the installer's script on hostile hand-overs and removal records.
// The ordinary deferred passes run in the whole-install tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "MediaCacheList.h"
#include "PropertyPairs.h"
#include "deferred_fixture.h"
#include "folderfixture.h"
#include "harness.h"
#include "msitest.h"
#include "staging_swap.h"

namespace {

constexpr const char* kAction = "JOVServer_CacheMsiSourceMedia";
// Each case has a section of its own (the cases run side by side).
void setList(const std::string& section, const std::string& value)
{
    HKEY key = nullptr;
    std::string path = "Software\\Norvella\\JOVServer\\" + section;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY,
                              nullptr, &key, nullptr),
              0);
    RegSetValueExA(key, "MediaCache", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>(value.size() + 1));
    RegCloseKey(key);
}

void dropSection(const std::string& section, HKEY hive = HKEY_CURRENT_USER)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(hive, "Software\\Norvella\\JOVServer", 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, &key) == 0) {
        RegDeleteTreeA(key, section.c_str());
        RegCloseKey(key);
    }
}

class MediaCacheImmediate : public foldertest::FolderTest {};

TEST_F(MediaCacheImmediate, InstallBranchStagesTheSource)
{
    const std::string code = "{7D1F4C52-3B0A-4E61-9C7E-5A2B8D3F1C01}";
    for (const char* f : {"src\\setup.msi", "src\\data\\a.cab", "src\\data\\deep\\b.txt"})
        File(f);
    Dir("src\\empty");
    Dir("temp");
    msitest::Package pkg;
    pkg.property("ProductCode", code);
    pkg.property("RegPathVersion", "3.1");
    pkg.property("ALLUSERS", "1");
    pkg.property("UI_CACHEINSTALLSOURCE", "1");
    pkg.property("UI_CACHEINSTALLSOURCE_Dest", "C:\\jovcache-unused\\");
    MSIHANDLE h = pkg.open();
    pkg.set("SourceDir", At("src") + "\\");
    pkg.set("TempFolder", At("temp") + "\\");
    msitest::Library dll;
    EXPECT_EQ(dll.call("CacheMsiSourceMedia", h), 0u);

    const std::string staging = At("temp") + "\\" + code + "_cache\\";
    const std::string cad = pkg.get(kAction);
    const std::string head = "RegPathVersion=3.1 QBNDEBUGLevel=0 ALLUSERS=1  \"UI_CACHEINSTALLSOURCE_Dest=C:\\jovcache-unused\\\" "
                             " \"RegPathVersion=3.1\"  Action=Install  \"TempFolder=" + staging + "\" ";
    EXPECT_EQ(cad.substr(0, head.size()), head);
    // Behind the folder: its identity and the list of what was staged.
    CPropertyPairs pairs;
    pairs.Parse(cad.c_str());
    CConvString identity, staged;
    pairs.GetValue("TempFolderId", identity);
    pairs.GetValue("Staged", staged);
    EXPECT_FALSE(identity.empty()) << cad;
    EXPECT_EQ(staged, "*data\\*data\\deep\\*empty\\*setup.msi*data\\a.cab*data\\deep\\b.txt*");
    EXPECT_EQ(pkg.get(std::string(kAction) + "_RB"), "");
    for (const char* f : {"setup.msi", "data\\a.cab", "data\\deep\\b.txt"})
        EXPECT_TRUE(jovtest::fileExists(staging + f)) << f;
    EXPECT_TRUE(foldertest::IsDirectory(staging + "empty"));
    EXPECT_FALSE(foldertest::IsDirectory("C:\\jovcache-unused"));
}

struct RemoveCase {
    const char* name;
    const char* list;     // MediaCache before; nullptr: no value
    const char* allUsers; // the product is looked for under HKCU for these
    const char* keep;     // UI_CACHEINSTALLSOURCE_KEEP
    const char* tail;     // what follows the pairs; nullptr: nothing scheduled
};
void PrintTo(const RemoveCase& c, std::ostream* os) { *os << c.name; }

class MediaCacheRemoveBranch : public ::testing::TestWithParam<RemoveCase> {};

#define CODE "{7D1F4C52-3B0A-4E61-9C7E-5A2B8D3F1C02}"
#define OTHER "{7D1F4C52-3B0A-4E61-9C7E-5A2B8D3F1CFF}"

TEST_P(MediaCacheRemoveBranch, NewListHandedOver)
{
    const RemoveCase& c = GetParam();
    const std::string section = std::string("jovtest-mediacache-") + c.name;
    dropSection(section);
    if (c.list)
        setList(section, c.list);
    msitest::Package pkg;
    pkg.property("ProductCode", CODE);
    pkg.property("RegPathVersion", section);
    if (*c.allUsers)
        pkg.property("ALLUSERS", c.allUsers);
    pkg.property("UI_CACHEINSTALLSOURCE_Dest", "C:\\jovcache-unused\\");
    if (*c.keep)
        pkg.property("UI_CACHEINSTALLSOURCE_KEEP", c.keep);
    MSIHANDLE h = pkg.open();
    pkg.set("Installed", "1");
    pkg.set("REMOVE", "ALL");
    msitest::Library dll;
    EXPECT_EQ(dll.call("CacheMsiSourceMedia", h), 0u);
    std::string seed = "RegPathVersion=" + section + " QBNDEBUGLevel=0 ";
    if (!c.tail)
        EXPECT_EQ(pkg.get(kAction), seed);
    else
        EXPECT_EQ(pkg.get(kAction), seed + "ALLUSERS=" + c.allUsers +
                                        "  \"UI_CACHEINSTALLSOURCE_Dest=C:\\jovcache-unused\\\"  \"RegPathVersion=" + section + "\" " +
                                        c.tail);
    dropSection(section);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MediaCacheRemoveBranch,
    ::testing::Values(RemoveCase{"OnlyThisProduct", ";" CODE, "0", "", " Action=Remove  \"newval=\" "},
                      RemoveCase{"AfterAnother", ";" OTHER ";" CODE, "", "", " Action=Remove  \"newval=;" OTHER "\" "},
                      RemoveCase{"OtherLetterCase", ";" OTHER ";{7d1f4c52-3b0a-4e61-9c7e-5a2b8d3f1c02}", "0", "",
                                 " Action=Remove  \"newval=;" OTHER ";{7d1f4c52-3b0a-4e61-9c7e-5a2b8d3f1c02}\" "},
                      RemoveCase{"NotListed", ";" OTHER, "0", "", nullptr},
                      RemoveCase{"NoValue", nullptr, "0", "", nullptr},
                      RemoveCase{"KeepSwitch", ";" CODE, "0", "1", nullptr}),
    [](const ::testing::TestParamInfo<RemoveCase>& info) { return std::string(info.param.name); });

// ALLUSERS travels unquoted: a quote in it must not flip the quoting of the
// pairs behind it, or a crafted cache folder could hand over a TempFolder of
// its own, which the deferred pass would move into the cache and remove.
TEST_F(MediaCacheImmediate, AQuoteInAllUsersCannotRedirectTheMove)
{
    const std::string code = "{7D1F4C52-3B0A-4E61-9C7E-5A2B8D3F1C03}";
    const std::string section = "jovtest-mediacache-quote";
    dropSection(section);
    File("V\\secret\\data.txt", "secret");
    Dir("temp");
    const std::string evil = At("evil") + "\\";
    const std::string dest = evil + " TempFolder=" + At("V\\secret") + "\\ UI_CACHEINSTALLSOURCE_Dest=" + evil +
                             " Action=Install Z=";
    msitest::Package pkg;
    pkg.property("ProductCode", code);
    pkg.property("RegPathVersion", section);
    pkg.property("ALLUSERS", "1\"");
    pkg.property("UI_CACHEINSTALLSOURCE", "1");
    pkg.property("UI_CACHEINSTALLSOURCE_Dest", dest);
    msitest::Handle session;
    launchtest::OpenDeferredSession(pkg, session, kAction, "CacheMsiSourceMedia");
    ASSERT_NE(session.get(), 0u);
    MsiSetPropertyA(session, "TempFolder", (At("temp") + "\\").c_str());
    msitest::Library dll;
    EXPECT_EQ(dll.call("CacheMsiSourceMedia", session), 0u);

    char none[1] = "";
    DWORD size = 0;
    MsiGetPropertyA(session, kAction, none, &size);
    std::string cad(size + 1, '\0');
    ++size;
    MsiGetPropertyA(session, kAction, &cad[0], &size);
    cad.resize(size);
    EXPECT_EQ(cad.rfind("RegPathVersion=" + section + " QBNDEBUGLevel=0 ALLUSERS=1  \"UI_CACHEINSTALLSOURCE_Dest=", 0), 0u)
        << cad;
    CPropertyPairs pairs;
    pairs.Parse(cad.c_str());
    CConvString value;
    pairs.GetValue("TempFolder", value);
    EXPECT_EQ(value, At("temp") + "\\" + code + "_cache\\");
    pairs.GetValue("UI_CACHEINSTALLSOURCE_Dest", value);
    EXPECT_EQ(value, dest);

    EXPECT_EQ(MsiDoActionA(session, "InstallExecute"), 0u);
    EXPECT_EQ(jovtest::readFile(At("V\\secret\\data.txt")), "secret");
    EXPECT_FALSE(foldertest::IsDirectory(At("evil")));
    session.reset();
    dropSection(section, HKEY_LOCAL_MACHINE);
    dropSection(section);
}

// The removal record of the product beside its list.
void writeRecord(const std::string& section, const std::string& record)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, ("Software\\Norvella\\JOVServer\\" + section).c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &key, nullptr),
              0);
    RegSetValueExA(key, "MediaCacheContent_" CODE, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(record.data()),
                   static_cast<DWORD>(record.size()));
    RegCloseKey(key);
}

// A full removal of the product, its deferred pass run from the script.
void runRemoval(const std::string& section)
{
    msitest::Package pkg;
    pkg.property("ProductCode", CODE);
    pkg.property("RegPathVersion", section);
    msitest::Handle session;
    launchtest::OpenDeferredSession(pkg, session, kAction, "CacheMsiSourceMedia");
    ASSERT_NE(session.get(), 0u);
    MsiSetPropertyA(session, "Installed", "1");
    MsiSetPropertyA(session, "REMOVE", "ALL");
    msitest::Library dll;
    EXPECT_EQ(dll.call("CacheMsiSourceMedia", session), 0u);
    EXPECT_EQ(MsiDoActionA(session, "InstallExecute"), 0u);
    session.reset();
}

// The items of the product's removal record; empty when there is none.
std::vector<std::string> readRecord(const std::string& section)
{
    std::vector<std::string> items;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, ("Software\\Norvella\\JOVServer\\" + section).c_str(), 0,
                      KEY_READ | KEY_WOW64_32KEY, &key) != 0)
        return items;
    DWORD size = 0, type = 0;
    RegQueryValueExA(key, "MediaCacheContent_" CODE, nullptr, &type, nullptr, &size);
    std::string data(size, '\0');
    if (size > 0 && RegQueryValueExA(key, "MediaCacheContent_" CODE, nullptr, &type,
                                     reinterpret_cast<BYTE*>(&data[0]), &size) == 0) {
        for (size_t at = 0; at < data.size() && data[at] != '\0';) {
            const size_t end = data.find('\0', at);
            items.push_back(data.substr(at, end - at));
            at = end + 1;
        }
    }
    RegCloseKey(key);
    return items;
}

class MediaCacheRecordKept : public foldertest::FolderTest {};

// The removal record lies beside the list, and a per-user one in the user's
// own hive: the deferred removal reads it as outside input.
struct RecordCase {
    const char* name;
    std::vector<std::string> items;  // "@" stands for the fixture folder
    std::vector<std::string> links;  // fixture folders made links to "outside"
    std::vector<std::string> gone;   // what the removal takes; everything else of the fixture stays
    // Fixture files made a symbolic link to, or a second name of,
    // outside\victim.txt: they stay with it.
    std::vector<std::string> fileLinks = {};
    std::vector<std::string> hardLinks = {};
};
void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class MediaCacheRecord : public foldertest::FolderTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(MediaCacheRecord, RemovesOnlyBelowAPlainCacheFolder)
{
    const RecordCase& c = GetParam();
    const std::string section = std::string("jovtest-mediacache-record-") + c.name;
    dropSection(section);
    // A sibling keeps the shared levels above the section while the removal
    // deletes the emptied ones (the cases run side by side).
    const std::string sibling = section + "-sibling";
    setList(sibling, "");
    const std::vector<std::string> fixture = {"cache\\setup.msi", "cache\\data\\a.cab", "V2\\victim.txt",
                                              "outside\\victim.txt", "outside\\sub\\victim.txt"};
    for (const std::string& f : fixture)
        File(f, "keep");
    Dir("cache\\lib");
    for (const std::string& link : c.links)
        if (!Link(link, "outside"))
            GTEST_SKIP() << "cannot make a symbolic link here";
    for (const std::string& link : c.fileLinks)
        if (!Link(link, "outside\\victim.txt"))
            GTEST_SKIP() << "cannot make a symbolic link here";
    for (const std::string& link : c.hardLinks)
        ASSERT_TRUE(CreateHardLinkA(At(link).c_str(), At("outside\\victim.txt").c_str(), nullptr)) << GetLastError();
    std::string record;
    for (std::string item : c.items) {
        for (size_t at = item.find('@'); at != std::string::npos; at = item.find('@'))
            item.replace(at, 1, base);
        record.append(item).push_back('\0');
    }
    record.push_back('\0');
    setList(section, ";" CODE);
    writeRecord(section, record);

    runRemoval(section);

    for (const std::string& f : fixture) {
        const bool taken = std::find(c.gone.begin(), c.gone.end(), f) != c.gone.end();
        EXPECT_EQ(Has(f), !taken) << f;
    }
    for (const std::string& f : c.gone)
        EXPECT_FALSE(Has(f)) << f;
    EXPECT_EQ(jovtest::readFile(At("outside\\victim.txt")), "keep");
    for (const std::string& f : c.hardLinks)
        EXPECT_TRUE(Has(f)) << f;
    for (const std::string& f : c.fileLinks) {
        EXPECT_TRUE(Has(f)) << f;
        foldertest::RemoveUnixLink(At(f));
    }
    dropSection(section);
    dropSection(sibling);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MediaCacheRecord,
    ::testing::Values(
        RecordCase{"Plain",
                   {"folder=@\\cache\\", "created=@\\cache\\", "dir=data\\", "dir=lib\\", "file=setup.msi",
                    "file=data\\a.cab"},
                   {},
                   {"cache\\setup.msi", "cache\\data\\a.cab", "cache"}},
        RecordCase{"SlashesAndDotsInAFile", {"folder=@\\cache\\", "file=a/../../V2/victim.txt"}, {}, {}},
        RecordCase{"DotsInAFile", {"folder=@\\cache\\", "file=..\\V2\\victim.txt", "file=data\\..\\..\\V2\\victim.txt"},
                   {}, {}},
        RecordCase{"DotsInTheFolder", {"folder=@\\cache\\..\\V2\\", "file=victim.txt"}, {}, {}},
        RecordCase{"SlashesInTheFolder", {"folder=@/V2/", "file=victim.txt"}, {}, {}},
        RecordCase{"TheFolderThroughALink", {"folder=@\\linked\\", "file=victim.txt", "file=sub\\victim.txt"},
                   {"linked"}, {}},
        RecordCase{"AFileThroughALink", {"folder=@\\cache\\", "file=lib\\link\\victim.txt", "dir=lib\\link\\"},
                   {"cache\\lib\\link"}, {}},
        RecordCase{"AFileThatIsALink",
                   {"folder=@\\cache\\", "file=linked.msi", "file=data\\second.cab", "file=setup.msi"},
                   {},
                   {"cache\\setup.msi"},
                   {"cache\\linked.msi"},
                   {"cache\\data\\second.cab"}},
        RecordCase{"ACreatedFolderElsewhere", {"folder=@\\cache\\", "created=@\\V2\\", "file=setup.msi"}, {},
                   {"cache\\setup.msi"}}),
    [](const ::testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.name); });

// A file of the cache held open without delete sharing at the removal: the
// log names it, it and its folder stay, and the record keeps them (and only
// them), so that a later removal takes them once they are free.
TEST_F(MediaCacheRecordKept, AHeldFileIsSaidAndStaysRecorded)
{
    const std::string section = "jovtest-mediacache-held";
    dropSection(section);
    const std::string sibling = section + "-sibling";
    setList(sibling, "");
    File("cache\\setup.msi", "medium");
    File("cache\\data\\a.cab", "cab");
    File("cache\\lib\\b.jar", "jar");
    const std::string record = "folder=" + At("cache\\") + '\0' + "created=" + At("cache\\") + '\0' + "dir=data\\" +
                               '\0' + "dir=lib\\" + '\0' + "file=setup.msi" + '\0' + "file=data\\a.cab" + '\0' +
                               "file=lib\\b.jar" + '\0' + '\0';
    setList(section, ";" CODE);
    writeRecord(section, record);
    {
        msitest::LogCapture log;
        HANDLE held = CreateFileA(At("cache\\data\\a.cab").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();
        runRemoval(section);
        CloseHandle(held);
        EXPECT_FALSE(Has("cache\\setup.msi"));
        EXPECT_FALSE(Has("cache\\lib"));
        EXPECT_EQ(jovtest::readFile(At("cache\\data\\a.cab")), "cab");
        EXPECT_TRUE(log.contains(At("cache\\data\\a.cab") + " could not be deleted (error 32); left in place and kept "
                                 "in the record of the media cache."))
            << log.all();
        EXPECT_EQ(readRecord(section), (std::vector<std::string>{"folder=" + At("cache\\"), "created=" + At("cache\\"),
                                                                 "dir=data\\", "file=data\\a.cab"}));
    }
    // The next removal that empties the list finds the record and takes the rest.
    setList(section, ";" CODE);
    runRemoval(section);
    EXPECT_FALSE(Has("cache"));
    EXPECT_TRUE(readRecord(section).empty());
    dropSection(section);
    dropSection(sibling);
}

// The pure rules of the record.
// A recorded folder of the cache flips between the cache's own folder and a
// link to a folder outside while the removal runs: the removal holds what it
// opened and opens nothing through a link, so no file outside goes, whatever
// the moment of each flip.
class MediaCacheFlip : public foldertest::FolderTest {};

TEST_F(MediaCacheFlip, ALinkFlippingUnderTheRemovalLeadsNowhere)
{
    const std::string section = "jovtest-mediacache-flip";
    dropSection(section);
    const std::string sibling = section + "-sibling";
    setList(sibling, "");
    constexpr int kFiles = 2000;
    std::string record = "folder=" + At("cache\\") + '\0';
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "f" + std::to_string(10000 + i) + ".bin";
        LongFile("cache\\sub\\" + name, "own");
        LongFile("victim5\\" + name, "victim");
        record.append("file=sub\\" + name).push_back('\0');
    }
    record.append("dir=sub\\").push_back('\0');
    record.push_back('\0');
    setList(section, ";" CODE);
    writeRecord(section, record);

    // The flipper: a shell loop that swaps sub for a link and back until
    // told to stop.
    const std::string cache = jovtest::unixPath(At("cache"));
    const std::string victim = jovtest::unixPath(At("victim5"));
    const std::string stop = jovtest::unixPath(At("stop"));
    ASSERT_FALSE(cache.empty());
    struct Flipper {
        std::thread thread;
        std::string stopFile;
        ~Flipper() {
            jovtest::writeFile(stopFile, "stop");
            if (thread.joinable()) thread.join();
        }
    } flipper{std::thread([&] {
                  jovtest::runUnix({"/bin/sh", "-c",
                                    "cd '" + cache + "' && while [ ! -e '" + stop + "' ]; do mv sub subx && ln -s '" +
                                        victim + "' sub && sleep 0.001; rm sub && mv subx sub; done"});
              }),
              At("stop")};
    const ULONGLONG deadline = GetTickCount64() + 120000;
    while (!Has("cache\\subx") && GetTickCount64() < deadline) Sleep(1);

    runRemoval(section);
    jovtest::writeFile(At("stop"), "stop");
    flipper.thread.join();

    int victims = 0;
    for (int i = 0; i < kFiles; ++i)
        if (jovtest::readFile(At("victim5\\f" + std::to_string(10000 + i) + ".bin")) == "victim") ++victims;
    EXPECT_EQ(victims, kFiles) << "files outside were deleted";
    dropSection(section);
    dropSection(sibling);
}

TEST(MediaCacheRecordRules, StaysBelow)
{
    struct Case {
        const char* relative;
        bool isFile;
        bool below;
    } cases[] = {
        {"setup.msi", true, true},       {"data\\a.cab", true, true},   {"data\\", false, true},
        {"data\\deep\\", false, true},   {"", true, false},             {"..\\x", true, false},
        {"a\\..\\..\\x", true, false},   {"a/../../x", true, false},    {"a/b", true, false},
        {"a\\.\\b", true, false},        {"a\\\\b", true, false},       {"\\a", true, false},
        {"C:\\a", true, false},          {"a\\*.cab", true, false},     {"a. \\b", true, false},
        {"a\\b.", true, false},          {"...\\b", true, false},       {"data", false, false},
        {"data\\", true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StaysBelow(c.relative, c.isFile), c.below) << c.relative << (c.isFile ? " (file)" : " (folder)");
}

TEST(MediaCacheRecordRules, RecordedCacheFolder)
{
    struct Case {
        const char* text;
        bool accepted;
    } cases[] = {
        {"C:\\cache\\", true},           {"\\\\srv\\share\\cache\\", true}, {"C:\\", false},
        {"\\\\srv\\share\\", false},     {"C:\\a\\..\\cache\\", false},     {"C:/cache/", false},
        {"C:\\cache", false},            {"C:\\.\\cache\\", false},         {"C:\\...\\", false},
        {"C:\\cache. \\", false},        {" C:\\cache\\", false},           {"\\\\?\\C:\\cache\\", false},
        {"\\\\.\\C:\\cache\\", false},   {"", false},                       {"cache\\", false},
    };
    for (const Case& c : cases) {
        APath folder;
        EXPECT_EQ(IsRecordedCacheFolder(c.text, folder), c.accepted) << c.text;
    }
    APath cache("C:\\jov\\cache\\", false), created;
    EXPECT_TRUE(IsRecordedCreatedFolder("C:\\jov\\", cache, created));
    EXPECT_TRUE(IsRecordedCreatedFolder("c:\\JOV\\cache\\", cache, created));
    EXPECT_FALSE(IsRecordedCreatedFolder("C:\\jo\\", cache, created));
    EXPECT_FALSE(IsRecordedCreatedFolder("C:\\", cache, created));
    EXPECT_FALSE(IsRecordedCreatedFolder("C:\\other\\", cache, created));
    EXPECT_FALSE(IsRecordedCreatedFolder("C:\\jov\\cache\\..\\", cache, created));
}


// ---- placing the staged media -------------------------------------------------

// An installation of the product with the cache: the immediate pass and its
// deferred pass run from the script, the installer's log lines captured.
class MediaCachePlacement : public foldertest::FolderTest {
protected:
    void SetUp() override {
        foldertest::FolderTest::SetUp();
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        section = std::string("jovtest-mediacache-place-") + info->name();
        dropSection(section);
        // A sibling keeps the shared levels above the section (the cases run
        // side by side).
        setList(section + "-sibling", "");
        setList(section, "");
        Dir("temp");
    }
    void TearDown() override {
        dropSection(section);
        dropSection(section + "-sibling");
        foldertest::FolderTest::TearDown();
    }
    // The immediate pass of an installation into `dest`, on a session of
    // `pkg` that runs the deferred pass at InstallExecute.
    void stage(msitest::Package& pkg, msitest::Handle& session, const std::string& dest) {
        pkg.property("ProductCode", CODE);
        pkg.property("RegPathVersion", section);
        pkg.property("UI_CACHEINSTALLSOURCE", "1");
        pkg.property("UI_CACHEINSTALLSOURCE_Dest", dest);
        launchtest::OpenDeferredSession(pkg, session, kAction, "CacheMsiSourceMedia");
        ASSERT_NE(session.get(), 0u);
        MsiSetPropertyA(session, "SourceDir", (At("src") + "\\").c_str());
        MsiSetPropertyA(session, "TempFolder", (At("temp") + "\\").c_str());
        msitest::Library dll;
        EXPECT_EQ(dll.call("CacheMsiSourceMedia", session), 0u);
    }
    void install(const std::string& dest) {
        msitest::Package pkg;
        msitest::Handle session;
        stage(pkg, session, dest);
        EXPECT_EQ(MsiDoActionA(session, "InstallExecute"), 0u);
    }
    // The items of the product's record.
    std::vector<std::string> record() const { return readRecord(section); }
    bool recorded(const std::string& item) const {
        const std::vector<std::string> items = record();
        return std::find(items.begin(), items.end(), item) != items.end();
    }

    std::string section;
    msitest::LogCapture log;
};

// The staging name in the temporary folder is a link to a folder of someone
// else's: the install stages into a folder of its own, nothing of the
// linked folder is moved into the cache or removed, and the link stays.
TEST_F(MediaCachePlacement, ALinkAsTheStagingFolderLeadsNowhere)
{
    File("src\\setup.msi", "medium");
    File("V5\\victim.txt", "victim");
    File("V5\\deep\\victim2.txt", "victim");
    if (!Link(std::string("temp\\") + CODE + "_cache", "V5"))
        GTEST_SKIP() << "cannot make a symbolic link here";
    install(At("cache") + "\\");
    EXPECT_EQ(jovtest::readFile(At("V5\\victim.txt")), "victim");
    EXPECT_EQ(jovtest::readFile(At("V5\\deep\\victim2.txt")), "victim");
    EXPECT_FALSE(Has("V5\\setup.msi")) << "nothing staged through the link";
    EXPECT_FALSE(Has("cache\\victim.txt"));
    EXPECT_FALSE(Has("cache\\deep"));
    EXPECT_TRUE(Has(std::string("temp\\") + CODE + "_cache\\victim.txt")) << "the link stays";
    EXPECT_EQ(jovtest::readFile(At("cache\\setup.msi")), "medium") << "the media are cached all the same";
    EXPECT_FALSE(Has(std::string("temp\\") + CODE + "_cache-2")) << "the staging folder of its own is gone";
}

// Someone adds a file to the staging folder between the passes: only what
// the immediate pass staged is moved.
TEST_F(MediaCachePlacement, OnlyWhatWasStagedIsMoved)
{
    File("src\\setup.msi", "medium");
    File("src\\data\\a.cab", "cab");
    msitest::Package pkg;
    msitest::Handle session;
    stage(pkg, session, At("cache") + "\\");
    const std::string staging = std::string("temp\\") + CODE + "_cache\\";
    ASSERT_TRUE(Has(staging + "setup.msi"));
    File(staging + "planted.dll", "planted");
    File(staging + "data\\planted.dll", "planted");
    EXPECT_EQ(MsiDoActionA(session, "InstallExecute"), 0u);
    session.reset();
    EXPECT_EQ(jovtest::readFile(At("cache\\setup.msi")), "medium");
    EXPECT_EQ(jovtest::readFile(At("cache\\data\\a.cab")), "cab");
    EXPECT_FALSE(Has("cache\\planted.dll"));
    EXPECT_FALSE(Has("cache\\data\\planted.dll"));
}

// The staging folder is swapped for a link between the passes: the deferred
// pass moves nothing from there, and the link's target stays whole.
TEST_F(MediaCachePlacement, AStagingFolderSwappedForALinkIsRefused)
{
    File("src\\setup.msi", "medium");
    File("V5\\setup.msi", "victim");
    File("V5\\victim.txt", "victim");
    msitest::Package pkg;
    msitest::Handle session;
    stage(pkg, session, At("cache") + "\\");
    const std::string staging = std::string("temp\\") + CODE + "_cache";
    ASSERT_TRUE(Has(staging + "\\setup.msi"));
    const std::string unix = jovtest::unixPath(At(staging));
    ASSERT_FALSE(unix.empty());
    ASSERT_EQ(jovtest::runUnix({"/bin/mv", unix, unix + "-moved"}), 0u);
    if (!Link(staging, "V5"))
        GTEST_SKIP() << "cannot make a symbolic link here";
    EXPECT_EQ(MsiDoActionA(session, "InstallExecute"), 0u);
    session.reset();
    EXPECT_EQ(jovtest::readFile(At("V5\\setup.msi")), "victim");
    EXPECT_EQ(jovtest::readFile(At("V5\\victim.txt")), "victim");
    EXPECT_FALSE(Has("cache\\setup.msi"));
    EXPECT_FALSE(Has("cache\\victim.txt"));
    EXPECT_TRUE(log.contains(" is not the staging folder that was made; nothing is moved from it.")) << log.all();
}

// The staging folder is renamed away and replaced while the deferred pass
// holds it: nothing of the replacement is placed or recorded; what reaches
// the cache comes from the folder that was made, and the replacement stays.
TEST_F(MediaCachePlacement, AStagingFolderSwappedDuringTheMoveGivesNothingOfTheReplacement)
{
    File("src\\setup.msi", "medium");
    File("src\\data\\a.cab", "cab");
    msitest::Package pkg;
    msitest::Handle session;
    stage(pkg, session, At("cache") + "\\");
    const std::string staging = At(std::string("temp\\") + CODE + "_cache");
    ASSERT_TRUE(jovtest::fileExists(staging + "\\setup.msi"));
    const std::string cad = msitest::property(session, kAction);
    CMsiBaseCAParameters ctx(session, kAction);
    ctx.immediate = 0;
    ctx.scheduled = 1;
    ctx.pairs.Parse(cad.c_str());
    stagingtest::g_folder = staging;
    stagingtest::g_planted = {"setup.msi", "data\\a.cab", "data\\planted.dll"};
    CacheMsiSourceMediaDeferred(ctx, stagingtest::Swap);

    stagingtest::ExpectNothingOfTheReplacement({{"setup.msi", "medium"}, {"data\\a.cab", "cab"}}, At("cache"), log,
                                               [this](const std::string& f) { return recorded("file=" + f); });
    EXPECT_FALSE(Has("cache\\data\\planted.dll"));
    EXPECT_FALSE(recorded("file=data\\planted.dll"));
    session.reset();
    jovtest::removeTree(staging);
    jovtest::removeTree(staging + "-aside");
}

// A folder of the cache destination, made beforehand, is a link to a folder
// elsewhere: nothing is written through it.
TEST_F(MediaCachePlacement, ALinkInsideTheCacheFolderIsNotWrittenThrough)
{
    File("src\\setup.msi", "medium");
    File("src\\sub\\important.cfg", "medium");
    File("sys\\important.cfg", "original");
    Dir("JOVC");
    if (!Link("JOVC\\sub", "sys"))
        GTEST_SKIP() << "cannot make a symbolic link here";
    install(At("JOVC") + "\\");
    EXPECT_EQ(jovtest::readFile(At("sys\\important.cfg")), "original");
    EXPECT_EQ(jovtest::readFile(At("JOVC\\setup.msi")), "medium");
    EXPECT_FALSE(recorded("file=sub\\important.cfg"));
    EXPECT_FALSE(recorded("dir=sub\\"));
    EXPECT_TRUE(log.contains(At("JOVC\\sub\\") + " is a link; left in place.")) << log.all();
}

// A file of someone else's in the cache folder is neither replaced at the
// install nor deleted at the removal, and the folder stays; the log says
// what was left.
TEST_F(MediaCachePlacement, AFileThatWasThereStaysThroughInstallAndRemoval)
{
    File("src\\setup.msi", "medium");
    File("src\\readme.txt", "medium");
    File("shared\\readme.txt", "theirs");
    install(At("shared") + "\\");
    EXPECT_EQ(jovtest::readFile(At("shared\\readme.txt")), "theirs");
    EXPECT_EQ(jovtest::readFile(At("shared\\setup.msi")), "medium");
    EXPECT_TRUE(recorded("file=setup.msi"));
    EXPECT_FALSE(recorded("file=readme.txt"));
    EXPECT_TRUE(log.contains(At("shared\\readme.txt") + " was there before; left in place.")) << log.all();

    runRemoval(section);
    EXPECT_EQ(jovtest::readFile(At("shared\\readme.txt")), "theirs");
    EXPECT_FALSE(Has("shared\\setup.msi"));
    EXPECT_TRUE(foldertest::IsDirectory(At("shared")));
}

// A reinstallation into the same folder replaces what the product placed
// the first time and keeps the record of it.
TEST_F(MediaCachePlacement, AReinstallReplacesWhatTheEarlierRecordLists)
{
    File("src\\setup.msi", "new medium");
    File("cache\\setup.msi", "old medium");
    File("cache\\mine.txt", "mine");
    writeRecord(section, "folder=" + At("cache\\") + '\0' + "file=setup.msi" + '\0' + "file=gone.cab" + '\0' + '\0');
    install(At("cache") + "\\");
    EXPECT_EQ(jovtest::readFile(At("cache\\setup.msi")), "new medium");
    EXPECT_EQ(jovtest::readFile(At("cache\\mine.txt")), "mine");
    EXPECT_TRUE(recorded("file=setup.msi"));
    EXPECT_TRUE(recorded("file=gone.cab"));
    EXPECT_FALSE(recorded("file=mine.txt"));
}

// A reinstallation over a large earlier record merges it in time linear in
// its size (the bound only catches a merge that grows with its square).
TEST_F(MediaCachePlacement, ALargeEarlierRecordMerges)
{
    constexpr int kEntries = 300000;
    File("src\\setup.msi", "medium");
    std::string data = "folder=" + At("cache\\") + '\0';
    for (int i = 0; i < kEntries; ++i) data.append("file=part\\f" + std::to_string(i) + ".cab").push_back('\0');
    data.push_back('\0');
    writeRecord(section, data);
    const ULONGLONG start = GetTickCount64();
    install(At("cache") + "\\");
    const ULONGLONG took = GetTickCount64() - start;
    const std::vector<std::string> items = record();
    EXPECT_EQ(items.size(), static_cast<size_t>(kEntries) + 3) << "folder, created, the earlier files and the new one";
    EXPECT_TRUE(recorded("file=setup.msi"));
    EXPECT_TRUE(recorded("file=part\\f299999.cab"));
    EXPECT_LT(took, 60000u) << "the merge took " << took << " ms";
}

} // namespace
