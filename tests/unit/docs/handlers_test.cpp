// Payload handling against the development server: metadata intake, checkout, lock and
// download, attachments and the read-only download, with every server call checked in the
// server's request log.
#include <gtest/gtest.h>

#include <algorithm>

#include "tessark/docs/exceptions.h"
#include "tessark/docs/handlers.h"
#include "tessark/docs/payload_names.h"
#include "tessark/base/util/base64.h"
#include "tessark/base/util/crypto.h"
#include "tessark/base/util/jwt.h"
#include "tessark/base/util/unicode.h"
#include "unit/docs/docs_support.h"

namespace tessark::test {
namespace {

namespace fs = std::filesystem;
using Calls = std::vector<std::string>;

// Drives handlers and DocumentStore against the development server and checks each outcome
// locally, in the store folder and records, and on the server, in its per-user and per-document
// request logs. Each test gets a fresh random user, so user_calls(user) holds only that test's
// requests. Calling make_store() again stands for a restart that reloads the saved records.
// payload() fetches the server's unaltered metadata entry for a test to edit, and
// metadata_answer() makes the server return a chosen status and body to the user's next metadata
// request.
class HandlersTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        user = "u-" + random_id(8);
        store = make_store();
    }
    std::string token(const std::string& action, const Json& documents, Json extra = Json::object()) {
        // The user claim is filled in only when absent, so extra can sign a request for someone
        // else.
        if (!extra.contains("user")) extra["user"] = user;
        return server->token(action, documents, extra);
    }
    std::shared_ptr<Document> checkout(const std::string& id) { return store->register_document("tk:" + token("checkout", {id}), *client); }
    // The server's first payload for the document, as the metadata request answers it.
    Json payload(const std::string& action, const std::string& id) {
        // Posts to the metadata endpoint directly with the test client, bypassing the store, so no
        // record or working folder is created.
        ClientResult result = client->post(server->url() + "/tessark/metadata",
                                           HeaderMap{{"Authorization", "Bearer " + token(action, {id})}}, Json::array({id}));
        EXPECT_EQ(result.status, 200);
        return result.response->json()[0];
    }
    // The next metadata request of this test's user is answered with `body`.
    void metadata_answer(int status, const Json& body) {
        // The empty document id together with the user entry scopes the fault to this test's user
        // rather than to one document.
        server->fault("", Json{{"operation", "metadata"}, {"status", status}, {"body", body}, {"user", user}});
    }
    fs::path working_folder(const std::string& id) const {
        // Matches the store's naming: the MD5 hex of the server's document url, under the store
        // folder.
        return store_dir() / crypto::md5_hex(server->url() + "/docs/" + id);
    }
    // Every entry of the store is a working folder named by a checksum, holding files only.
    void expect_store_shape() {
        for (const auto& folder : fs::directory_iterator(store_dir())) {
            std::string name = folder.path().filename().string();
            EXPECT_TRUE(folder.is_directory() && name.size() == 32 &&
                        name.find_first_not_of("0123456789abcdef") == std::string::npos)
                << folder.path();
            // A non-folder entry has already failed the check above; skipping it keeps the inner
            // listing from running on a file.
            if (!folder.is_directory()) continue;
            for (const auto& entry : fs::directory_iterator(folder.path()))
                EXPECT_TRUE(entry.is_regular_file()) << entry.path();
        }
    }

    std::string user;
    std::unique_ptr<DocumentStore> store;
};

TEST_F(HandlersTest, RequestFormsGiveTheSameToken) {
    // The token is the text after tk:, whether the data is bare, prefixed, or preceded by a
    // Windows or POSIX folder path.
    for (const char* data : {"tk:a.b.c", "a.b.c", "C:\\Program Files\\Tessark\\tk:a.b.c", "/home/u/tk:a.b.c"})
        EXPECT_EQ(handlers::token_of(data), "a.b.c") << data;
    // DOZ detection goes by the lower-case .doz suffix only.
    EXPECT_TRUE(handlers::is_doz_request("/tmp/x.doz"));
    EXPECT_FALSE(handlers::is_doz_request("/tmp/x.DOZ"));
}

