// The ctest fixture "devserver" as the other test programs see it: the environment names a
// running server (HTTP on 127.0.0.1, HTTPS on localhost with the given certificate) and its
// admin key. Runs as the ctest entry devserver_fixture_check; skipped without the fixture.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support.h"

namespace tessark::devserver::test {
namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

TEST(FixtureEnvironment, NamesARunningServer) {
    std::string env_file = env("TESSARK_DEVSERVER_ENV");
    if (env_file.empty() || !std::filesystem::exists(env_file)) GTEST_SKIP() << "the devserver fixture is not running";
    std::map<std::string, std::string> entries;
    std::ifstream in(env_file);
    std::string line;
    while (std::getline(in, line))
        if (auto eq = line.find('='); eq != std::string::npos) entries[line.substr(0, eq)] = line.substr(eq + 1);
    for (const char* key : {"TESSARK_DEVSERVER_URL", "TESSARK_DEVSERVER_TLS_URL", "TESSARK_DEVSERVER_ADMIN",
                            "TESSARK_DEVSERVER_ADMIN_KEY", "TESSARK_DEVSERVER_CA"})
        EXPECT_EQ(env(key), entries[key]) << key;

    std::string url = env("TESSARK_DEVSERVER_URL");
    EXPECT_EQ(http("GET", url + "/").status, 200);
    HttpOptions tls;
    tls.ca_file = env("TESSARK_DEVSERVER_CA");
    EXPECT_EQ(http("GET", env("TESSARK_DEVSERVER_TLS_URL") + "/", {}, "", tls).status, 200);
    auto minted = http("POST", env("TESSARK_DEVSERVER_ADMIN") + "/token",
                       {"X-Tessark-Admin-Key: " + env("TESSARK_DEVSERVER_ADMIN_KEY"), "Content-Type: application/json"},
                       R"({"action": "view", "documents": ["notes"]})");
    ASSERT_EQ(minted.status, 200) << minted.body;
    std::string tok = minted.json()["token"];
    auto download = http("GET", url + "/docs/notes/download", {"Authorization: Bearer " + tok});
    EXPECT_EQ(download.status, 200);
    EXPECT_EQ(jwt_claims(tok)["sub"], env("TESSARK_DEVSERVER_USER"));
}

}  // namespace
}  // namespace tessark::devserver::test
