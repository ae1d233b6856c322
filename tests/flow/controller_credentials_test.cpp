// No credential in the clear in "debug.log": the log file, written as the program writes it (debug
// level on), after edits over every route with failures that log requests and error reports, a
// DOZ document that carries a cookie, a registration that loses its connection, a view and an
// attach request; downloads sent on to signed addresses.
#include <fstream>
#include <sstream>

#include "flow/flow_support.h"
#include "tessark/base/log_file.h"

namespace tessark::test {
namespace {

namespace fs = std::filesystem;

class DebugLog : public FlowTest {
protected:
    void SetUp() override {
        FlowTest::SetUp();
        adapter->settings_values.user["DebugLog"] = std::string("1");
        auto settings = adapter->settings();
        fs::create_directories(root / "logs");
        logging = log::setup_file_logging(root / "logs", *settings, /*interactive=*/false);
        ASSERT_TRUE(logging.file);
        EXPECT_EQ(logging.level, log::Level::DEBUG);
    }
    void TearDown() override {
        if (logging.file) log::remove_handler(logging.file);
        log::set_root_level(log::Level::DEBUG);
        FlowTest::TearDown();
    }
    std::string file_text() const {
        std::ifstream in(logging.file->path(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Remembers the secrets a document carries, to look for them in the file.
    void note_secrets(const DocumentPtr& doc) {
        if (!doc) return;
        for (const char* key : {"jwt", "csrf-token", "cookie", "auth"})
            if (auto value = doc->text(key); value && value->size() >= 8) secrets.push_back(*value);
    }
    void note_link(const std::string& link) {
        std::string token = link.substr(link.rfind(':') + 1);
        secrets.push_back(token);
        secrets.push_back(token.substr(token.rfind('.') + 1));  // the signature alone
    }

    log::FileLogging logging;
    std::vector<std::string> secrets;
};

TEST_F(DebugLog, HoldsNoCredentialAfterFullFlowsWithFailures) {
    // Resumable route: a background upload, then a check-in with a comment.
    std::string json_id = server->create_document(Profiles::json_tus(), "v0", "Json.txt");
    std::string json_link = server->link("checkout", Json::array({json_id}));
    note_link(json_link);
    confirm_checkins("with words");
    DocumentPtr json_doc = edit(json_link);
    ASSERT_TRUE(json_doc);
    note_secrets(json_doc);
    modify(json_doc, "v1");
    controller->sync_all();
    close_editor(json_doc);
    controller->sync_all();
    EXPECT_EQ(server->document(json_id)["version"], 1);

    // Form route: the check-in without comment (a GET with "_authenticator") answered 500, which
    // writes an error report naming the request.
    confirm_checkins("");
    std::string form_id = server->create_document(Profiles::form(), "v0", "Form.txt");
    std::string form_link = server->link("checkout", Json::array({form_id}));
    note_link(form_link);
    DocumentPtr form_doc = edit(form_link);
    ASSERT_TRUE(form_doc);
    note_secrets(form_doc);
    modify(form_doc, "v1");
    close_editor(form_doc);
    server->fault(form_id, Json{{"operation", "checkin"}, {"status", 500}});
    controller->sync_all();
    EXPECT_EQ(shown("alert").size(), 1u);

    // WebDAV route of a token document: the PUT answered 401 (credential prompt, declined).
    std::string dav_id = server->create_document(Profiles::webdav(), "v0", "Dav.txt");
    std::string dav_link = server->link("checkout", Json::array({dav_id}));
    note_link(dav_link);
    DocumentPtr dav_doc = edit(dav_link);
    ASSERT_TRUE(dav_doc);
    note_secrets(dav_doc);
    modify(dav_doc, "v1");
    close_editor(dav_doc);
    server->fault(dav_id, Json{{"operation", "put"}, {"status", 401}});
    adapter->prompt_answers = {false};
    controller->sync_all();
    EXPECT_EQ(shown("prompt").back().first, "Access unauthorized");

    // A DOZ document whose header carries a session cookie; its PUT fails with 500.
    std::string doz_id = server->create_document(Profiles::webdav(), "doz", "Doz.txt");
    ClientResult file = client->get(server->url() + "/docs/" + doz_id + "/external_edit");
    ASSERT_EQ(file.status, 200);
    std::string body = file.response->body;
    const std::string cookie_secret = "c00kie5ecret4f9e2b7d";
    body.insert(body.find('\n') + 1, "cookie:__ac=" + cookie_secret + "; other=1\n");
    fs::path doz = root / (doz_id + ".doz");
    std::ofstream(doz, std::ios::binary) << body;
    DocumentPtr doz_doc = edit(doz.string());
    ASSERT_TRUE(doz_doc);
    EXPECT_EQ(doz_doc->text("cookie").value_or("").find(cookie_secret) != std::string::npos, true);
    note_secrets(doz_doc);
    secrets.push_back(cookie_secret);
    modify(doz_doc, "doz changed");
    close_editor(doz_doc);
    server->fault(doz_id, Json{{"operation", "put"}, {"status", 500}});
    controller->sync_all();

    // A registration whose lock loses its connection (the request text is logged), a view and
    // an attach request.
    std::string drop_id = server->create_document(Profiles::json_tus(), "x", "Dropped.txt");
    std::string drop_link = server->link("checkout", Json::array({drop_id}));
    note_link(drop_link);
    drop(drop_id, "lock");
    adapter->prompt_answers = {false};
    EXPECT_EQ(controller->register_and_handle(drop_link), nullptr);
    std::string view_link = server->link("view", Json::array({json_id}));
    note_link(view_link);
    note_secrets(controller->register_and_handle(view_link));
    std::string attach_link = server->link("attach", Json::array({form_id}));
    note_link(attach_link);
    EXPECT_EQ(controller->register_and_handle(attach_link), nullptr);

    log::flush_handlers(1.0);
    std::string text = file_text();
    // The file is the real one: it holds the flow's own lines at debug level.
    EXPECT_NE(text.find(" - Tessark - DEBUG - "), std::string::npos);
    EXPECT_NE(text.find("Controller#sync() -> Doz.txt"), std::string::npos);
    EXPECT_NE(text.find("Controller#_unexpected_response -> [document=Form.txt"), std::string::npos);
    EXPECT_NE(text.find("Controller#register_and_handle() -> tk:"), std::string::npos);
    // Requests are written with their credential headers masked, the DOZ cookie among them.
    EXPECT_NE(text.find("'Authorization': '"), std::string::npos);
    EXPECT_NE(text.find("'Cookie': '"), std::string::npos);
    ASSERT_GT(secrets.size(), 12u);
    for (const auto& secret : secrets) {
        std::size_t at = text.find(secret);
        EXPECT_EQ(at, std::string::npos) << "a credential appears in debug.log: "
                                         << text.substr(at == std::string::npos ? 0 : (at > 80 ? at - 80 : 0), 200);
    }
    EXPECT_EQ(text.find("eyJhbGciOi"), std::string::npos) << "a token appears in debug.log";
    for (const auto& finding : scan_for_credentials(text, secrets))
        ADD_FAILURE() << "debug.log shows a " << finding.kind << " in the clear: " << finding.excerpt;
}

TEST_F(DebugLog, SignedDownloadAddressesStayOutOfTheLog) {
    // A view whose download is sent on to a signed address that answers, and an edit whose
    // signed address fails: the failure logs the request, its query masked.
    const std::string signature = "5ig" + random_id(32);
    secrets.push_back(signature);
    std::string view_id = server->create_document(Profiles::json_tus(), "viewed", "Signed view.txt");
    server->fault(view_id, Json{{"operation", "download"}, {"answer", "signed_redirect"}, {"signature", signature}});
    std::string view_link = server->link("view", Json::array({view_id}));
    note_link(view_link);
    DocumentPtr viewed = controller->register_and_handle(view_link);
    ASSERT_TRUE(viewed);
    EXPECT_EQ(local_content(viewed), "viewed");
    EXPECT_TRUE(shown("alert").empty());

    std::string edit_id = server->create_document(Profiles::json_tus(), "edited", "Signed edit.txt");
    server->fault(edit_id, Json{{"operation", "download"}, {"answer", "signed_redirect"}, {"signature", signature}});
    server->fault(edit_id, Json{{"operation", "download"}, {"status", 500}});
    std::string edit_link = server->link("checkout", Json::array({edit_id}));
    note_link(edit_link);
    EXPECT_EQ(controller->register_and_handle(edit_link), nullptr);
    ASSERT_EQ(shown("alert").size(), 1u);
    EXPECT_EQ(shown("alert")[0].second, "Document download failed.");

    log::flush_handlers(1.0);
    std::string text = file_text();
    EXPECT_NE(text.find("X-Tk-Expires=***&X-Tk-Credential=***&X-Tk-Signature=***"), std::string::npos) << text;
    for (const auto& finding : scan_for_credentials(text, secrets))
        ADD_FAILURE() << "debug.log shows a " << finding.kind << " in the clear: " << finding.excerpt;
}

}  // namespace
}  // namespace tessark::test