TEST_F(HandlersTest, UnreadableTokensAndAnswers) {
    const std::string metadata_url = server->url() + "/tessark/metadata";
    auto segment = [](const std::string& json) { return base64::encode_url(json); };
    const std::string header = segment(R"({"alg":"HS256","typ":"JWT"})");
    // Each malformed token is rejected before any request is sent: a wrong number of dot-separated
    // parts, a payload that is not base64 or not a JSON object, a missing or non-string url, and a
    // missing or null action.
    const std::vector<std::string> bad_requests = {
        "tk:not-a-token",
        "tk:",
        "tk:a.b",
        "tk:a.b.c.d",
        "tk:" + header + ".!!!." + segment("s"),
        "tk:" + header + "." + segment("[1, 2]") + "." + segment("s"),
        "tk:" + header + "." + segment("{\"url\": ") + "." + segment("s"),
        "tk:" + jwt::encode_hs256(Json{{"action", "checkout"}}, "k"),
        "tk:" + jwt::encode_hs256(Json{{"url", metadata_url}}, "k"),
        "tk:" + jwt::encode_hs256(Json{{"url", 5}, {"action", "checkout"}}, "k"),
        "tk:" + jwt::encode_hs256(Json{{"url", metadata_url}, {"action", nullptr}}, "k"),
        // An upper-case DOZ extension makes a token request.
        (root / "x.DOZ").string(),
    };
    for (const auto& data : bad_requests) EXPECT_THROW(store->register_document(data, *client), InvalidMetadata) << data;
    // No request from this user reached the server for any of them.
    EXPECT_TRUE(server->user_calls(user).empty());

    std::string id = server->create_document(Profiles::json_service(), "x", "a.txt");
    struct Case {
        int status;
        Json body;
    };
    // Every reply has status 200 but a body the store rejects: an empty array, text that is not
    // JSON, a non-array, entries that are not objects, or an entry without a url.
    for (const Case& c : {Case{200, "[]"}, Case{200, "not json"}, Case{200, "[1, 2]"}, Case{200, "{\"a\": 1}"},
                          Case{200, "[{\"title\": \"no url\"}]"}, Case{200, "[{\"document-url\": \"u\"}, 3]"}}) {
        metadata_answer(c.status, c.body);
        EXPECT_THROW(checkout(id), InvalidMetadata) << c.body.dump();
    }
    // A non-200 reply raises InvalidResponseError instead, carrying the response and metadata that
    // already holds the token's action.
    metadata_answer(401, "expired");
    try {
        checkout(id);
        ADD_FAILURE() << "no failure";
    } catch (const InvalidResponseError& e) {
        EXPECT_EQ(e.response.status, 401);
        EXPECT_EQ(e.metadata["action"], "checkout");
    }
    // Seven metadata posts, the six rejected answers plus the 401, and nothing else: no document
    // request, no record and no working folder.
    EXPECT_TRUE(store->documents().empty());
    EXPECT_TRUE(server->calls(id).empty());
    EXPECT_EQ(server->user_calls(user), Calls(7, "POST metadata"));
    EXPECT_FALSE(fs::exists(working_folder(id)));
}

TEST_F(HandlersTest, JsonCheckoutLocksAndDownloadsOnceThenReuses) {
    std::string id = server->create_document(Profiles::json_service(), "first content", "Report.txt");
    auto doc = checkout(id);
    ASSERT_TRUE(doc);
    EXPECT_EQ(server->user_calls(user), (Calls{"POST metadata", "POST checkout", "POST lock", "GET download"}));
    EXPECT_EQ(server->calls(id), (Calls{"POST checkout", "POST lock", "GET download"}));
    {
        Json log = server->user_requests(user);
        auto header = [&](int i, const char* name) { return log[i]["headers"].value(name, std::string("<none>")); };
        // Requests 0 to 3 are metadata, checkout, lock and download. All of them send Bearer auth
        // and the JSON calls accept JSON. The checkout posts an empty body, and only the download
        // accepts text/plain and carries the csrf token as _authenticator.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(header(i, "authorization").rfind("Bearer ", 0), 0u) << i;
        EXPECT_EQ(header(0, "accept"), "application/json");
        EXPECT_EQ(header(0, "content-type"), "application/json");
        EXPECT_EQ(header(1, "accept"), "application/json");
        EXPECT_EQ(log[1]["body_size"], 0);
        EXPECT_EQ(header(2, "accept"), "application/json");
        EXPECT_EQ(header(3, "accept"), "text/plain");
        EXPECT_EQ(log[3]["query"], "_authenticator=" + doc->csrf_token().value_or("?"));
    }
    EXPECT_EQ(read_file(doc->filename), "first content");
    EXPECT_EQ(doc->filename, store_dir() / crypto::md5_hex(server->url() + "/docs/" + id) / "Report.txt");
    EXPECT_EQ(doc->basename(), "Report.txt");
    EXPECT_EQ(doc->text("user"), user);
    EXPECT_TRUE(doc->is_locked());
    // synced_at is set to the downloaded file's modification time, so the fresh copy does not read
    // as modified.
    ASSERT_TRUE(doc->synced_at());
    EXPECT_EQ(*doc->synced_at(), doc->modified_at());
    EXPECT_FALSE(doc->is_modified(false));
    ASSERT_EQ(store->documents().size(), 1u);
    // The saved record holds no clear token.
    std::string saved = read_file(doc->filename.parent_path() / METADATA_FILENAME);
    // The jwt is missing from the saved file in clear, yet a restarted store reloads it below.
    EXPECT_EQ(saved.find(*doc->jwt()), std::string::npos);

    // A second checkout of the tracked document: the same record with new metadata and the
    // old "synced_at"; checked out already by this user (403, then the status query), locked
    // again, nothing downloaded.
    double synced = *doc->synced_at();
    doc->metadata["synced_at"] = synced - 100;  // moved forward by an upload, say
    auto again = checkout(id);
    // The store hands back the existing shared record rather than building a new one.
    EXPECT_EQ(again.get(), doc.get());
    EXPECT_EQ(server->user_calls(user), (Calls{"POST metadata", "POST checkout", "POST lock", "GET download",
                                               "POST metadata", "POST checkout", "GET status", "POST lock"}));
    // The record keeps the stored synced_at instead of resetting it to the file's time.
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
    // A checkout held by another user fails right after the status query, before any lock or
    // download, and writes no metadata file.
    EXPECT_EQ(server->calls(id), (Calls{"POST checkout", "GET status"}));
    EXPECT_TRUE(store->documents().empty());
    EXPECT_FALSE(fs::exists(store_dir() / crypto::md5_hex(server->url() + "/docs/" + id) / METADATA_FILENAME));
}

