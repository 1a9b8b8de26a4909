// The bundle leaves the installation: the settings it copies keep their
// keys and lines, not the values of their secrets.
#include "bundle.h"

#include <gtest/gtest.h>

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
