// Payload handling against the development server: metadata intake, checkout, lock and
// download, attachments and the read-only download, with every server call checked in the
// server's request log.
#include <gtest/gtest.h>

#include "tessark/exceptions.h"
#include "tessark/handlers.h"
#include "tessark/util/crypto.h"
#include "tessark/util/jwt.h"
#include "unit/docs/docs_support.h"

namespace tessark::test {
namespace {

namespace fs = std::filesystem;
using Calls = std::vector<std::string>;

class HandlersTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        user = "u-" + random_id(8);
        store = make_store();
    }
    std::string token(const std::string& action, const Json& documents, Json extra = Json::object()) {
        if (!extra.contains("user")) extra["user"] = user;
        return server->token(action, documents, extra);
    }
    std::shared_ptr<Document> checkout(const std::string& id) { return store->register_document("tk:" + token("checkout", {id}), *client); }
    // The server's first payload for the document, as the metadata request answers it.
    Json payload(const std::string& action, const std::string& id) {
        ClientResult result = client->post(server->url() + "/tessark/metadata",
                                           HeaderMap{{"Authorization", "Bearer " + token(action, {id})}}, Json::array({id}));
        EXPECT_EQ(result.status, 200);
        return result.response->json()[0];
    }
    // The next metadata request of this test's user is answered with `body`.
    void metadata_answer(int status, const Json& body) {
        server->fault("", Json{{"operation", "metadata"}, {"status", status}, {"body", body}, {"user", user}});
    }

    std::string user;
    std::unique_ptr<DocumentStore> store;
};

TEST_F(HandlersTest, RequestFormsGiveTheSameToken) {
    for (const char* data : {"tk:a.b.c", "a.b.c", "C:\\Program Files\\Tessark\\tk:a.b.c", "/home/u/tk:a.b.c"})
        EXPECT_EQ(handlers::token_of(data), "a.b.c") << data;
    EXPECT_TRUE(handlers::is_doz_request("/tmp/x.doz"));
    EXPECT_FALSE(handlers::is_doz_request("/tmp/x.DOZ"));
}

TEST_F(HandlersTest, UnreadableTokensAndAnswers) {
    // A token that does not decode, and an upper-case DOZ path read as a token.
    EXPECT_THROW(store->register_document("tk:not-a-token", *client), InvalidMetadata);
    EXPECT_THROW(store->register_document((root / "x.DOZ").string(), *client), InvalidMetadata);
    // Claims without "url".
    EXPECT_THROW(store->register_document("tk:" + jwt::encode_hs256(Json{{"action", "checkout"}}, "k"), *client), InvalidMetadata);

    std::string id = server->create_document(Profiles::json_service(), "x", "a.txt");
    struct Case {
        int status;
        Json body;
    };
    for (const Case& c : {Case{200, "[]"}, Case{200, "not json"}, Case{200, "[1, 2]"}, Case{200, "{\"a\": 1}"},
                          Case{200, "[{\"title\": \"no url\"}]"}, Case{200, "[{\"document-url\": \"u\"}, 3]"}}) {
        metadata_answer(c.status, c.body);
        EXPECT_THROW(checkout(id), InvalidMetadata) << c.body.dump();
    }
    metadata_answer(401, "expired");
    try {
        checkout(id);
        ADD_FAILURE() << "no failure";
    } catch (const InvalidResponseError& e) {
        EXPECT_EQ(e.response.status, 401);
        EXPECT_EQ(e.metadata["action"], "checkout");
    }
    EXPECT_TRUE(store->documents().empty());
    EXPECT_TRUE(server->calls(id).empty());
}

