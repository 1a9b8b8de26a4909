// The secret rule: which names hold secrets, and settings files with their
// secret values masked.
#include "secretmask.h"

#include <gtest/gtest.h>

TEST(SecretMask, Names) {
    struct Case {
        const char* name;
        bool secret;
    } cases[] = {
        {"jov_keystore_password", true}, {"DB.PASSWORD", true}, {"jovadminpwd", true}, {"ldap.passwd", true},
        {"client_Secret", true},         {"api.token", true},   {"TOKEN", true},       {"path", false},
        {"pass", false},                 {"jov_debug", false},  {"", false},           {"p-w-d", false},
    };
    for (const Case& c : cases) EXPECT_EQ(jov::isSecretName(c.name), c.secret) << c.name;
    EXPECT_EQ(jov::shownValue("db.password", "x"), "********");
    EXPECT_EQ(jov::shownValue("db.password", ""), "");
    EXPECT_EQ(jov::shownValue("db.user", "admin"), "admin");
}

TEST(SecretMask, SettingsFiles) {
    struct Case {
        const char* what;
        std::string in, out;
    } cases[] = {
        {"key=value", "db.user=admin\ndb.password=S3cret!\n", "db.user=admin\ndb.password=********\n"},
        {"carriage returns stay", "a=1\r\ntoken=abc\r\nb=2\r\n", "a=1\r\ntoken=********\r\nb=2\r\n"},
        {"no line end at the end", "secret=abc", "secret=********"},
        {"colon and blanks as separators", "pwd : x y z\nkey.pwd   value\n", "pwd : ********\nkey.pwd   ********\n"},
        {"blanks before the key stay", "   db.password = p\n", "   db.password = ********\n"},
        {"comments stay", "# password=abc\n! token=t\n", "# password=abc\n! token=t\n"},
        {"an empty value stays", "db.password=\nnext=1\n", "db.password=\nnext=1\n"},
        {"a continued value goes whole", "token=abc\\\n   def\\\n   ghi\nafter=1\n", "token=********\nafter=1\n"},
        {"an escaped backslash ends the value", "token=abc\\\\\nafter=1\n", "token=********\nafter=1\n"},
        {"escapes in the key are read", "db.pass\\u0077ord=x\nmy\\ token=y\n", "db.pass\\u0077ord=********\nmy\\ token=********\n"},
        {"the key alone decides", "user=my-password-is-long\n", "user=my-password-is-long\n"},
        {"blank lines stay", "\n\n  \ntoken=a\n", "\n\n  \ntoken=********\n"},
        {"a continued plain value stays", "plain=a\\\n b\ntoken=c\n", "plain=a\\\n b\ntoken=********\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(jov::maskSettingsText(c.in), c.out) << c.what;
}
