// Privileges on the thread's own token: the enable count, the impersonation
// that the manager begins and ends, and what a failure leaves behind.
#include "PrivMgr.h"

#include <gtest/gtest.h>

#include "msitest.h"

#include <vector>
#include <windows.h>

namespace {

// The privilege that every fixture test enables and disables; SetUp stops a test early when the
// account's token does not list it.
const char kHeld[] = "SeTakeOwnershipPrivilege";

using msitest::ThreadHasToken;

// The privilege's attributes in the token that the thread runs with; -1 when
// the token does not hold it.
long Attributes(const char* name) {
    // The thread token is opened first with the process's own rights, and the process token is
    // used only when the thread has none. When neither opens, the result is -2, so callers
    // checking the sign read that as not held.
    HANDLE token = nullptr;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token) &&
        !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return -2;
    LUID luid;
    LookupPrivilegeValueA(nullptr, name, &luid);
    // The first query only fills in the needed size. If it fails, size stays 0, the second query
    // fails too, and the result stays -1.
    DWORD size = 0;
    GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    long found = -1;
    if (GetTokenInformation(token, TokenPrivileges, buffer.data(), size, &size)) {
        auto* privileges = reinterpret_cast<TOKEN_PRIVILEGES*>(buffer.data());
        // LUID has no equality operator, so both halves are compared. If a LUID appeared twice,
        // the last entry's attributes would win.
        for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
            const LUID& l = privileges->Privileges[i].Luid;
            if (l.LowPart == luid.LowPart && l.HighPart == luid.HighPart)
                found = static_cast<long>(privileges->Privileges[i].Attributes);
        }
    }
    CloseHandle(token);
    return found;
}

bool Enabled(const char* name) {
    long a = Attributes(name);
    // Any negative value, meaning not held or no token, counts as disabled.
    return a >= 0 && (a & SE_PRIVILEGE_ENABLED) != 0;
}

class PrivMgrTest : public ::testing::Test {
protected:
    // Reverting first makes ThreadHasToken report only the impersonation that the manager begins.
    // TearDown reverts again, so a token kept by one test never reaches the next.
    void SetUp() override {
        RevertToSelf();
        ASSERT_FALSE(ThreadHasToken());
        ASSERT_GE(Attributes(kHeld), 0) << "the test account holds " << kHeld;
    }
    void TearDown() override { RevertToSelf(); }
};

TEST_F(PrivMgrTest, ImpersonationLastsUntilTheLastDisable) {
    // This is read before any enable, so the last check shows that only the impersonation token
    // changed.
    bool processHad = Enabled(kHeld);
    PrivMgrImpl manager;
    EXPECT_EQ(manager.SetPrivilege(kHeld, 1), 0u);
    EXPECT_TRUE(ThreadHasToken());
    EXPECT_TRUE(Enabled(kHeld));
    EXPECT_EQ(manager.SetPrivilege(kHeld, 1), 0u);
    EXPECT_EQ(manager.EnableDepth(), 2u);

    // With enables 1, 1 the depth is 2. The first disable turns the privilege off at once, but the
    // impersonation stays until the depth reaches 0.
    EXPECT_EQ(manager.SetPrivilege(kHeld, 0), 0u);
    EXPECT_EQ(manager.EnableDepth(), 1u);
    EXPECT_TRUE(ThreadHasToken()) << "one enable is still active";
    EXPECT_FALSE(Enabled(kHeld));

    EXPECT_EQ(manager.SetPrivilege(kHeld, 0), 0u);
    EXPECT_EQ(manager.EnableDepth(), 0u);
    EXPECT_FALSE(ThreadHasToken());
    EXPECT_EQ(Enabled(kHeld), processHad) << "the process token is not touched";
}

TEST_F(PrivMgrTest, UnknownNameRaisesAndLeavesNoImpersonation) {
    PrivMgrImpl manager;
    try {
        // An unknown name throws with code 1, the same code SetTokenPrivilege returns below.
        // ScopedPrivilege reports the same failure as false instead.
        manager.SetPrivilege("SeNoSuchPrivilegeAtAll", 1);
        ADD_FAILURE() << "no error raised";
    } catch (const PrivilegeError& e) {
        EXPECT_EQ(e.code, 1u);
    }
    EXPECT_EQ(manager.EnableDepth(), 0u);
    EXPECT_FALSE(ThreadHasToken()) << "the impersonation begun for the call ends with it";

    {
        ScopedPrivilege scoped("SeNoSuchPrivilegeAtAll", manager);
        EXPECT_FALSE(scoped.Enable());
    }
    EXPECT_EQ(manager.EnableDepth(), 0u);
    EXPECT_FALSE(ThreadHasToken());
}

