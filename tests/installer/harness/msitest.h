// In-process installer test world: a package database made with SQL, opened
// with MsiOpenPackage in this process, the 64-bit twin of CA_JOVServer
// loaded to call its exports, and the installer's log lines captured through
// an external UI handler.
#pragma once
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <mutex>
#include <string>
#include <vector>

namespace msitest {

// An installer handle closed on destruction.
class Handle {
public:
    Handle() = default;
    explicit Handle(MSIHANDLE h) : h_(h) {}
    ~Handle() { reset(); }
    Handle(Handle&& o) noexcept : h_(o.release()) {}
    Handle& operator=(Handle&& o) noexcept { if (this != &o) { reset(); h_ = o.release(); } return *this; }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    MSIHANDLE get() const { return h_; }
    operator MSIHANDLE() const { return h_; }
    MSIHANDLE* out() { reset(); return &h_; }
    MSIHANDLE release() { MSIHANDLE h = h_; h_ = 0; return h; }
    void reset() { if (h_) MsiCloseHandle(h_); h_ = 0; }
private:
    MSIHANDLE h_ = 0;
};

// A package file in the temporary folder, removed on destruction. The
// base schema has Property, Error, Directory (TARGETDIR), Feature,
// Component, FeatureComponents, File, Media and the two sequence tables,
// and the summary information that MsiOpenPackage wants (x64;1033).
class Package {
public:
    Package();
    ~Package();
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    // SQL on the database before it is opened as a package (CREATE TABLE,
    // INSERT ...); fails the test when the statement fails.
    void sql(const std::string& statement);
    // The same with "?" markers filled from the values (text fields).
    void sqlWith(const std::string& statement, const std::vector<std::string>& values);
    // Adds or replaces a row of the Property table.
    void property(const std::string& name, const std::string& value);
    void error(int number, const std::string& message);
    // A feature with one component (its key path a file F_<component>)
    // installed to TARGETDIR.
    void featureWithComponent(const std::string& feature, const std::string& component);

    // Commits and opens the package (UI level none); the session lives
    // until close() or destruction.
    MSIHANDLE open();
    MSIHANDLE session() const { return session_; }
    void close();

    // Properties of the open session.
    std::string get(const std::string& name) const;
    void set(const std::string& name, const std::string& value) const;
    UINT doAction(const std::string& action) const;
    // CostInitialize, FileCost, CostFinalize: feature and component states.
    void cost() const;

    const std::string& path() const { return path_; }

private:
    std::string path_;
    Handle db_;
    Handle session_;
};

// Queries over captured log lines: a line equals the text; a line contains
// it; all lines, each ended by a line feed.
bool hasLine(const std::vector<std::string>& lines, const std::string& text);
bool anyLineContains(const std::vector<std::string>& lines, const std::string& text);
std::string joinLines(const std::vector<std::string>& lines);

// Captures INFO messages (the custom actions' log lines) for its lifetime.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // A copy: the installer may call the handler from other threads.
    std::vector<std::string> lines() const;
    // True when some captured line equals the text.
    bool has(const std::string& text) const;
    // True when some captured line contains the text.
    bool contains(const std::string& text) const;
    std::string all() const;
    void clear();

private:
    static INT CALLBACK handler(LPVOID context, UINT type, LPCSTR message);
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    INSTALLUI_HANDLERA previous_ = nullptr;
};

// A property of a session ("" when it is not set or cannot be read).
std::string property(MSIHANDLE session, const std::string& name);

// The 64-bit twin of CA_JOVServer (or another DLL), loaded for the test.
class Library {
public:
    explicit Library(const std::string& path = caDllPath());
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Calls the export by name; fails the test when it is missing.
    UINT call(const char* exportName, MSIHANDLE hInstall) const;
    bool hasExport(const char* exportName) const;
    HMODULE module() const { return module_; }

    static std::string caDllPath();

private:
    HMODULE module_ = nullptr;
};

// This computer's name and the account that runs the tests (under Wine the
// Linux login), and the two joined as "computer\\user".
std::string computerName();
std::string userName();
std::string localAccount();
// Whether the calling thread impersonates (holds a token of its own).
bool ThreadHasToken();

} // namespace msitest