TEST_F(HandlersTest, ForeignServiceLockIsRefusedUnlessStealable) {
    std::string id = server->create_document(Profiles::json_service(), "x", "a.txt");
    // A non-stealable service lock held by another user is reported as WebDAVLockFailed even
    // though the lock reply itself was 200; the exception carries the payload metadata.
    server->set_state(id, Json{{"lock", {{"user", "other"}, {"kind", "service"}, {"stealable", false}}}});
    try {
        checkout(id);
        ADD_FAILURE() << "no failure";
    } catch (const WebDAVLockFailed& e) {
        EXPECT_EQ(e.response.status, 200);
        EXPECT_EQ(e.metadata["filename"], "a.txt");
    }
    // Once the lock is stealable the checkout succeeds and adopts the server's new lock token.
    server->set_state(id, Json{{"lock", {{"user", "other"}, {"kind", "service"}, {"stealable", true}}}});
    auto doc = checkout(id);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->text("lock-token"), server->document(id)["lock"]["token"]);
}

TEST_F(HandlersTest, FormCheckoutAndWebDAVLockWith423OnTheSecondRequest) {
    std::string id = server->create_document(Profiles::form_webdav(), "dav content", "Memo.txt");
    auto doc = checkout(id);
    ASSERT_TRUE(doc);
    // The form profile checks out with a GET that carries _authenticator and accepts text/plain,
    // and locks with a WebDAV LOCK that still sends Bearer auth.
    EXPECT_EQ(server->user_calls(user), (Calls{"POST metadata", "GET checkout", "LOCK lock", "GET download"}));
    {
        Json log = server->user_requests(user);
        EXPECT_EQ(log[1]["headers"].value("accept", ""), "text/plain");
        EXPECT_EQ(log[1]["query"], "_authenticator=" + doc->csrf_token().value_or("?"));
        EXPECT_EQ(log[2]["headers"].value("authorization", "").rfind("Bearer ", 0), 0u);
    }
    auto token_value = doc->text("lock-token");
    ASSERT_TRUE(token_value);
    // WebDAV lock tokens are stored with the opaquelocktoken: prefix.
    EXPECT_EQ(token_value->rfind("opaquelocktoken:", 0), 0u);
    // The record, reloaded after a restart, keeps "lock-token" and "synced_at" through the
    // merge; the LOCK of the new request meets the held lock (423) and that is accepted.
    auto restarted = make_store();
    // Replacing the store drops the in-memory record, so the second checkout merges with what was
    // saved on disk.
    store = std::move(restarted);
    auto again = checkout(id);
    ASSERT_TRUE(again);
    auto requests = server->requests(id);
    // The fifth request on the document is the second LOCK, which meets the held lock and gets
    // 423; no second download follows.
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[4].value("operation", ""), "lock");
    EXPECT_EQ(requests[4]["status"], 423);
    EXPECT_EQ(again->text("lock-token"), token_value);
    EXPECT_EQ(again->synced_at(), doc->synced_at());
}

