// jovcmd: opens an elevated command prompt in the installation root with a
// notice, and ends at once.
#include "console.h"
#include "env.h"
#include "fileio.h"
#include "path.h"
#include "text.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <optional>
#include <string>

namespace {

// Exit codes of jovcmd, all in this one place (the README's table of exit
// codes is checked against it).
enum ExitCode {
    kExitLaunchFailed = -1,  // the elevated console could not be launched
    kExitOk = 0,
    kExitNoRoot = 1,
};

// Text for the system's wide calls; a text holding a zero character cannot
// be passed and is absent.
std::optional<std::wstring> wide(const std::string& s) {
    if (s.find('\0') != std::string::npos) return std::nullopt;
    return jov::widen(s);
}

// The root as one argument of the command interpreter: inside double quotes
// "&", "|", "<", ">", "^", "(" and ")" are plain text. Percent signs are
// expanded even there, so each one stands outside the quotes behind a caret:
// "C:\a"^%"b". Every text between two percent signs then starts with a
// double quote, which names no variable, and the caret goes before the
// command runs.
std::string quoteForCmd(const std::string& root) {
    std::string quoted = "\"";
    quoted += jov::replaceAll(root, "%", "\"^%\"");
    quoted += '"';
    return quoted;
}

// A root that no quoting can carry: a double quote ends the quoted text, and
// a control character ends or splits the command line.
bool quotable(const std::string& root) {
    for (char c : root)
        if (c == '"' || static_cast<unsigned char>(c) < 0x20) return false;
    return true;
}

int runElevated(const std::string& exe, const std::string& args, const std::string& cwd) {
    const std::optional<std::wstring> file = wide(exe), params = wide(args), dir = wide(cwd);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // Synchronous, and without error dialogs: the program ends right after.
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.hwnd = nullptr;
    info.lpVerb = L"runas";
    info.lpFile = file ? file->c_str() : nullptr;
    info.lpParameters = params ? params->c_str() : nullptr;
    info.lpDirectory = dir ? dir->c_str() : nullptr;
    info.nShow = SW_SHOWNORMAL;
    SetLastError(0);
    BOOL ok = ShellExecuteExW(&info);
    DWORD err = GetLastError();
    auto result = reinterpret_cast<INT_PTR>(info.hInstApp);
    if (ok && result > 32) return kExitOk;
    if (err == 0) err = result > 0 && result <= 32 ? static_cast<DWORD>(result) : ERROR_GEN_FAILURE;
    jov::out::line(jov::systemErrorText(err, exe));
    return kExitLaunchFailed;
}

} // namespace

int wmain(int, wchar_t**) {
    std::string root = jov::env::getOr("JOV_ROOT_DIR");
    if (root.empty()) {
        std::string exe = jov::fs::executablePath();
        if (!exe.empty()) root = jov::path::dir(jov::path::dir(exe));
    }
    if (root.empty() || !quotable(root)) {
        jov::out::lineErr("Unable to determine JOV_ROOT_DIR.  Please specify in environment and run jovsvr again.");
        return kExitNoRoot;
    }
    jov::env::set("JOV_ROOT_DIR", root);
    SetCurrentDirectoryW(jov::widen(root).c_str());

    jov::out::print("Trying to launch Administrative Command Prompt in " + root + ".");

    const std::string program = jov::env::getOr("ComSpec");
    const std::string stars(89, '*');
    const std::string notice =
        "Please use appropriate JOV Server commands and exit the administrative console when done";
    const std::string params =
        "/k \"echo " + stars + "&echo " + notice + "&echo " + stars + "&cd /d " + quoteForCmd(root) + "\"";

    // COM for the shell's execute call, which may hand the request to shell extensions.
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    int rc = runElevated(program, params, root);
    if (SUCCEEDED(com)) CoUninitialize();
    return rc;
}