TEST_F(HandlersTest, JsonCheckoutLocksAndDownloadsOnceThenReuses) {
    std::string id = server->create_document(Profiles::json_service(), "first content", "Report.txt");
    auto doc = checkout(id);
    ASSERT_TRUE(doc);
    EXPECT_EQ(server->calls(id), (Calls{"POST checkout", "POST lock", "GET download"}));
    EXPECT_EQ(read_file(doc->filename), "first content");
    EXPECT_EQ(doc->filename, store_dir() / crypto::md5_hex(server->url() + "/docs/" + id) / "Report.txt");
    EXPECT_EQ(doc->basename(), "Report.txt");
    EXPECT_EQ(doc->text("user"), user);
    EXPECT_TRUE(doc->is_locked());
    ASSERT_TRUE(doc->synced_at());
    EXPECT_EQ(*doc->synced_at(), doc->modified_at());
    EXPECT_FALSE(doc->is_modified(false));
    ASSERT_EQ(store->documents().size(), 1u);
    // The saved record holds no clear token.
    std::string saved = read_file(doc->filename.parent_path() / METADATA_FILENAME);
    EXPECT_EQ(saved.find(*doc->jwt()), std::string::npos);

    // A second checkout of the tracked document: the same record with new metadata and the
    // old "synced_at"; checked out already by this user (403, then the status query), locked
    // again, nothing downloaded.
    double synced = *doc->synced_at();
    doc->metadata["synced_at"] = synced - 100;  // moved forward by an upload, say
    auto again = checkout(id);
    EXPECT_EQ(again.get(), doc.get());
    EXPECT_EQ(server->calls(id), (Calls{"POST checkout", "POST lock", "GET download", "POST checkout", "GET status",
                                        "POST lock"}));
    EXPECT_EQ(*again->synced_at(), synced - 100);
    EXPECT_EQ(store->documents().size(), 1u);

    // After a restart the record is reloaded with its token.
    auto restarted = make_store();
    ASSERT_EQ(restarted->documents().size(), 1u);
    EXPECT_EQ(restarted->documents()[0]->jwt(), again->jwt());
    EXPECT_EQ(restarted->documents()[0]->filename, doc->filename);
}

TEST_F(HandlersTest, CheckoutHeldByAnotherUserFails) {
    std::string id = server->create_document(Profiles::json_service(), "x", "a.txt");
    server->set_state(id, Json{{"checked_out_by", "someone-else"}});
    EXPECT_THROW(checkout(id), CheckoutFailed);
    EXPECT_EQ(server->calls(id), (Calls{"POST checkout", "GET status"}));
    EXPECT_TRUE(store->documents().empty());
    EXPECT_FALSE(fs::exists(store_dir() / crypto::md5_hex(server->url() + "/docs/" + id) / METADATA_FILENAME));
}

TEST_F(HandlersTest, ForeignServiceLockIsRefusedUnlessStealable) {
    std::string id = server->create_document(Profiles::json_service(), "x", "a.txt");
    server->set_state(id, Json{{"lock", {{"user", "other"}, {"kind", "service"}, {"stealable", false}}}});
    try {
        checkout(id);
        ADD_FAILURE() << "no failure";
    } catch (const WebDAVLockFailed& e) {
        EXPECT_EQ(e.response.status, 200);
        EXPECT_EQ(e.metadata["filename"], "a.txt");
    }
    server->set_state(id, Json{{"lock", {{"user", "other"}, {"kind", "service"}, {"stealable", true}}}});
    auto doc = checkout(id);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->text("lock-token"), server->document(id)["lock"]["token"]);
}

TEST_F(HandlersTest, FormCheckoutAndWebDAVLockWith423OnTheSecondRequest) {
    std::string id = server->create_document(Profiles::form_webdav(), "dav content", "Memo.txt");
    auto doc = checkout(id);
    ASSERT_TRUE(doc);
    EXPECT_EQ(server->calls(id), (Calls{"GET checkout", "LOCK lock", "GET download"}));
    auto token_value = doc->text("lock-token");
    ASSERT_TRUE(token_value);
    EXPECT_EQ(token_value->rfind("opaquelocktoken:", 0), 0u);
    // The record, reloaded after a restart, keeps "lock-token" and "synced_at" through the
    // merge; the LOCK of the new request meets the held lock (423) and that is accepted.
    auto restarted = make_store();
    store = std::move(restarted);
    auto again = checkout(id);
    ASSERT_TRUE(again);
    auto requests = server->requests(id);
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[4].value("operation", ""), "lock");
    EXPECT_EQ(requests[4]["status"], 423);
    EXPECT_EQ(again->text("lock-token"), token_value);
    EXPECT_EQ(again->synced_at(), doc->synced_at());
}

TEST_F(HandlersTest, FormCheckoutRedirectMustNameTheDocumentExactly) {
    std::string id = server->create_document(Profiles::form_webdav(), "x", "a.txt");
    server->fault(id, Json{{"operation", "checkout"},
                           {"status", 302},
                           {"headers", {{"Location", server->url() + "/docs/" + id + "/"}}}});
    EXPECT_THROW(checkout(id), CheckoutFailed);
    EXPECT_EQ(server->calls(id), (Calls{"GET checkout"}));
}

TEST_F(HandlersTest, WebDAVLockRefusedOrUnansweredFails) {
    std::string id = server->create_document(Profiles::form_webdav(), "x", "a.txt");
    server->fault(id, Json{{"operation", "lock"}, {"status", 401}});
    try {
        checkout(id);
        ADD_FAILURE();
    } catch (const WebDAVLockFailed& e) {
        EXPECT_EQ(e.response.status, 401);
    }
}