TEST_F(HandlersTest, FormCheckoutRedirectMustNameTheDocumentExactly) {
    std::string id = server->create_document(Profiles::form_webdav(), "x", "a.txt");
    // A redirect to the document url with a trailing slash is not an exact match, so the checkout
    // fails before any lock is tried.
    server->fault(id, Json{{"operation", "checkout"},
                           {"status", 302},
                           {"headers", {{"Location", server->url() + "/docs/" + id + "/"}}}});
    EXPECT_THROW(checkout(id), CheckoutFailed);
    EXPECT_EQ(server->calls(id), (Calls{"GET checkout"}));
}

TEST_F(HandlersTest, WebDAVLockRefusedOrUnansweredFails) {
    std::string id = server->create_document(Profiles::form_webdav(), "x", "a.txt");
    // A 401 from LOCK surfaces as WebDAVLockFailed carrying that status.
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
    // A 500 on download fails the checkout and leaves neither the file nor a saved record, so the
    // next request starts over and downloads again.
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
    // Local content plus mark_deleted leaves a .tkdelete marker. After the restart the listed
    // record's marker is settled first: the local file moves to the deleted-documents folder, and
    // a fresh copy is downloaded.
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
    // The second request checks the status and locks like any repeat checkout, then downloads,
    // because the marked copy is not reused.
    EXPECT_EQ(server->user_calls(user), (Calls{"POST metadata", "POST checkout", "POST lock", "GET download",
                                               "POST metadata", "POST checkout", "GET status", "POST lock",
                                               "GET download"}));
    // The registry entry and the saved record are the new ones.
    ASSERT_EQ(store->documents().size(), 1u);
    EXPECT_EQ(store->documents()[0].get(), fresh.get());
    // A further restart shows the saved record matches the fresh one.
    EXPECT_EQ(make_store()->documents()[0]->synced_at(), fresh->synced_at());
}

TEST_F(HandlersTest, VersionConflictPromptCancelAndConfirm) {
    std::string id = server->create_document(Profiles::json_service(), "v1", "Offer.txt");
    auto doc = checkout(id);
    ASSERT_TRUE(doc);
    // The server's version as the metadata endpoint reports it, dumped as JSON to compare with the
    // prompt text.
    std::string server_version = payload("checkout", id)["version"].dump();
    write_file(doc->filename, "local edits");
    doc->metadata["version"] = 99;  // what this copy was taken from
    // Only the calls after this count are compared below.
    std::size_t before = server->user_calls(user).size();

    // Cancelled: the request ends before the checkout; nothing is fetched.
    adapter->prompt_answers = {false};
    try {
        checkout(id);
        ADD_FAILURE();
    } catch (const VersionConflictError& e) {
        // The exception carries both versions: 99 as set locally, and the server's as JSON.
        EXPECT_EQ(e.local_version, 99);
        EXPECT_EQ(e.server_version.dump(), server_version);
    }
    auto prompts = adapter->of_kind("prompt");
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].title, "Version conflict");
    EXPECT_EQ(prompts[0].message,
              "Your local working copy of the document does not match the version on the server!\n\nLocal version: "
              "99\nServer version: " +
                  server_version +
                  "\n\nMaybe some local changes were not saved to the server. If you continue, the local copy will be "
                  "moved to the trash and the current version from the server will be downloaded.");
    auto calls = server->user_calls(user);
    // Only the metadata post happened, and the local edits are untouched.
    EXPECT_EQ(Calls(calls.begin() + static_cast<long>(before), calls.end()), (Calls{"POST metadata"}));
    EXPECT_EQ(read_file(doc->filename), "local edits");
    EXPECT_TRUE(capture->has("Local version: 99, server version: " + server_version));

    // Confirmed: the local copy goes to the trash and the server's version is downloaded.
    adapter->prompt_answers = {true};
    before = server->user_calls(user).size();
    auto fresh = checkout(id);
    ASSERT_TRUE(fresh);
    // Confirming trashes exactly the old working copy through the adapter; the request then runs
    // like a repeat checkout plus a download.
    ASSERT_EQ(adapter->trashed.size(), 1u);
    EXPECT_EQ(adapter->trashed[0], doc->filename);
    calls = server->user_calls(user);
    EXPECT_EQ(Calls(calls.begin() + static_cast<long>(before), calls.end()),
              (Calls{"POST metadata", "POST checkout", "GET status", "POST lock", "GET download"}));
    EXPECT_EQ(read_file(fresh->filename), "v1");
    // The store's lookup by checksum now returns the fresh record.
    EXPECT_EQ(store->get_document(*fresh->checksum()).get(), fresh.get());

    // No local version: no prompt, whatever the server reports; the working copy is reused.
    fresh->metadata.erase("version");
    before = server->user_calls(user).size();
    auto reused = checkout(id);
    EXPECT_EQ(reused.get(), fresh.get());
    // There are still two prompts in total, so no new one was shown.
    EXPECT_EQ(adapter->of_kind("prompt").size(), 2u);
    calls = server->user_calls(user);
    EXPECT_EQ(std::count(calls.begin() + static_cast<long>(before), calls.end(), "GET download"), 0);

    // An outdated copy still open in its editor: alert, no prompt.
    reused->metadata["version"] = 98;
    // A FakeEditor as built here reads as open, so the copy cannot be trashed; the user only gets
    // an alert.
    reused->editor_process = std::make_unique<FakeEditor>();
    EXPECT_THROW(checkout(id), VersionConflictError);
    auto alerts = adapter->of_kind("alert");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "Version conflict");
    EXPECT_EQ(alerts[0].message,
              "An older version of the document is currently opened. Please close the document first and try again.");
    EXPECT_EQ(adapter->of_kind("prompt").size(), 2u);
}

