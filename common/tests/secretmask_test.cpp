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
        // Passphrases, private keys and key or trust store passes, in any letter case.
        {"ssl.keystore.passphrase", true}, {"SMTP_PASSPHRASE", true}, {"my.PassPhrase", true},
        {"jwt.privatekey", true},        {"jwt.PrivateKey", true},    {"TLS_PRIVATE_KEY", true},
        {"javax.net.ssl.keyStorePassword", true}, {"ssl.keystore.pass.file", true},
        {"TRUSTSTORE_PASS_VALUE", true}, {"ssl.truststore.pass", true},
        {"ssl.keystore.type", false},    {"ssl.truststore.path", false},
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
        {"a single-quoted value", "-Dtoken='a b' next", "-Dtoken=******** next"},
        {"a single quote left open", "-Dtoken='a b next", "-Dtoken=********"},
        {"an empty value stays", "-Dtoken= -Dx=1", "-Dtoken= -Dx=1"},
        {"plain options stay", "-Duser.name=admin -XX:+UseZGC", "-Duser.name=admin -XX:+UseZGC"},
        {"only at a word's start", "x-Dtoken=a", "x-Dtoken=a"},
        {"blanks written as codes", "-Ddb.password=a%20b -Dy=2", "-Ddb.password=******** -Dy=2"},
        {"no option", "", ""},
        // A value is masked whole to the end of its argument, quoted or not.
        {"a quoted value with a blank", "-Ddb.password=\"first second\" -Dx=1", "-Ddb.password=******** -Dx=1"},
        {"a quoted word with a blank", "\"-Ddb.password=first second\" -Dx=1", "\"-Ddb.password=********\" -Dx=1"},
        {"an escaped quote in a quoted word", "\"-Ddb.password=a\\\"b c\" -Dx=1", "\"-Ddb.password=********\" -Dx=1"},
        {"an escaped quote in a quoted value", "-Ddb.password=\"a\\\" b\" c", "-Ddb.password=******** c"},
        {"an escaped backslash ends the quote", "-Ddb.password=\"a\\\\\" b", "-Ddb.password=******** b"},
        {"a quote inside the word", "-Ddb.password=a\"b c\"d e", "-Ddb.password=******** e"},
        {"lines end options", "jvm_args: -Dtoken=t1\njava_command: Main", "jvm_args: -Dtoken=********\njava_command: Main"},
        // The names of any letter case, and double-dash options.
        {"a passphrase", "-Dmy.passphrase=pp -Dssl.keystore.passphrase=kp", "-Dmy.passphrase=******** -Dssl.keystore.passphrase=********"},
        {"a private key", "-Djwt.privatekey=pk x", "-Djwt.privatekey=******** x"},
        {"a double-dash option", "--password=x --user=admin", "--password=******** --user=admin"},
        {"a quoted double-dash option", "\"--db-Secret=a b\" --port=1", "\"--db-Secret=********\" --port=1"},
        {"a double dash alone", "-- --x", "-- --x"},
        // The password of an address, wherever it stands.
        {"an address", "jdbc:postgresql://jov:pw1@db:5432/jov", "jdbc:postgresql://jov:********@db:5432/jov"},
        {"an address in an option", "-Ddb.url=http://u:p@h/x -Dy=1", "-Ddb.url=http://u:********@h/x -Dy=1"},
        {"an @ in the password", "ldap://cn=a:p@ss@host", "ldap://cn=a:********@host"},
        {"an address without a password", "http://user@host/ https://host/a:b@c", "http://user@host/ https://host/a:b@c"},
        {"an address inside a secret", "-Dtoken=http://u:p@h", "-Dtoken=********"},
    };
    for (const Case& c : cases) EXPECT_EQ(jov::maskOptionText(c.in), c.out) << c.what;
    EXPECT_EQ(jov::shownValue("JOV_JAVA_OPTS", "-Xss2m -Ddb.password=hunter2"), "-Xss2m -Ddb.password=********");
    EXPECT_EQ(jov::shownValue("SMTP_PASSPHRASE", "x"), "********");
    EXPECT_EQ(jov::shownValue("JOV_DB_URL", "jdbc:mysql://jov:pw@db/x"), "jdbc:mysql://jov:********@db/x");
    EXPECT_EQ(jov::shownValue("JOV_ARGS", "--password=x"), "--password=********");
}

// A settings line as a warning quotes it: nothing after its first "=".
TEST(SecretMask, QuotedSettingsLines) {
    const struct {
        std::string line, shown;
    } cases[] = {
        {"jov_db_password=zm9vymfymtiz=", "jov_db_password=********"},
        {"NAME = value", "NAME =********"},
        {"NAME=", "NAME="},
        {"justaword", "justaword"},
        // Without "=", a secret in another form a line may hold.
        {"DB_PASSWORD hunter2", "DB_PASSWORD ********"},
        {"db.password: hunter2", "db.password: ********"},
        {"jdbc:postgresql://jov:pw1@db/jov", "jdbc:postgresql://jov:********@db/jov"},
        {"stray line", "stray line"},
        {"=x", "=********"},
        {"a\rb=c", "a\\x0Db=********"},
        {std::string(130, 'k') + "=v", std::string(120, 'k') + "..."},
        {std::string(119, 'k') + "\xC3\xA9=v", std::string(119, 'k') + "..."},
    };
    for (const auto& c : cases) EXPECT_EQ(jov::shownSettingsLine(c.line), c.shown) << c.line;
}

// What jcmd prints about the server: its property lines, flags and
// command line are masked as settings and option texts are.
TEST(SecretMask, ToolOutput) {
    EXPECT_EQ(jov::maskSettingsAndOptions("4242:\n#Thu Jan 01\ndb.password=s3cr3t\njavax.net.ssl.keyStorePassword=ks\n"
                                  "java.home=C\\:\\\\jdk\nsun.java.command=Main --token=t9 start\n"),
              "4242:\n#Thu Jan 01\ndb.password=********\njavax.net.ssl.keyStorePassword=********\n"
              "java.home=C\\:\\\\jdk\nsun.java.command=Main --token=******** start\n");
    EXPECT_EQ(jov::maskSettingsAndOptions("VM Arguments:\njvm_args: -Ddb.password=\"a b\" -Xss2m\n"),
              "VM Arguments:\njvm_args: -Ddb.password=******** -Xss2m\n");
}

TEST(SecretMask, EightBitText) {
    EXPECT_TRUE(jov::isEightBitText("a=b\n"));
    EXPECT_TRUE(jov::isEightBitText("\xEF\xBB\xBF" "a=b\n"));
    EXPECT_TRUE(jov::isEightBitText(""));
    EXPECT_FALSE(jov::isEightBitText(std::string("\xFF\xFE" "a\0", 4)));
    EXPECT_FALSE(jov::isEightBitText(std::string("\xFE\xFF\0a", 4)));
    EXPECT_FALSE(jov::isEightBitText(std::string("a\0=\0", 4)));
}
