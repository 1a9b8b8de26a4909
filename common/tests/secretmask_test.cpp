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
        {"pass", true},                  {"jov_debug", false},  {"", false},           {"p-w-d", false},
        {"DB_PASS", true},               {"jov.keystore.pass", true}, {"passage", false}, {"API_KEY", true},
        {"myApiKey", true},              {"aws.credentials", true},   {"ssh.private_key", true},
        {"api.key", false},              {"compass.heading", false},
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
        {"a key continued on the next line", "db.pass\\\n    word=hunter2\nnext=1\n",
         "db.pass\\\n    word=********\nnext=1\n"},
        {"a key and value over three lines", "api\\\n _key \\\n  = k\\\n  v\n", "api\\\n _key \\\n  = ********\n"},
        {"a continued key that is no secret", "db.pa\\\n th=x\n", "db.pa\\\n th=x\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(jov::maskSettingsText(c.in), c.out) << c.what;
}

TEST(SecretMask, OptionTexts) {
    struct Case {
        const char* what;
        std::string in, out;
    } cases[] = {
        {"among other options", "-Xss2m -Ddb.password=hunter2 -Dfile.encoding=UTF-8",
         "-Xss2m -Ddb.password=******** -Dfile.encoding=UTF-8"},
        {"alone", "-Djov.keystore.pass=k", "-Djov.keystore.pass=********"},
        {"a quoted word", "java \"-Dapi_key=a b\" -cp x", "java \"-Dapi_key=********\" -cp x"},
        {"a quoted value", "-Dtoken=\"a b\" next", "-Dtoken=******** next"},
        {"an empty value stays", "-Dtoken= -Dx=1", "-Dtoken= -Dx=1"},
        {"plain options stay", "-Duser.name=admin -XX:+UseZGC", "-Duser.name=admin -XX:+UseZGC"},
        {"only at a word's start", "x-Dtoken=a", "x-Dtoken=a"},
        {"blanks written as codes", "-Ddb.password=a%20b -Dy=2", "-Ddb.password=******** -Dy=2"},
        {"no option", "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(jov::maskOptionText(c.in), c.out) << c.what;
    EXPECT_EQ(jov::shownValue("JOV_JAVA_OPTS", "-Xss2m -Ddb.password=hunter2"), "-Xss2m -Ddb.password=********");
}

TEST(SecretMask, EightBitText) {
    EXPECT_TRUE(jov::isEightBitText("a=b\n"));
    EXPECT_TRUE(jov::isEightBitText("\xEF\xBB\xBF" "a=b\n"));
    EXPECT_TRUE(jov::isEightBitText(""));
    EXPECT_FALSE(jov::isEightBitText(std::string("\xFF\xFE" "a\0", 4)));
    EXPECT_FALSE(jov::isEightBitText(std::string("\xFE\xFF\0a", 4)));
    EXPECT_FALSE(jov::isEightBitText(std::string("a\0=\0", 4)));
}