TEST_F(HandlersTest, AttachWithTwoPayloads) {
    std::string a = server->create_document(Profiles::json_service(), "AAA", "a.txt");
    std::string b = server->create_document(Profiles::json_service(), "BBB", "b.txt");
    auto doc = store->register_document("tk:" + token("attach", {a, b}), *client);
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->is_attach_action());
    // An attach request downloads every payload in token order and makes no checkout or lock call.
    EXPECT_EQ(server->user_calls(user), (Calls{"POST metadata", "GET download", "GET download"}));
    auto requests = server->user_requests(user);
    EXPECT_EQ(requests[1]["document"], a);
    EXPECT_EQ(requests[2]["document"], b);
    // tempfiles stays an empty list; each payload records its own tempfile instead.
    EXPECT_EQ(doc->metadata["tempfiles"], Json::array());
    const Json& payloads = doc->metadata["payloads"];
    ASSERT_EQ(payloads.size(), 2u);
    fs::path temp_a = payloads[0]["tempfile"].get<std::string>();
    fs::path temp_b = payloads[1]["tempfile"].get<std::string>();
    // Each payload's temporary copy sits in a folder of its own, and copies under the same names
    // also land in the record's working folder.
    EXPECT_NE(temp_a.parent_path(), temp_b.parent_path());
    EXPECT_EQ(read_file(temp_a), "AAA");
    EXPECT_EQ(read_file(doc->filename.parent_path() / "a.txt"), "AAA");
    EXPECT_EQ(read_file(doc->filename.parent_path() / "b.txt"), "BBB");
    EXPECT_EQ(store->documents().size(), 1u);
    // A second attach request gets a folder of its own.
    auto second = store->register_document("tk:" + token("attach", {a}), *client);
    // The checksums differ even though document a is part of both requests.
    EXPECT_NE(second->checksum(), doc->checksum());
    // These temporary folders are not under the test root, so the test removes them itself.
    fs::remove_all(temp_a.parent_path());
    fs::remove_all(temp_b.parent_path());
    fs::remove_all(fs::path(second->metadata["payloads"][0]["tempfile"].get<std::string>()).parent_path());
}

TEST_F(HandlersTest, AttachLinksOnlyDownloadsNothing) {
    std::string a = server->create_document(Profiles::json_service(), "AAA", "a.txt");
    // Flags given as -name strings become an object of booleans, and links is turned on when
    // attach is off.
    auto doc = store->register_document("tk:" + token("attach", {a}, Json{{"flags", {"-attach", "-bcc"}}}), *client);
    EXPECT_EQ(doc->metadata["flags"], (Json{{"attach", false}, {"links", true}, {"bcc", false}}));
    // Links only: just the metadata post, with no download, no tracked record and an empty
    // filename.
    EXPECT_EQ(server->user_calls(user), (Calls{"POST metadata"}));
    EXPECT_TRUE(store->documents().empty());
    EXPECT_TRUE(doc->filename.empty());
}