TEST_F(HandlersTest, FailedDownloadLeavesNoRecord) {
    std::string id = server->create_document(Profiles::json_service(), "x", "a.txt");
    server->fault(id, Json{{"operation", "download"}, {"status", 500}});
    EXPECT_THROW(checkout(id), DownloadFailed);
    fs::path folder = store_dir() / crypto::md5_hex(server->url() + "/docs/" + id);
    EXPECT_FALSE(fs::exists(folder / METADATA_FILENAME));
    EXPECT_FALSE(fs::exists(folder / "a.txt"));
    auto doc = checkout(id);  // the next request downloads again
    ASSERT_TRUE(doc);
    EXPECT_EQ(read_file(doc->filename), "x");
}

TEST_F(HandlersTest, StaleMarkerIsSettledBeforeANewDownload) {
    std::string id = server->create_document(Profiles::json_service(), "server copy", "Plan.txt");
    auto doc = checkout(id);
    ASSERT_TRUE(doc);
    write_file(doc->filename, "local leftover");
    store->mark_deleted(*doc);
    store = make_store();  // restart: the record is listed again
    auto fresh = checkout(id);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(read_file(root / DELETED_DOCUMENTS_FOLDER / "Plan.txt"), "local leftover");
    EXPECT_EQ(read_file(fresh->filename), "server copy");
    fs::path marker = fresh->filename;
    marker += ".tkdelete";
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(server->calls(id).back(), "GET download");
}

TEST_F(HandlersTest, VersionConflictPromptCancelAndConfirm) {
    std::string id = server->create_document(Profiles::json_service(), "v1", "Offer.txt");
    auto doc = checkout(id);
    ASSERT_TRUE(doc);
    doc->metadata["version"] = 99;  // what this copy was taken from
    std::size_t calls_before = server->calls(id).size();

    adapter->prompt_answers = {false};
    try {
        checkout(id);
        ADD_FAILURE();
    } catch (const VersionConflictError& e) {
        EXPECT_EQ(e.local_version, 99);
    }
    auto prompts = adapter->of_kind("prompt");
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].title, "Version conflict");
    EXPECT_NE(prompts[0].message.find("Local version: 99\nServer version: "), std::string::npos);
    auto calls = server->calls(id);
    EXPECT_EQ(std::count(calls.begin() + static_cast<long>(calls_before), calls.end(), "GET download"), 0);

    adapter->prompt_answers = {true};
    auto fresh = checkout(id);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(adapter->trashed.size(), 1u);
    EXPECT_EQ(server->calls(id).back(), "GET download");
    EXPECT_EQ(read_file(fresh->filename), "v1");

    // An outdated copy still open in its editor: alert, no prompt.
    fresh->metadata["version"] = 98;
    fresh->editor_process = std::make_unique<FakeEditor>();
    EXPECT_THROW(checkout(id), VersionConflictError);
    EXPECT_EQ(adapter->of_kind("alert").size(), 1u);
    EXPECT_EQ(adapter->of_kind("prompt").size(), 2u);
}

TEST_F(HandlersTest, AttachWithTwoPayloads) {
    std::string a = server->create_document(Profiles::json_service(), "AAA", "a.txt");
    std::string b = server->create_document(Profiles::json_service(), "BBB", "b.txt");
    auto doc = store->register_document("tk:" + token("attach", {a, b}), *client);
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->is_attach_action());
    EXPECT_EQ(server->calls(a), (Calls{"GET download"}));
    EXPECT_EQ(server->calls(b), (Calls{"GET download"}));
    EXPECT_EQ(doc->metadata["tempfiles"], Json::array());
    const Json& payloads = doc->metadata["payloads"];
    ASSERT_EQ(payloads.size(), 2u);
    fs::path temp_a = payloads[0]["tempfile"].get<std::string>();
    fs::path temp_b = payloads[1]["tempfile"].get<std::string>();
    EXPECT_NE(temp_a.parent_path(), temp_b.parent_path());
    EXPECT_EQ(read_file(temp_a), "AAA");
    EXPECT_EQ(read_file(doc->filename.parent_path() / "a.txt"), "AAA");
    EXPECT_EQ(read_file(doc->filename.parent_path() / "b.txt"), "BBB");
    EXPECT_EQ(store->documents().size(), 1u);
    // A second attach request gets a folder of its own.
    auto second = store->register_document("tk:" + token("attach", {a}), *client);
    EXPECT_NE(second->checksum(), doc->checksum());
    fs::remove_all(temp_a.parent_path());
    fs::remove_all(temp_b.parent_path());
    fs::remove_all(fs::path(second->metadata["payloads"][0]["tempfile"].get<std::string>()).parent_path());
}

