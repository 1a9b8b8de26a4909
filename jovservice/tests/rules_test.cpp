/*
 * Unit tests for the pure rules of jovservice declared in rules.h, each one a table of cases run
 * in a loop, with a streamed message or SCOPED_TRACE so that a failure names its row. They cover
 * account forms, log lines and argument masking, quoting of the registered command line (read back
 * through CommandLineToArgvW), texts about a pid file, whose service a registered command belongs
 * to, the handler's state table and exit codes, how service mode is judged from facts about the
 * parent, and masking in the controller's debug dump. The tests share no state, so they may run in
 * any order.
 */
#include "rules.h"

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <set>

using namespace jovservice;

// An account is Ok only when it has text on both sides of its first backslash. An empty string is
// Empty, and anything without a backslash, or with nothing before or after the first one, is
// Invalid.
TEST(Rules, AccountForms) {
    const struct {
        const char* account;
        AccountCheck want;
    } cases[] = {
        {"", AccountCheck::Empty},
        {"DOMAIN\\user", AccountCheck::Ok},
        {".\\user", AccountCheck::Ok},
        {"PC\\us\\er", AccountCheck::Ok},   // further backslashes are not examined
        {"DOMAIN\\", AccountCheck::Invalid},
        {"\\user", AccountCheck::Invalid},
        {"user", AccountCheck::Invalid},
        {"\\", AccountCheck::Invalid},
        {"user@domain", AccountCheck::Invalid},
    };
    for (const auto& c : cases) EXPECT_EQ(checkAccount(c.account), c.want) << c.account;
}

TEST(Rules, LogLines) {
    // The fields run year, month, day, hour, minute, second, and each field after the year is
    // padded to two digits, so {2024, 3, 7, 9, 5, 1} prints as 2024/03/07 09:05:01.
    LocalTime t{2024, 3, 7, 9, 5, 1};
    EXPECT_EQ(logLine(t, "Starting x"), "2024/03/07 09:05:01 Starting x\n");
    // A message that already ends in a newline gets no second one.
    EXPECT_EQ(logLine(t, "two\n"), "2024/03/07 09:05:01 two\n");
    EXPECT_EQ(logPrefix({1999, 12, 31, 23, 59, 59}), "1999/12/31 23:59:59 ");

    // The value of every -jovpwd flag, in every form, is masked; nothing
    // else changes, even where it holds the password's text.
    struct Masked {
        std::vector<std::string> args;
        const char* want;
    };
    // argumentLine joins the arguments with spaces inside brackets. Whatever follows -jovpwd or
    // --jovpwd, or follows = in their = forms, becomes eight stars whatever its length, even when
    // it is empty. A -jovpwd with nothing after it prints as it is, and names that only start with
    // -jovpwd, such as -jovpwd2, are left alone.
    const Masked masked[] = {
        {{"jovservice.exe", "-install", "-jovpwd", "s3cr", "-jovadmin", ".\\s3cr"},
         "[jovservice.exe -install -jovpwd ******** -jovadmin .\\s3cr]"},
        {{"a", "-jovpwd", "A", "-jovpwd", "B"}, "[a -jovpwd ******** -jovpwd ********]"},
        {{"a", "-jovpwd=A", "--jovpwd=B", "--jovpwd", "C"}, "[a -jovpwd=******** --jovpwd=******** --jovpwd ********]"},
        {{"C:\\x\\jovservice.exe", "-jovpwd", "x", "-jovroot", "C:\\x"},
         "[C:\\x\\jovservice.exe -jovpwd ******** -jovroot C:\\x]"},
        {{"a", "-jovroot", "C:\\JOV", "-jovpwd", "JOV"}, "[a -jovroot C:\\JOV -jovpwd ********]"},
        {{"a", "-jovpwd", ""}, "[a -jovpwd ********]"},
        {{"a", "-jovpwd", "-jovpwd", "b"}, "[a -jovpwd ******** b]"},  // the value is the flag's name
        {{"a", "-jovpwd"}, "[a -jovpwd]"},
        {{"a", "-jovpwdx=1", "-jovpwd2", "b"}, "[a -jovpwdx=1 -jovpwd2 b]"},
        {{"a", "b"}, "[a b]"},
    };
    for (const auto& m : masked) EXPECT_EQ(argumentLine(m.args), m.want) << m.want;

    // The suffix is always added with a forward slash. A trailing separator of either kind is kept
    // and not doubled, so "C:\JOV\" gives "C:\JOV\logs/jovservice.log".
    EXPECT_EQ(logFilePath("C:\\JOV"), "C:\\JOV/logs/jovservice.log");
    EXPECT_EQ(logFilePath("C:/JOV/"), "C:/JOV/logs/jovservice.log");
    EXPECT_EQ(logFilePath("C:\\JOV\\"), "C:\\JOV\\logs/jovservice.log");
    EXPECT_EQ(logFilePath("\\\\srv\\share"), "\\\\srv\\share/logs/jovservice.log");
}