// Server file names that try to leave the working folder, name a device or lose their end on
// Windows: each becomes one plain entry inside the document's working folder.
TEST_F(HandlersTest, HostileServerFileNamesStayInsideTheirFolder) {
    const std::string long_stem(300, 'a');
    struct Case {
        std::string filename;
        std::string basename;
    };
    // Names are cleaned, not rejected. Separators and colons become underscores, and dot-only or
    // blank names become _. Device names and the metadata file's own name gain a leading
    // underscore, and trailing dots and blanks are dropped. A 300-byte stem plus .txt is cut to
    // MAX_BASENAME_BYTES - 4 bytes, so the name with its 4-byte extension is exactly
    // MAX_BASENAME_BYTES.
    const std::vector<Case> cases = {
        {"..", "_"},
        {".", "_"},
        {"", "_"},
        {" ", "_"},
        {"../../../escape.txt", ".._.._.._escape.txt"},
        {"..\\..\\escape.txt", ".._.._escape.txt"},
        {"/etc/passwd", "_etc_passwd"},
        {"C:\\Windows\\evil.txt", "C__Windows_evil.txt"},
        {"CON", "_CON"},
        {"nul.txt", "_nul.txt"},
        {"CONIN$", "_CONIN$"},
        {"Lpt1.doc", "_Lpt1.doc"},
        {"report. . .", "report"},
        {"tab\there.txt", "tab_here.txt"},
        {"metadata.json", "_metadata.json"},
        {long_stem + ".txt", std::string(MAX_BASENAME_BYTES - 4, 'a') + ".txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filename);
        // Each case uses a new document, so its working folder starts empty; the content names the
        // case to show which file was written.
        std::string id = server->create_document(Profiles::json_service(), "payload " + c.filename, "ok.txt");
        // The server's real entry is taken and only its filename replaced, so the rest of the
        // payload stays valid.
        Json hostile = payload("checkout", id);
        hostile["filename"] = c.filename;
        metadata_answer(200, Json::array({hostile}));
        auto doc = checkout(id);
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->basename(), c.basename);
        EXPECT_TRUE(directly_inside(doc->filename, working_folder(id))) << doc->filename;
        EXPECT_EQ(read_file(doc->filename), "payload " + c.filename);
        EXPECT_EQ(store->documents().back().get(), doc.get());
        // The record names the same file after a restart.
        EXPECT_EQ(make_store()->get_document(*doc->checksum())->filename, doc->filename);
    }
    // The store holds only checksum-named folders of plain files, so no case created a subfolder
    // or a stray entry.
    expect_store_shape();
    // The traversal names left no file under their last part in the store folder or in the test
    // root.
    for (const char* outside : {"escape.txt", "passwd", "evil.txt"}) {
        EXPECT_FALSE(fs::exists(store_dir() / outside));
        EXPECT_FALSE(fs::exists(root / outside));
    }
}

// Attachments: every payload's name is reduced to its last part, a plain name in a temporary
// folder of its own.
TEST_F(HandlersTest, HostileAttachmentNamesStayInsideTheirFolders) {
    // Whether a backslash splits a path depends on the platform, so that case has two expected
    // names.
    const bool backslash_separates = fs::path::preferred_separator == '\\';
    std::string other = server->create_document(Profiles::json_service(), "second", "b.txt");
    // Another document's attach payload serves as a template, and every case copies it with a
    // different filename.
    Json base = payload("attach", other);
    struct Case {
        std::string filename;
        std::string safe;
    };
    // Unlike checkout names, which are cleaned whole, attachment names keep only their last path
    // part before cleaning: sub/../../CON ends as CON, then _CON. A 300-byte name without an
    // extension is cut to MAX_BASENAME_BYTES.
    const std::vector<Case> cases = {
        {"..", "_"},
        {"sub/../../CON", "_CON"},
        {"a\\b\\..\\c.txt", backslash_separates ? "c.txt" : "a_b_.._c.txt"},
        {"x. . ", "x"},
        {std::string(300, 'b'), std::string(MAX_BASENAME_BYTES, 'b')},
    };
    Json payloads = Json::array();
    for (const auto& c : cases) {
        Json p = base;
        p["filename"] = c.filename;
        payloads.push_back(p);
    }
    // All five entries answer one metadata request, so one attach record carries five payloads.
    metadata_answer(200, payloads);
    auto mail = store->register_document("tk:" + token("attach", {other}), *client);
    ASSERT_TRUE(mail);
    ASSERT_EQ(mail->metadata["payloads"].size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // tempfile is stored as UTF-8 and converted back to a path before its name is compared.
        fs::path temp = unicode::path_from_utf8(mail->metadata["payloads"][i]["tempfile"].get<std::string>());
        EXPECT_EQ(unicode::path_to_utf8(temp.filename()), cases[i].safe) << cases[i].filename;
        // Each temporary copy has a folder of its own, directly under the system temp folder.
        EXPECT_TRUE(directly_inside(temp.parent_path(), fs::temp_directory_path())) << temp;
        EXPECT_EQ(read_file(temp), "second");
        // Each copy also lies in the mail's working folder under the same name.
        EXPECT_EQ(read_file(mail->filename.parent_path() / temp.filename()), "second");
        fs::remove_all(temp.parent_path());
    }
    // The mail's own file sits in the working folder named by its checksum.
    EXPECT_TRUE(directly_inside(mail->filename, store_dir() / *mail->checksum()));
    expect_store_shape();
}

