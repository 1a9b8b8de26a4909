// The in-process installer test world.
#include "msitest.h"

#include <gtest/gtest.h>

#include <atomic>

#include "harness.h"

namespace msitest {
namespace {

// Summary information properties and their variant types.
constexpr UINT kTitle = 2, kTemplate = 7, kRevision = 9, kPageCount = 14, kWordCount = 15;
constexpr UINT kString = 30 /* kString */, kInt = 3 /* kInt */;

std::string tempPackagePath()
{
    // The process id keeps names apart across test programs, and the atomic counter keeps them
    // apart across packages, and threads, of one process.
    static std::atomic<unsigned> counter{0};
    char dir[MAX_PATH + 1] = {};
    // GetTempPathA returns the folder with a trailing backslash, so the name is appended directly.
    GetTempPathA(MAX_PATH, dir);
    char name[64];
    std::snprintf(name, sizeof name, "jovca_%lu_%u.msi", GetCurrentProcessId(), counter++);
    return std::string(dir) + name;
}

// Run in order by the constructor, so every CREATE comes before the INSERT into its table; the
// Media row's LastSequence of 100 covers the sequence 1 that featureWithComponent gives each file.
const char* const kSchema[] = {
    "CREATE TABLE `Property` (`Property` CHAR(72) NOT NULL, `Value` LONGCHAR NOT NULL PRIMARY KEY `Property`)",
    "CREATE TABLE `Error` (`Error` SHORT NOT NULL, `Message` LONGCHAR LOCALIZABLE PRIMARY KEY `Error`)",
    "CREATE TABLE `Directory` (`Directory` CHAR(72) NOT NULL, `Directory_Parent` CHAR(72), "
    "`DefaultDir` CHAR(255) NOT NULL LOCALIZABLE PRIMARY KEY `Directory`)",
    "CREATE TABLE `Feature` (`Feature` CHAR(38) NOT NULL, `Feature_Parent` CHAR(38), `Title` CHAR(64) LOCALIZABLE, "
    "`Description` CHAR(255) LOCALIZABLE, `Display` SHORT, `Level` SHORT NOT NULL, `Directory_` CHAR(72), "
    "`Attributes` SHORT NOT NULL PRIMARY KEY `Feature`)",
    "CREATE TABLE `Component` (`Component` CHAR(72) NOT NULL, `ComponentId` CHAR(38), `Directory_` CHAR(72) NOT NULL, "
    "`Attributes` SHORT NOT NULL, `Condition` CHAR(255), `KeyPath` CHAR(72) PRIMARY KEY `Component`)",
    "CREATE TABLE `FeatureComponents` (`Feature_` CHAR(38) NOT NULL, `Component_` CHAR(72) NOT NULL "
    "PRIMARY KEY `Feature_`, `Component_`)",
    "CREATE TABLE `File` (`File` CHAR(72) NOT NULL, `Component_` CHAR(72) NOT NULL, `FileName` CHAR(255) NOT NULL "
    "LOCALIZABLE, `FileSize` LONG NOT NULL, `Version` CHAR(72), `Language` CHAR(20), `Attributes` SHORT, "
    "`Sequence` LONG NOT NULL PRIMARY KEY `File`)",
    "CREATE TABLE `Media` (`DiskId` SHORT NOT NULL, `LastSequence` LONG NOT NULL, `DiskPrompt` CHAR(64) LOCALIZABLE, "
    "`Cabinet` CHAR(255), `VolumeLabel` CHAR(32), `Source` CHAR(72) PRIMARY KEY `DiskId`)",
    "CREATE TABLE `InstallExecuteSequence` (`Action` CHAR(72) NOT NULL, `Condition` CHAR(255), `Sequence` SHORT "
    "PRIMARY KEY `Action`)",
    "CREATE TABLE `InstallUISequence` (`Action` CHAR(72) NOT NULL, `Condition` CHAR(255), `Sequence` SHORT "
    "PRIMARY KEY `Action`)",
    "INSERT INTO `Directory` (`Directory`, `Directory_Parent`, `DefaultDir`) VALUES ('TARGETDIR', '', 'SourceDir')",
    "INSERT INTO `Media` (`DiskId`, `LastSequence`) VALUES (1, 100)",
    "INSERT INTO `Property` (`Property`, `Value`) VALUES ('ProductCode', '{7D1F4C52-3B0A-4E61-9C7E-5A2B8D3F1E01}')",
    "INSERT INTO `Property` (`Property`, `Value`) VALUES ('ProductName', 'JOV test package')",
    "INSERT INTO `Property` (`Property`, `Value`) VALUES ('ProductVersion', '3.1.0')",
    "INSERT INTO `Property` (`Property`, `Value`) VALUES ('Manufacturer', 'Norvella')",
    "INSERT INTO `Property` (`Property`, `Value`) VALUES ('ProductLanguage', '1033')",
};

} // namespace

Package::Package() : path_(tempPackagePath())
{
    // Clears any file left at this path so that the create mode starts from an empty database.
    DeleteFileA(path_.c_str());
    // The persist mode travels in the LPCSTR argument, hence the cast; if the open fails, each
    // schema statement below also fails the test.
    UINT r = MsiOpenDatabaseA(path_.c_str(), reinterpret_cast<LPCSTR>(MSIDBOPEN_CREATE), db_.out());
    if (r != ERROR_SUCCESS)
        ADD_FAILURE() << "MsiOpenDatabase(" << path_ << ") failed: " << r;
    for (const char* statement : kSchema)
        sql(statement);
    Handle info;
    // 20 is the most properties this handle may update; only the Persist result is checked, not
    // each set call.
    r = MsiGetSummaryInformationA(db_, nullptr, 20, info.out());
    if (r == ERROR_SUCCESS) {
        MsiSummaryInfoSetPropertyA(info, kTemplate, kString, 0, nullptr, "x64;1033");
        MsiSummaryInfoSetPropertyA(info, kRevision, kString, 0, nullptr, "{0E2B6A41-8D5C-4F3A-B1E7-2C9D4A6F8B13}");
        MsiSummaryInfoSetPropertyA(info, kPageCount, kInt, 200, nullptr, nullptr);
        MsiSummaryInfoSetPropertyA(info, kWordCount, kInt, 2, nullptr, nullptr);
        MsiSummaryInfoSetPropertyA(info, kTitle, kString, 0, nullptr, "Installation Database");
        r = MsiSummaryInfoPersist(info);
    }
    if (r != ERROR_SUCCESS)
        ADD_FAILURE() << "summary information: " << r;
}

Package::~Package()
{
    // The session and the database handle are closed before the file is deleted, since an open
    // handle can keep the file in use.
    close();
    db_.reset();
    DeleteFileA(path_.c_str());
}

void Package::sql(const std::string& statement)
{
    // The view handle is closed by Handle's destructor; MsiViewClose only ends the execution.
    Handle view;
    UINT r = MsiDatabaseOpenViewA(db_, statement.c_str(), view.out());
    if (r == ERROR_SUCCESS)
        r = MsiViewExecute(view, 0);
    if (r != ERROR_SUCCESS)
        ADD_FAILURE() << "SQL failed (" << r << "): " << statement;
    if (view)
        MsiViewClose(view);
}

void Package::sqlWith(const std::string& statement, const std::vector<std::string>& values)
{
    // Record fields are numbered from 1, so value i fills marker i + 1; no values gives a record
    // of zero fields.
    Handle params(MsiCreateRecord(static_cast<UINT>(values.size())));
    for (size_t i = 0; i < values.size(); ++i)
        MsiRecordSetStringA(params, static_cast<UINT>(i + 1), values[i].c_str());
    Handle view;
    UINT r = MsiDatabaseOpenViewA(db_, statement.c_str(), view.out());
    if (r == ERROR_SUCCESS)
        r = MsiViewExecute(view, params);
    if (r != ERROR_SUCCESS)
        ADD_FAILURE() << "SQL failed (" << r << "): " << statement;
    if (view)
        MsiViewClose(view);
}

// Delete then insert, because Property is the primary key: a plain INSERT of an existing name
// would fail.
void Package::property(const std::string& name, const std::string& value)
{
    // Values travel as parameters: any text, quotes included.
    sqlWith("DELETE FROM `Property` WHERE `Property` = ?", {name});
    sqlWith("INSERT INTO `Property` (`Property`, `Value`) VALUES (?, ?)", {name, value});
}

void Package::error(int number, const std::string& message)
{
    // The number goes into the SQL text since it fills a SHORT column, while the message travels
    // as a text parameter.
    sqlWith("INSERT INTO `Error` (`Error`, `Message`) VALUES (" + std::to_string(number) + ", ?)", {message});
}

void Package::featureWithComponent(const std::string& feature, const std::string& component)
{
    // The counter gives each component a ComponentId of its own: the third call ends the id with
    // 0003; the mask keeps four hex digits, so ids repeat after 65535 calls.
    static int guid = 0;
    char id[64];
    std::snprintf(id, sizeof id, "{5A7C1E90-2B4D-4C6F-8E1A-3D5F7B9C%04X}", ++guid & 0xFFFF);
    sqlWith("INSERT INTO `Feature` (`Feature`, `Display`, `Level`, `Directory_`, `Attributes`) VALUES (?, 1, 1, "
            "'TARGETDIR', 0)",
            {feature});
    sqlWith("INSERT INTO `Component` (`Component`, `ComponentId`, `Directory_`, `Attributes`, `KeyPath`) VALUES "
            "(?, ?, 'TARGETDIR', 0, ?)",
            {component, id, "F_" + component});
    sqlWith("INSERT INTO `FeatureComponents` (`Feature_`, `Component_`) VALUES (?, ?)", {feature, component});
    // A repeated component or feature name breaks a primary key, and the insert fails the test.
    sqlWith("INSERT INTO `File` (`File`, `Component_`, `FileName`, `FileSize`, `Sequence`) VALUES (?, ?, ?, 1, 1)",
            {"F_" + component, component, component + ".txt"});
}

MSIHANDLE Package::open()
{
    // A second call returns the open session without committing again.
    if (session_)
        return session_;
    // The commit comes first because closing the database handle without it would drop every
    // change; db_ is then closed so MsiOpenPackage can open the file, and sql calls made after
    // this point fail.
    UINT r = MsiDatabaseCommit(db_);
    if (r != ERROR_SUCCESS)
        ADD_FAILURE() << "MsiDatabaseCommit: " << r;
    db_.reset();
    MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
    r = MsiOpenPackageA(path_.c_str(), session_.out());
    if (r != ERROR_SUCCESS)
        ADD_FAILURE() << "MsiOpenPackage(" << path_ << "): " << r;
    return session_;
}

void Package::close()
{
    session_.reset();
}

std::string property(MSIHANDLE session, const std::string& name)
{
    // The first call, with room for nothing, only learns the length in n (without the terminating
    // zero); its result is ignored.
    char none[1] = "";
    DWORD n = 0;
    MsiGetPropertyA(session, name.c_str(), none, &n);
    // For "abc": n is 3, the buffer holds 4, count comes back as 3, and the resize drops the zero;
    // an unset property gives n 0 and "".
    std::string value(n + 1, '\0');
    DWORD count = n + 1;
    if (MsiGetPropertyA(session, name.c_str(), &value[0], &count) != ERROR_SUCCESS)
        return {};
    value.resize(count);
    return value;
}

std::string Package::get(const std::string& name) const { return msitest::property(session_, name); }

void Package::set(const std::string& name, const std::string& value) const
{
    // Before open() session_ is 0, so this and the calls below fail in the installer rather than
    // here.
    UINT r = MsiSetPropertyA(session_, name.c_str(), value.c_str());
    if (r != ERROR_SUCCESS)
        ADD_FAILURE() << "MsiSetProperty(" << name << "): " << r;
}

UINT Package::doAction(const std::string& action) const
{
    return MsiDoActionA(session_, action.c_str());
}

void Package::cost() const
{
    // The three actions run in the order the installer needs: initialize, cost the files, then
    // finalize; a failure is reported and the rest still run.
    for (const char* action : {"CostInitialize", "FileCost", "CostFinalize"}) {
        UINT r = doAction(action);
        if (r != ERROR_SUCCESS)
            ADD_FAILURE() << action << ": " << r;
    }
}

LogCapture::LogCapture()
{
    // The capture itself is the handler's context; the handler it replaces is kept to restore
    // later.
    previous_ = MsiSetExternalUIA(handler, INSTALLLOGMODE_INFO, this);
}

LogCapture::~LogCapture()
{
    // The previous handler is put back so that no later message reaches this destroyed object.
    MsiSetExternalUIA(previous_, 0, nullptr);
}

INT CALLBACK LogCapture::handler(LPVOID context, UINT type, LPCSTR message)
{
    // The message type lies in the high byte of type, so the mask strips the flag bits before
    // comparing; returning 0 leaves the message to the installer's own handling.
    if ((type & 0xFF000000u) == static_cast<UINT>(INSTALLMESSAGE_INFO) && message) {
        auto* self = static_cast<LogCapture*>(context);
        // The lock pairs with lines() and clear(), which may run on the test thread while an
        // install thread logs.
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->lines_.emplace_back(message);
    }
    return 0;
}

std::vector<std::string> LogCapture::lines() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

void LogCapture::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

bool hasLine(const std::vector<std::string>& lines, const std::string& text)
{
    for (const std::string& line : lines)
        if (line == text)
            return true;
    return false;
}

bool anyLineContains(const std::vector<std::string>& lines, const std::string& text)
{
    for (const std::string& line : lines)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

std::string joinLines(const std::vector<std::string>& lines)
{
    std::string out;
    // Each line gets a line feed, the last one included; no lines give "".
    for (const std::string& line : lines)
        out += line + "\n";
    return out;
}

bool LogCapture::has(const std::string& text) const { return hasLine(lines(), text); }

bool LogCapture::contains(const std::string& text) const { return anyLineContains(lines(), text); }

std::string LogCapture::all() const { return joinLines(lines()); }

std::string Library::caDllPath()
{
    return jovtest::hostPath(JOVTEST_CA_DLL);
}

Library::Library(const std::string& path)
{
    module_ = LoadLibraryA(path.c_str());
    // A failed load fails the test and leaves module_ null, so hasExport then returns false and
    // call returns ERROR_PROC_NOT_FOUND.
    if (!module_)
        ADD_FAILURE() << "LoadLibrary(" << path << "): " << GetLastError();
}

Library::~Library()
{
    if (module_)
        FreeLibrary(module_);
}

bool Library::hasExport(const char* exportName) const
{
    return module_ && GetProcAddress(module_, exportName) != nullptr;
}

UINT Library::call(const char* exportName, MSIHANDLE hInstall) const
{
    using Entry = UINT(WINAPI*)(MSIHANDLE);
    // The detour through void* converts the procedure address to the one-handle entry signature.
    auto fn = module_ ? reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(module_, exportName))) : nullptr;
    if (!fn) {
        ADD_FAILURE() << "no export " << exportName;
        return ERROR_PROC_NOT_FOUND;
    }
    return fn(hInstall);
}

std::string computerName()
{
    // Zero-filled, so a failed call returns "".
    char name[MAX_COMPUTERNAME_LENGTH + 2] = {};
    DWORD n = sizeof name;
    GetComputerNameA(name, &n);
    return name;
}

std::string userName()
{
    // Zero-filled, so a failed call returns "".
    char name[257] = {};
    DWORD n = sizeof name;
    GetUserNameA(name, &n);
    return name;
}

std::string localAccount()
{
    return computerName() + "\\" + userName();
}

bool ThreadHasToken()
{
    HANDLE token = nullptr;
    // With no impersonation token on the thread the open fails and the answer is false; TRUE opens
    // the token as the process, not as the impersonated user.
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token))
        return false;
    CloseHandle(token);
    return true;
}

} // namespace msitest