// The registered command line reads back, by the system's own rule, as
// exactly the program, -service, -jovroot and the root.
TEST(Rules, ServiceCommandLineRoundTrips) {
    // The program is quoted only when it holds a space. The root is quoted when it is empty or
    // holds a space or a quote. Backslashes just before a quote, whether written or closing, are
    // doubled and the quote is escaped, so a root ending "JOV\" closes as "JOV\\" and the root
    // C:\x\\"y becomes "C:\x\\\\\"y".
    const struct {
        const char* program;
        const char* root;
        const char* line;
    } cases[] = {
        {"C:\\JOV\\bin\\jovservice.exe", "C:\\JOV", "C:\\JOV\\bin\\jovservice.exe -service -jovroot C:\\JOV"},
        {"C:\\Program Files\\JOV\\bin\\jovservice.exe", "C:\\Program Files\\JOV\\",
         "\"C:\\Program Files\\JOV\\bin\\jovservice.exe\" -service -jovroot \"C:\\Program Files\\JOV\\\\\""},
        {"C:\\JOV\\bin\\jovservice.exe", "", "C:\\JOV\\bin\\jovservice.exe -service -jovroot \"\""},
        {"C:\\a\\b.exe", "C:\\x\\\\\"y", "C:\\a\\b.exe -service -jovroot \"C:\\x\\\\\\\\\\\"y\""},
    };
    for (const auto& c : cases) {
        std::string line = serviceCommandLine(c.program, c.root);
        EXPECT_EQ(line, c.line);
        int argc = 0;
        // Widening each byte on its own is exact only for ASCII, which every case here is.
        std::wstring w(line.begin(), line.end());
        wchar_t** argv = CommandLineToArgvW(w.c_str(), &argc);
        // ASSERT ends this test on a wrong count, so argv[1] to argv[3] are never read past the
        // end of the array.
        ASSERT_EQ(argc, 4) << line;
        EXPECT_EQ(std::wstring(argv[0]), std::wstring(c.program, c.program + strlen(c.program)));
        EXPECT_EQ(std::wstring(argv[1]), L"-service");
        EXPECT_EQ(std::wstring(argv[2]), L"-jovroot");
        EXPECT_EQ(std::wstring(argv[3]), std::wstring(c.root, c.root + strlen(c.root)));
        // CommandLineToArgvW returns the array as one block, and LocalFree releases it.
        LocalFree(argv);
    }
}