// The server never names local files: payload entries that only this program writes are
// ignored, so a checkout downloads the server's file instead of taking a local one in.
TEST_F(HandlersTest, PayloadCannotNameLocalFiles) {
    // A local file the payload will point at; it must be neither taken in nor changed.
    fs::path secret = root / "secret.txt";
    write_file(secret, "local secret");
    std::string id = server->create_document(Profiles::json_service(), "server file", "doc.txt");
    Json p = payload("checkout", id);
    // Entries only this program writes are planted in the server's answer: tempfiles, tempfile,
    // dirname and is_new.
    p["tempfiles"] = Json::array({unicode::path_to_utf8(secret)});
    p["tempfile"] = unicode::path_to_utf8(secret);
    p["dirname"] = unicode::path_to_utf8(root);
    p["is_new"] = true;
    metadata_answer(200, Json::array({p}));
    auto doc = checkout(id);
    ASSERT_TRUE(doc);
    // The file holds the server's download, and every planted entry is either gone or reset to an
    // empty list.
    EXPECT_EQ(read_file(doc->filename), "server file");
    EXPECT_EQ(doc->metadata["tempfiles"], Json::array());
    EXPECT_FALSE(doc->metadata.contains("dirname"));
    EXPECT_FALSE(doc->metadata.contains("is_new"));
    EXPECT_FALSE(doc->metadata.contains("tempfile"));
    EXPECT_FALSE(doc->metadata["payloads"][0].contains("tempfile"));
    EXPECT_NE(doc->synced_at(), 0.0);
    EXPECT_EQ(server->calls(id).back(), "GET download");
    EXPECT_EQ(read_file(secret), "local secret");

    // An e-mail without attachments keeps no server-named file to attach either.
    Json mail_payload = payload("attach", id);
    mail_payload["tempfile"] = unicode::path_to_utf8(secret);
    metadata_answer(200, Json::array({mail_payload}));
    // A links-only mail downloads nothing, and the planted tempfile is dropped from its payload as
    // well.
    auto mail = store->register_document("tk:" + token("attach", {id}, Json{{"flags", {"-attach"}}}), *client);
    EXPECT_FALSE(mail->metadata["payloads"][0].contains("tempfile"));
}