TEST_F(HandlersTest, AttachLinksOnlyDownloadsNothing) {
    std::string a = server->create_document(Profiles::json_service(), "AAA", "a.txt");
    auto doc = store->register_document("tk:" + token("attach", {a}, Json{{"flags", {"-attach", "-bcc"}}}), *client);
    EXPECT_EQ(doc->metadata["flags"], (Json{{"attach", false}, {"links", true}, {"bcc", false}}));
    EXPECT_TRUE(server->calls(a).empty());
    EXPECT_TRUE(store->documents().empty());
    EXPECT_TRUE(doc->filename.empty());
}

TEST_F(HandlersTest, HostileServerFileNamesStayInsideTheirFolder) {
    std::string id = server->create_document(Profiles::json_service(), "payload", "ok.txt");
    Json hostile = payload("checkout", id);
    hostile["filename"] = "../../../escape.txt";
    metadata_answer(200, Json::array({hostile}));
    auto doc = checkout(id);
    ASSERT_TRUE(doc);
    fs::path folder = store_dir() / crypto::md5_hex(server->url() + "/docs/" + id);
    EXPECT_EQ(doc->filename.parent_path(), folder);
    EXPECT_EQ(read_file(doc->filename), "payload");
    EXPECT_FALSE(fs::exists(store_dir() / "escape.txt"));
    EXPECT_FALSE(fs::exists(root / "escape.txt"));

    // Attachments: every payload's name is reduced to a plain name in its temporary folder.
    std::string other = server->create_document(Profiles::json_service(), "second", "b.txt");
    Json first = payload("attach", other);
    Json second = first;
    first["filename"] = "..";
    second["filename"] = "sub/../../CON";
    metadata_answer(200, Json::array({first, second}));
    auto mail = store->register_document("tk:" + token("attach", {other}), *client);
    for (const auto& p : mail->metadata["payloads"]) {
        fs::path temp = p["tempfile"].get<std::string>();
        EXPECT_TRUE(fs::equivalent(temp.parent_path().parent_path(), fs::temp_directory_path())) << temp;
        EXPECT_TRUE(temp.filename() == "_" || temp.filename() == "_CON") << temp;
        fs::remove_all(temp.parent_path());
    }
    for (const auto& entry : fs::directory_iterator(mail->filename.parent_path()))
        EXPECT_TRUE(entry.path().filename() == "_" || entry.path().filename() == "_CON" ||
                    entry.path().filename() == METADATA_FILENAME)
            << entry.path();
}

TEST_F(HandlersTest, ViewDownloadsReadOnlyAndReplacesAnOldCopy) {
    std::string id = server->create_document(Profiles::json_service(), "to view", "View Me.txt");
    ReadOnlyDocumentStore view_store(*adapter, &clock, &sleeper);
    std::string tk = "tk:" + token("view", {id});
    auto doc = view_store.register_document(tk, *client);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->filename, adapter->readonly_documents_store_path() /
                                 crypto::md5_hex(server->url() + "/docs/" + id) / "View Me.txt");
    EXPECT_EQ(read_file(doc->filename), "to view");
    auto perms = fs::status(doc->filename).permissions();
    EXPECT_EQ(perms & fs::perms::owner_write, fs::perms::none);
    EXPECT_EQ(doc->basename(), "View Me.txt");
    EXPECT_EQ(server->calls(id), (Calls{"GET download"}));
    EXPECT_EQ(server->requests(id)[0].value("query", ""), "");  // never an _authenticator query

    auto again = view_store.register_document(tk, *client);
    EXPECT_EQ(again->filename, doc->filename);
    EXPECT_EQ(fs::status(again->filename).permissions() & fs::perms::owner_write, fs::perms::none);
    EXPECT_TRUE(capture->has("Deleting existing file " + doc->filename.string() + "..."));
}

TEST_F(HandlersTest, ViewWithoutFileNameIsBrokenMetadata) {
    std::string id = server->create_document(Profiles::json_service(), "x", "a.txt");
    Json p = payload("view", id);
    p.erase("filename");
    metadata_answer(200, Json::array({p}));
    ReadOnlyDocumentStore view_store(*adapter, &clock, &sleeper);
    EXPECT_THROW(view_store.register_document("tk:" + token("view", {id}), *client), InvalidMetadata);
}

}  // namespace
}  // namespace tessark::test