TEST(Rules, AdoptionTexts) {
    // The texts must match byte for byte, including doubled and trailing spaces; an empty value
    // leaves two spaces between "value" and "-".
    EXPECT_EQ(pidBadValueText(""), "jovsvr.pid file has bad value  - starting new service ");
    EXPECT_EQ(pidBadValueText("12 "), "jovsvr.pid file has bad value 12  - starting new service ");
    EXPECT_EQ(pidNoProcessText(-4), "jovsvr.pid file has pid -4 but cannot match to running process.");
    EXPECT_EQ(pidCannotVerifyText(7, "Access denied."), "jovsvr.pid file has pid 7 cannot verify process:  Access denied. ");
    EXPECT_EQ(pidCandidateText(812), "jovsvr.pid file - has pid 812 (adoption candidate)");
    EXPECT_EQ(pidWrongProcessText(9, "x.exe"), "jovsvr.pid file has pid 9\nWrong process:  x.exe ");
    // A name never brings control characters or line breaks into the event.
    EXPECT_EQ(pidWrongProcessText(9, "a\r\nb\tc\x7f.exe"), "jovsvr.pid file has pid 9\nWrong process:  a??b?c?.exe ");
}

// Whose service a registered command line is: the program below this root
// and the root it is given this root, by whole components, in any case or
// slash direction.
TEST(Rules, ServiceOwner) {
    // t is this installation's root, and every registered line below is judged against it.
    const std::string t = "C:\\T";
    // In these rows, root is the root the judgement reports: without -jovroot it is the folder
    // above the program's folder. When the program and the given root disagree, the one that is
    // not this root is reported, as with C:\T\bin and -jovroot C:\U giving C:\U.
    const struct {
        std::vector<std::string> registered;
        bool ours;
        const char* root;
    } cases[] = {
        {{"C:\\T\\bin\\jovservice.exe", "-service", "-jovroot", "C:\\T"}, true, "C:\\T"},
        {{"c:\\t\\BIN\\jovservice.exe", "-service", "-jovroot", "C:/T/"}, true, "C:/T/"},
        {{"C:\\T\\bin\\jovservice.exe", "-service", "-jovroot=C:\\T\\"}, true, "C:\\T\\"},
        {{"C:\\T\\bin\\jovservice.exe", "-service"}, true, "C:\\T"},
        {{"C:\\U\\bin\\jovservice.exe", "-service", "-jovroot", "C:\\U"}, false, "C:\\U"},
        {{"C:\\T2\\bin\\jovservice.exe", "-service", "-jovroot", "C:\\T2"}, false, "C:\\T2"},
        {{"C:\\U\\bin\\jovservice.exe", "-service"}, false, "C:\\U"},
        // The right root given to another program, or another root given to this one.
        {{"C:\\U\\bin\\jovservice.exe", "-service", "-jovroot", "C:\\T"}, false, "C:\\U"},
        {{"C:\\T\\bin\\jovservice.exe", "-service", "-jovroot", "C:\\U"}, false, "C:\\U"},
        {{"C:\\T", "-service", "-jovroot", "C:\\T"}, false, "C:\\"},
        {{}, false, ""},
    };
    for (const auto& c : cases) {
        ServiceOwner o = judgeServiceOwner(c.registered, t);
        // An empty registered list is labelled "(nothing)" so that the trace never indexes an
        // empty vector.
        SCOPED_TRACE(c.registered.empty() ? std::string("(nothing)") : c.registered[0]);
        EXPECT_EQ(o.ours, c.ours);
        EXPECT_EQ(o.root, c.root);
    }
    // Another spelling of this root counts when both final forms agree.
    const FinalForm finalForm = [](const std::string& p, bool) -> std::string {
        // 11 is the length of "C:\PROGRA~1", so the rest of the path is kept after "C:\Program
        // Files". Paths under C:\Gone get an empty final form, and the bool argument is ignored.
        if (p.rfind("C:\\PROGRA~1", 0) == 0) return "C:\\Program Files" + p.substr(11);
        if (p.rfind("C:\\Gone", 0) == 0) return "";
        return p;
    };
    const std::vector<std::string> shortSpelt = {"C:\\PROGRA~1\\JOV\\bin\\jovservice.exe", "-service", "-jovroot",
                                                 "C:\\PROGRA~1\\JOV"};
    // Without a final-form function only spellings are compared, so the short spelling fails. With
    // one, both program and root resolve under C:\Program Files\JOV.
    EXPECT_FALSE(judgeServiceOwner(shortSpelt, "C:\\Program Files\\JOV").ours);
    EXPECT_TRUE(judgeServiceOwner(shortSpelt, "C:\\Program Files\\JOV", finalForm).ours);
    // Both spellings resolve, but to JOV, which is not the whole component JOV2.
    EXPECT_FALSE(judgeServiceOwner(shortSpelt, "C:\\Program Files\\JOV2", finalForm).ours);
    // A registered command whose paths resolve to an empty final form is judged not ours.
    EXPECT_FALSE(judgeServiceOwner({"C:\\Gone\\bin\\jovservice.exe", "-jovroot", "C:\\Gone"}, "C:\\T", finalForm).ours);

    EXPECT_EQ(otherInstallationText("C:\\U", "C:\\T"),
              "The jovservice service belongs to the installation in C:\\U, not to this one in C:\\T; it is left as it is.");
    // Any '%' anywhere in the root counts.
    EXPECT_TRUE(holdsPercent("C:\\JOV%OS%"));
    EXPECT_FALSE(holdsPercent("C:\\JOV"));
    // 2, 3 and 4 are the Windows start types for automatic, demand and disabled start; any other
    // value prints as its decimal number.
    EXPECT_EQ(startTypeText(2), "automatic");
    EXPECT_EQ(startTypeText(3), "manual");
    EXPECT_EQ(startTypeText(4), "disabled");
    EXPECT_EQ(startTypeText(9), "9");
}