// What a stored record holds survives a new request for the same document: the new answer
// wins for every entry it carries, the others ("lock-token", "synced_at", ...) stay.
TEST_F(HandlersTest, MergeWithTheStoredRecord) {
    std::string id = server->create_document(Profiles::json_service(), "x", "Report.txt");
    // The saved record lives in the working folder named by the checksum of the document's url.
    fs::path stored = working_folder(id) / METADATA_FILENAME;
    const Metadata full{{"title", "Old title"},
                        {"filename", "old.txt"},
                        {"basename", "old.txt"},
                        {"jwt", "old.jwt.sig"},
                        {"version", -1},
                        {"lock-token", "opaquelocktoken:held"},
                        {"synced_at", 123.5},
                        {"custom", "kept"}};
    struct Case {
        const char* name;
        std::optional<Metadata> record;  // written protected; absent: the text below
        std::string text;
        Json lock_token;  // null: no entry expected
        Json synced_at;
    };
    // A full record keeps lock-token, synced_at and custom, while the answer's title, filename,
    // jwt and version win. A bare token gains the prefix, and an empty token and a zero synced_at
    // stay as they are. A file that does not parse, or holds null, gives none of the stored
    // entries.
    const std::vector<Case> cases = {
        {"full record", full, "", "opaquelocktoken:held", 123.5},
        {"bare token gets the prefix", Metadata{{"lock-token", "bare"}}, "", "opaquelocktoken:bare", nullptr},
        {"empty token stays empty", Metadata{{"lock-token", ""}, {"synced_at", 0}}, "", "", 0},
        {"unparseable record counts as empty", std::nullopt, "{broken", nullptr, nullptr},
        {"null record counts as empty", std::nullopt, "null", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(stored.parent_path());
        // metadata_file::write stores the record in its saved form, while write_file plants raw
        // text the reader has to cope with.
        if (c.record)
            metadata_file::write(stored, *c.record, sleeper);
        else
            write_file(stored, c.text);
        std::string tk = token("checkout", {id});
        // The handler's steps run one at a time: the token is read, the server's answer fetched,
        // then the result merged with the stored record under store_dir(). No checkout or download
        // happens.
        handlers::File file("tk:" + tk, *client, *adapter, store.get());
        file.handle_deferred_data();
        file._fetch_metadata();
        file._augment_metadata(store_dir());
        const Metadata& m = file.metadata;
        EXPECT_EQ(m["jwt"], tk);
        EXPECT_EQ(m["filename"], "Report.txt");
        EXPECT_EQ(m["basename"], "Report.txt");
        EXPECT_EQ(m["title"], "Report.txt");
        // The checksum is the MD5 hex of the server's document url, which is also the working
        // folder's name.
        EXPECT_EQ(m["checksum"], crypto::md5_hex(server->url() + "/docs/" + id));
        // The stored version of -1 never survives, because the answer's version wins.
        EXPECT_NE(m["version"], -1);
        EXPECT_EQ(m.contains("lock-token") ? m["lock-token"] : Json(), c.lock_token);
        EXPECT_EQ(m.contains("synced_at") ? m["synced_at"] : Json(), c.synced_at);
        EXPECT_EQ(m.contains("custom"), c.record && c.record->contains("custom"));
        EXPECT_EQ(m.contains("custom") ? m["custom"] : Json(), c.record && c.record->contains("custom") ? Json("kept") : Json());
    }
}

TEST_F(HandlersTest, ViewDownloadsReadOnlyAndReplacesAnOldCopy) {
    std::string id = server->create_document(Profiles::json_service(), "to view", "View Me.txt");
    // A read-only store whose folder comes from the adapter; the tracked store gains nothing from
    // it.
    ReadOnlyDocumentStore view_store(*adapter, clock, sleeper);
    std::string tk = "tk:" + token("view", {id});
    auto doc = view_store.register_document(tk, *client);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->filename, adapter->readonly_documents_store_path() /
                                 crypto::md5_hex(server->url() + "/docs/" + id) / "View Me.txt");
    EXPECT_EQ(read_file(doc->filename), "to view");
    auto perms = fs::status(doc->filename).permissions();
    // The viewed copy has no owner write bit.
    EXPECT_EQ(perms & fs::perms::owner_write, fs::perms::none);
    EXPECT_EQ(doc->basename(), "View Me.txt");
    EXPECT_EQ(server->user_calls(user), (Calls{"POST metadata", "GET download"}));
    EXPECT_EQ(server->requests(id)[0].value("query", ""), "");  // never an _authenticator query

    // Viewing the same token again deletes the existing read-only copy, logging its path, and
    // writes a fresh one under the same name and mode.
    auto again = view_store.register_document(tk, *client);
    EXPECT_EQ(again->filename, doc->filename);
    EXPECT_EQ(fs::status(again->filename).permissions() & fs::perms::owner_write, fs::perms::none);
    EXPECT_TRUE(capture->has("Deleting existing file " + unicode::path_to_utf8(doc->filename) + "..."));
    EXPECT_TRUE(view_store.directory == adapter->readonly_documents_store_path());
    EXPECT_TRUE(store->documents().empty());  // viewing tracks nothing

    // A hostile name keeps its last part only, inside the document's read-only folder.
    Json p = payload("view", id);
    // Only the last part of the hostile name counts, and its colon becomes an underscore.
    p["filename"] = "../../x:y.txt";
    metadata_answer(200, Json::array({p}));
    auto hostile = view_store.register_document(tk, *client);
    EXPECT_EQ(hostile->basename(), "x_y.txt");
    EXPECT_TRUE(directly_inside(hostile->filename, doc->filename.parent_path())) << hostile->filename;
}

TEST_F(HandlersTest, ViewWithoutFileNameIsBrokenMetadata) {
    std::string id = server->create_document(Profiles::json_service(), "x", "a.txt");
    Json p = payload("view", id);
    // A view payload without filename is rejected as InvalidMetadata.
    p.erase("filename");
    metadata_answer(200, Json::array({p}));
    ReadOnlyDocumentStore view_store(*adapter, clock, sleeper);
    EXPECT_THROW(view_store.register_document("tk:" + token("view", {id}), *client), InvalidMetadata);
}

}  // namespace
}  // namespace tessark::test
