// WebDAV locking and PUT against Apache httpd with mod_dav: the client's LOCK, refresh, PUT
// with the token, UNLOCK and the 423/412 answers of a server nobody here wrote.
#include <gtest/gtest.h>

#include "interop/interop_servers.h"
#include "support/scripted_adapter.h"
#include "tessark/net/webdav.h"

namespace tessark {
namespace {

class ApacheDavTest : public ::testing::Test {
protected:
    void SetUp() override {
        apache = std::make_unique<test::ApacheDav>(dir / "apache");
        ASSERT_TRUE(apache->ready()) << apache->error_log();
        test::write_text(apache->docroot() / "doc.txt", "version 1");
        test::run("chmod 666 '" + (apache->docroot() / "doc.txt").string() + "'");
        client = std::make_unique<WebDAVClient>(adapter);
    }
    WebDAVParams params(std::optional<std::string> token = std::nullopt) {
        return WebDAVParams{apache->url("/doc.txt"), std::move(token), std::nullopt, std::nullopt};
    }

    test::TempDir dir;
    test::ScriptedAdapter adapter{dir / "adapter"};
    std::unique_ptr<test::ApacheDav> apache;
    std::unique_ptr<WebDAVClient> client;
};

TEST_F(ApacheDavTest, LockRefreshPutUnlock) {
    ClientResult locked = client->lock(params());
    ASSERT_EQ(locked.status, 200) << locked.text.value_or("") << apache->error_log();
    ASSERT_TRUE(locked.lock_token) << *locked.text;
    const std::string token = *locked.lock_token;
    EXPECT_EQ(token.rfind("opaquelocktoken:", 0), 0u) << token;

    ClientResult refreshed = client->refresh_lock(params(token));
    EXPECT_EQ(refreshed.status, 200) << refreshed.text.value_or("");
    EXPECT_EQ(refreshed.lock_token, token);

    test::write_text(dir / "upload.txt", "version 2");
    auto put = client->put(params(token), dir / "upload.txt", std::string("text/plain"));
    ASSERT_TRUE(put);
    EXPECT_EQ(put->status.value_or(0) / 100, 2) << put->reason;
    EXPECT_EQ(test::read_text(apache->docroot() / "doc.txt"), "version 2");

    ClientResult unlocked = client->unlock(params(token));
    EXPECT_EQ(unlocked.status, 204) << unlocked.text.value_or("") << apache->error_log();

    // Unlocked: a PUT without a token goes through again.
    test::write_text(dir / "upload.txt", "version 3");
    auto free_put = client->put(params(), dir / "upload.txt");
    ASSERT_TRUE(free_put);
    EXPECT_EQ(free_put->status.value_or(0) / 100, 2);
}

TEST_F(ApacheDavTest, LockedResourceRefusesOthers) {
    ClientResult locked = client->lock(params());
    ASSERT_EQ(locked.status, 200);
    // A second exclusive lock: 423.
    ClientResult again = client->lock(params());
    EXPECT_EQ(again.status, 423);
    EXPECT_FALSE(again.has_lock_token_entry);
    // PUT without the token: 423.
    test::write_text(dir / "upload.txt", "intruder");
    auto without = client->put(params(), dir / "upload.txt");
    ASSERT_TRUE(without);
    EXPECT_EQ(without->status, 423);
    // PUT and refresh with a token that is not the lock's: 412.
    auto wrong = client->put(params(std::string("opaquelocktoken:00000000-0000-0000-0000-000000000000")), dir / "upload.txt");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 412);
    ClientResult wrong_refresh = client->refresh_lock(params(std::string("opaquelocktoken:00000000-0000-0000-0000-000000000000")));
    EXPECT_EQ(wrong_refresh.status, 412);
    EXPECT_EQ(test::read_text(apache->docroot() / "doc.txt"), "version 1");
    EXPECT_EQ(client->unlock(params(*locked.lock_token)).status, 204);
}

TEST_F(ApacheDavTest, StreamedDownloadOfAStoredFile) {
    std::string content(3 * 1024 * 1024 + 5, 'q');
    test::write_text(apache->docroot() / "big.bin", content);
    auto response = client->get(apache->url("/big.bin"), {}, STREAM);
    ASSERT_EQ(response->status(), 200);
    std::string received;
    for (std::string chunk; !(chunk = response->read()).empty();) received += chunk;
    response->close();
    EXPECT_TRUE(received == content);
}

}  // namespace
}  // namespace tessark