// The handler's state table, row by row.
TEST(Rules, StateTable) {
    // Each row gives a queue and a runner result, then the expected reaction. In these rows, start
    // results 1 and 2 report StartPending and Running, while 3, 4 and the unlisted 9 report
    // StopPending and end, with 9 also raising an error before. Stop results 1 and 2 keep
    // StopPending and accept a stop, 3 and 4 report Stopped and end, and 9 raises an error after,
    // returns to StartPending and ends.
    const struct {
        Queue q;
        int64_t result;
        bool report;
        State state;
        bool accept, errBefore, errAfter, end;
    } rows[] = {
        {Queue::Start, 1, true, State::StartPending, false, false, false, false},
        {Queue::Start, 2, true, State::Running, true, false, false, false},
        {Queue::Start, 3, true, State::StopPending, false, false, false, true},
        {Queue::Start, 9, true, State::StopPending, false, true, false, true},
        {Queue::Stop, 1, true, State::StopPending, true, false, false, false},
        {Queue::Stop, 2, true, State::StopPending, true, false, false, false},
        {Queue::Stop, 3, true, State::Stopped, false, false, false, true},
        {Queue::Stop, 9, true, State::StartPending, true, false, true, true},
        // The adopted server was stopped by a jovsvr stop outside the service.
        {Queue::Start, 4, true, State::StopPending, false, false, false, true},
        {Queue::Stop, 4, true, State::Stopped, false, false, false, true},
        {Queue::Start, 5, false, State::Stopped, false, false, false, false},
        {Queue::Stop, 0, false, State::Stopped, false, false, false, false},
    };
    for (const auto& r : rows) {
        Reaction got = react(r.q, r.result);
        SCOPED_TRACE(testing::Message() << (r.q == Queue::Start ? "start " : "stop ") << r.result);
        EXPECT_EQ(got.report, r.report);
        // State and acceptStop are only compared for rows that report, so rows with report false
        // leave them unchecked.
        if (r.report) {
            EXPECT_EQ(got.state, r.state);
            EXPECT_EQ(got.acceptStop, r.accept);
        }
        EXPECT_EQ(got.errorBefore, r.errBefore);
        EXPECT_EQ(got.errorAfter, r.errAfter);
        EXPECT_EQ(got.end, r.end);
    }
}