TEST_F(PrivMgrTest, FailureKeepsAnEarlierEnable) {
    PrivMgrImpl manager;
    manager.SetPrivilege(kHeld, 1);
    // A failed enable at depth 1 leaves the depth, the token and the earlier enable as they were.
    EXPECT_THROW(manager.SetPrivilege("SeNoSuchPrivilegeAtAll", 1), PrivilegeError);
    EXPECT_EQ(manager.EnableDepth(), 1u);
    EXPECT_TRUE(ThreadHasToken());
    EXPECT_TRUE(Enabled(kHeld));
    manager.SetPrivilege(kHeld, 0);
    EXPECT_FALSE(ThreadHasToken());
}

TEST_F(PrivMgrTest, DisableWithoutEnableNeverCountsBelowZero) {
    PrivMgrImpl manager;
    // A disable at depth 0 still returns 0, and the depth stays 0 instead of wrapping.
    EXPECT_EQ(manager.SetPrivilege(kHeld, 0), 0u);
    EXPECT_EQ(manager.EnableDepth(), 0u);
    EXPECT_FALSE(ThreadHasToken());
    // The count still works as before.
    manager.SetPrivilege(kHeld, 1);
    EXPECT_EQ(manager.EnableDepth(), 1u);
    manager.SetPrivilege(kHeld, 0);
    EXPECT_FALSE(ThreadHasToken());
}

TEST_F(PrivMgrTest, CallersOwnImpersonationIsKept) {
    ASSERT_TRUE(ImpersonateSelf(SecurityImpersonation));
    {
        PrivMgrImpl manager;
        manager.SetPrivilege(kHeld, 1);
        EXPECT_TRUE(Enabled(kHeld));
        manager.SetPrivilege(kHeld, 0);
        EXPECT_EQ(manager.EnableDepth(), 0u);
        EXPECT_TRUE(ThreadHasToken()) << "an impersonation the manager did not begin stays";
        // The manager is destroyed here with depth 1, yet the caller's impersonation must survive
        // it.
        manager.SetPrivilege(kHeld, 1);
    }
    EXPECT_TRUE(ThreadHasToken()) << "nor does the destructor end it";
}

TEST_F(PrivMgrTest, PrivilegeNotHeldCountsAsSuccess) {
    const char* notHeld = "SeCreateTokenPrivilege";
    ASSERT_LT(Attributes(notHeld), 0) << "the test account does not hold " << notHeld;
    PrivMgrImpl manager;
    // A privilege the token lacks still counts as success and raises the depth, although the token
    // never gains it.
    EXPECT_EQ(manager.SetPrivilege(notHeld, 1), 0u);
    EXPECT_EQ(manager.EnableDepth(), 1u);
    EXPECT_LT(Attributes(notHeld), 0);
}

TEST_F(PrivMgrTest, ScopeAndDestructorEndTheImpersonation) {
    PrivMgrImpl manager;
    {
        ScopedPrivilege scoped(kHeld, manager);
        // Constructing a ScopedPrivilege does not impersonate; only Enable does.
        EXPECT_TRUE(ThreadHasToken() == false);
        EXPECT_TRUE(scoped.Enable());
        EXPECT_TRUE(Enabled(kHeld));
        EXPECT_EQ(manager.EnableDepth(), 1u);
    }
    EXPECT_EQ(manager.EnableDepth(), 0u);
    EXPECT_FALSE(ThreadHasToken());

    {
        PrivMgrImpl leftOn;
        leftOn.SetPrivilege(kHeld, 1);
        EXPECT_TRUE(ThreadHasToken());
    }
    EXPECT_FALSE(ThreadHasToken()) << "a manager destroyed with enables active ends its impersonation";
}

TEST(PrivMgrToken, SetTokenPrivilegeOnAGivenToken) {
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
    // Return codes: 1 for an unknown name, 0 for success, 2 when the handle lacks
    // TOKEN_ADJUST_PRIVILEGES.
    EXPECT_EQ(PrivMgrImpl::SetTokenPrivilege(token, "SeNoSuchPrivilegeAtAll", 1), 1u);
    EXPECT_EQ(PrivMgrImpl::SetTokenPrivilege(token, kHeld, 0), 0u);
    CloseHandle(token);
    HANDLE queryOnly = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &queryOnly));
    EXPECT_EQ(PrivMgrImpl::SetTokenPrivilege(queryOnly, kHeld, 1), 2u) << "no right to adjust";
    CloseHandle(queryOnly);
}

} // namespace