// How each end of the handler is reported: the start runner's end without a
// stop request is the server's end, whether a server was adopted or had
// ended before it could be; a failed start run is a failed start; a failed
// stop run is a failed stop; a refused start (the server runs as an
// application) is a failure of its own.
TEST(Rules, ServiceExitCodes) {
    // A start run that exits counts as failed with kServiceExitServerEnded only when no stop was
    // requested. A failed start run fails with kServiceExitStartFailed whether or not a stop was
    // requested.
    const struct {
        Queue q;
        int64_t result;
        bool stopRequested, failed;
        uint32_t code;
    } rows[] = {
        {Queue::Start, RunJovSvr_Exited, false, true, kServiceExitServerEnded},
        {Queue::Start, RunJovSvr_Exited, true, false, 0},
        {Queue::Start, RunJovSvr_Fail, false, true, kServiceExitStartFailed},
        {Queue::Start, RunJovSvr_Fail, true, true, kServiceExitStartFailed},
        {Queue::Stop, RunJovSvr_Exited, true, false, 0},
        {Queue::Stop, RunJovSvr_Fail, true, true, kServiceExitStopFailed},
        {Queue::Start, RunJovSvr_Started_Waiting, false, false, 0},
        // A jovsvr stop beside the service: no failure, no recovery action.
        {Queue::Start, RunJovSvr_StoppedByController, false, false, 0},
        {Queue::Stop, RunJovSvr_StoppedByController, true, false, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << (r.q == Queue::Start ? "start " : "stop ") << r.result << " "
                                        << r.stopRequested);
        const ServiceExit got = serviceExitFor(r.q, r.result, r.stopRequested);
        EXPECT_EQ(got.failed, r.failed);
        EXPECT_EQ(got.code, r.code);
    }
    // The refusal has no queue or result; it has its own function and code.
    const ServiceExit refused = serviceExitForRunningApplication();
    EXPECT_TRUE(refused.failed);
    EXPECT_EQ(refused.code, kServiceExitRunsAsApplication);
    // A set drops duplicates, so a size of 4 proves the four codes distinct.
    const std::set<uint32_t> codes = {kServiceExitServerEnded, kServiceExitStopFailed, kServiceExitStartFailed,
                                      kServiceExitRunsAsApplication};
    EXPECT_EQ(codes.size(), 4u) << "each end has a code of its own";
    EXPECT_EQ(codes.count(0), 0u) << "0 is the clean end";
    // With a live process the text says supervision goes on; without one it names service-specific
    // exit code 2.
    EXPECT_EQ(stopFailedText(true, 812),
              "jovsvr stop could not stop JOV Server: its process 812 still runs; the service goes on supervising it.");
    EXPECT_EQ(stopFailedText(false, 0),
              "jovsvr stop could not stop JOV Server; the service stops with service-specific exit code 2.");
}

TEST(Rules, RequestAndExitTexts) {
    // The eleven values print as the first three, then the next seven in their own braces, then
    // the last.
    EXPECT_EQ(unexpectedRequestText({200, 0, 0, 4, 5, 0, 0, 0, 0, 0, 0}),
              "unexpected control request #{200 0 0 {4 5 0 0 0 0 0} 0}");
    // Zero gives an empty text. One takes the singular "request", and any other count takes the
    // plural.
    EXPECT_EQ(unloggedRequestsText(0), "");
    EXPECT_EQ(unloggedRequestsText(1), " (1 more unexpected control request not logged since the last one)");
    EXPECT_EQ(unloggedRequestsText(49), " (49 more unexpected control requests not logged since the last one)");
    // The exit code prints as a signed number, so -1 stays -1.
    EXPECT_EQ(serverEndedText(812, -1),
              "JOV Server process 812 ended without a stop request (exit code -1); the service stops with "
              "service-specific exit code 1.");
}

// Service mode from the parent: its image when it can be read, else its
// entry in the process snapshot, else an answer that cannot be given.
TEST(Rules, ServiceModeFromTheParent) {
    using O = ParentFacts::Open;
    using M = ServiceMode;
    // Image paths are compared ignoring case, as the first row's upper-case image shows.
    const std::string scm = "C:\\windows\\system32\\services.exe";
    struct C {
        const char* what;
        O open;
        bool imageRead;
        std::string image;
        bool older, listed;
        std::string listedName;
        M want;
    };
    // When the image is read, it alone decides: Service only for the services path and a parent
    // older than this process, else Console even if the parent is listed as services.exe. When the
    // image is not read, a listed name of services.exe in any case gives Service and any other
    // listed name gives Console. Gone gives Console, and Failed with no listing gives Undecided.
    const C cases[] = {
        {"the system's services.exe", O::Opened, true, "C:\\WINDOWS\\System32\\SERVICES.EXE", true, false, "", M::Service},
        {"services.exe younger than us", O::Opened, true, scm, false, false, "", M::Console},
        {"another services.exe", O::Opened, true, "C:\\tmp\\services.exe", true, true, "services.exe", M::Console},
        {"a console", O::Opened, true, "C:\\windows\\system32\\cmd.exe", true, true, "cmd.exe", M::Console},
        {"not opened, listed as services.exe", O::Failed, false, "", false, true, "services.exe", M::Service},
        {"not opened, listed as cmd.exe", O::Failed, false, "", false, true, "cmd.exe", M::Console},
        {"image unreadable, listed", O::Opened, false, "", false, true, "Services.exe", M::Service},
        {"gone", O::Gone, false, "", false, false, "", M::Console},
        {"not opened and not listed", O::Failed, false, "", false, false, "", M::Undecided},
    };
    for (const auto& c : cases) {
        ParentFacts f;
        f.open = c.open;
        f.imageRead = c.imageRead;
        f.image = c.image;
        f.servicesPath = scm;
        f.olderThanThis = c.older;
        f.listed = c.listed;
        f.listedName = c.listedName;
        EXPECT_EQ(judgeServiceMode(f), c.want) << c.what;
    }
}

// The debug dump of a controller run shows the child's environment without
// the values of its secrets.
TEST(Rules, ControllerRunDumpMasksSecrets) {
    // Thirty-eight hyphens frame the dump above and below.
    const std::string dashes(38, '-');
    // Values named as keystore or admin passwords are masked. An empty value stays empty even
    // under a token name, and the other entries print unchanged in the given order.
    EXPECT_EQ(controllerRunDump("C:\\j\\bin\\jovsvr.exe start", {{"Path", "C:\\windows"},
                                                                 {"jov_keystore_password", "Ks-1"},
                                                                 {"jovadminpwd", "Adm-2"},
                                                                 {"API_TOKEN", ""},
                                                                 {"JPDA_SUSPEND", "y"}}),
              dashes + "\nCommand>C:\\j\\bin\\jovsvr.exe start\nPath=C:\\windows\njov_keystore_password=********\n"
                       "jovadminpwd=********\nAPI_TOKEN=\nJPDA_SUSPEND=y\n" + dashes + "\n");
}

// The wider secret names and the -D options of an option text are masked
// in the dump too.
TEST(Rules, ControllerRunDumpMasksEverySecretForm) {
    const std::string dashes(38, '-');
    // Inside the option text only the -D option holding a password has its value masked; -Xss2m
    // and -Dx=1 stay as written.
    EXPECT_EQ(controllerRunDump("C:\\j\\bin\\jovsvr.exe stop", {{"DB_PASS", "P-1"},
                                                                {"API_KEY", "K-2"},
                                                                {"JOV_JAVA_OPTS", "-Xss2m -Ddb.password=O-3 -Dx=1"}}),
              dashes + "\nCommand>C:\\j\\bin\\jovsvr.exe stop\nDB_PASS=********\nAPI_KEY=********\n"
                       "JOV_JAVA_OPTS=-Xss2m -Ddb.password=******** -Dx=1\n" + dashes + "\n");
}
