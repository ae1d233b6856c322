// The failure dialogs themselves: each one's log record (level, message, fingerprint, error-
// report extras with the masked request) and its dialog, called directly on a document.
#include <fstream>

#include "flow/flow_support.h"

namespace tessark::test {
namespace {

namespace fs = std::filesystem;

class Dialogs : public FlowTest {
protected:
    void SetUp() override {
        FlowTest::SetUp();
        fs::path folder = root / "work";
        fs::create_directories(folder);
        std::ofstream(folder / "Memo.txt") << "memo";
        Metadata m = Metadata::object();
        m["url"] = "http://127.0.0.1:9/docs/memo";
        m["basename"] = "Memo.txt";
        m["checksum"] = "0123456789abcdef0123456789abcdef";
        m["jwt"] = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ4In0.c2lnbmF0dXJl";
        m["action"] = "checkout";
        m["content_type"] = "text/plain";
        m["lock-token"] = "opaquelocktoken:1";
        doc = std::make_shared<Document>(folder / "Memo.txt", m);
        doc->editor_process = std::make_unique<FakeEditor>(std::make_shared<bool>(false));

        answer.status = 412;
        answer.reason = "Precondition Failed";
        answer.text = "The document is not checked out.";
        Response r;
        r.status = 412;
        r.reason = "Precondition Failed";
        r.body = "The document is not checked out.";
        r.request.method = "POST";
        r.request.url = "http://127.0.0.1:9/docs/memo/upload-form?_authenticator=0123abcd&x=1";
        r.request.headers = HeaderMap{{"Authorization", "Bearer secret-token"},
                                      {"Cookie", "__ac=secret"},
                                      {"Proxy-Authorization", "Basic c2VjcmV0"},
                                      {"Accept", "application/json"}};
        answer.response = r;
    }

    const log::Record* record_with(const std::vector<std::string>& fingerprint) const {
        for (const auto& r : capture->records)
            if (r.extra.fingerprint == fingerprint) return &r;
        return nullptr;
    }

    DocumentPtr doc;
    ClientResult answer;
};

struct DialogCase {
    const char* name;
    std::function<void(TestController&, Document&, const ClientResult&)> call;
    log::Level level;
    const char* message;      // the log message (its start, for those that name the answer)
    const char* fingerprint;  // "" for none
    bool request;             // the record names the request
    const char* kind;
    const char* title;
    bool answer = true;  // the answer to a prompt
};

std::vector<DialogCase> dialog_cases() {
    return {
        {"connection", [](TestController& c, Document& d, const ClientResult&) {
             c._retry_connection_problem(d, [] { return std::optional<bool>(true); });
         }, log::Level::WARNING, "Controller#_retry_connection_problem -> [document=Memo.txt]",
         "Controller#_retry_connection_problem", false, "prompt", "Could not connect"},
        {"file_access", [](TestController& c, Document& d, const ClientResult&) {
             c._retry_file_access_problem(&Controller::upload_via_webdav, d);
         }, log::Level::WARNING, "Controller#_retry_file_access_problem -> [document=Memo.txt]",
         "Controller#_retry_file_access_problem", false, "prompt", "Access to document failed", false},
        {"credentials", [](TestController& c, Document& d, const ClientResult& r) { c._try_refreshing_metadata(d, r); },
         log::Level::WARNING, "Controller#_try_refreshing_metadata -> [document=Memo.txt, resp=<status=412",
         "Controller#_try_refreshing_metadata", false, "prompt", "Access unauthorized"},
        {"locked", [](TestController& c, Document& d, const ClientResult&) { c._precondition_failed_lock(d); },
         log::Level::WARNING, "Controller#_precondition_failed_lock -> [document=Memo.txt]",
         "Controller#_precondition_failed_lock", false, "alert", "Document locked"},
        {"could_not_unlock", [](TestController& c, Document& d, const ClientResult&) { c._precondition_failed_unlock(d); },
         log::Level::ERROR, "Controller#_precondition_failed -> [document=Memo.txt]",
         "Controller#_precondition_failed_unlock", false, "alert", "Could not unlock"},
        {"not_checked_out", [](TestController& c, Document& d, const ClientResult& r) { c._not_checked_out(d, r); },
         log::Level::ERROR, "Controller#_not_checked_out -> [document=Memo.txt, resp=<status=412",
         "Controller#_not_checked_out", true, "prompt", "Document not checked out"},
        {"upload_failed", [](TestController& c, Document& d, const ClientResult& r) { c._upload_failed(d, r); },
         log::Level::ERROR, "Controller#_upload_failed -> [document=Memo.txt, resp=<status=412",
         "Controller#_upload_failed", true, "alert", "Upload failed"},
        {"unexpected", [](TestController& c, Document& d, const ClientResult& r) { c._unexpected_response(d, r); },
         log::Level::ERROR, "Controller#_unexpected_response -> [document=Memo.txt, resp=<status=412",
         "Controller#_unexpected_response", true, "alert", "Unexpected error"},
        {"write_conflict", [](TestController& c, Document& d, const ClientResult& r) {
             EXPECT_FALSE(c._handle_lock_conflict(d, r));
         }, log::Level::WARNING, "", "", false, "prompt", "Write conflict"},
    };
}

class DialogRows : public Dialogs, public ::testing::WithParamInterface<DialogCase> {};

TEST_P(DialogRows, LogRecordAndDialog) {
    const DialogCase& c = GetParam();
    adapter->prompt_answers = {c.answer};
    std::size_t before = capture->records.size();
    c.call(*controller, *doc, answer);
    ASSERT_EQ(adapter->shown.size(), 1u);
    EXPECT_EQ(adapter->shown[0].kind, c.kind);
    EXPECT_EQ(adapter->shown[0].title, c.title);
    if (std::string(c.fingerprint).empty()) {
        for (std::size_t i = before; i < capture->records.size(); ++i)
            EXPECT_TRUE(capture->records[i].extra.fingerprint.empty()) << capture->records[i].message;
        return;
    }
    const log::Record* r = record_with({c.fingerprint});
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->level, c.level);
    EXPECT_EQ(r->message.rfind(c.message, 0), 0u) << r->message;
    EXPECT_TRUE(r->extra.stack);
    const Json& data = r->extra.data.at("tessark");
    EXPECT_TRUE(data.contains("osinfo"));
    EXPECT_EQ(data["filename"], (root / "work" / "Memo.txt").string());
    EXPECT_EQ(data["url"], "http://127.0.0.1:9/docs/memo");
    EXPECT_EQ(data["content-type"], "text/plain");
    EXPECT_EQ(data["lock-token"], "opaquelocktoken:1");
    EXPECT_EQ(data["userid"], "<unknown>");
    EXPECT_EQ(data["editor-process"], "FakeEditor");
    EXPECT_EQ(r->extra.request.has_value(), c.request);
    if (r->extra.request) {
        const Json& req = *r->extra.request;
        EXPECT_EQ(req["method"], "POST");
        EXPECT_EQ(req["url"], "http://127.0.0.1:9/docs/memo/upload-form?_authenticator=***&x=***");
        EXPECT_EQ(req["headers"]["Authorization"], "***");
        EXPECT_EQ(req["headers"]["Cookie"], "***");
        EXPECT_EQ(req["headers"]["Proxy-Authorization"], "***");
        EXPECT_EQ(req["headers"]["Accept"], "application/json");
        EXPECT_FALSE(req.contains("body"));
        EXPECT_EQ(req.dump().find("secret"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Nine, DialogRows, ::testing::ValuesIn(dialog_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Dialogs, ConnectionPromptRepeatsOrQueues) {
    int repeats = 0;
    auto action = [&] {
        ++repeats;
        return std::optional<bool>(true);
    };
    adapter->prompt_answers = {true};
    EXPECT_EQ(controller->_retry_connection_problem(*doc, action, true), true);
    EXPECT_EQ(repeats, 1);
    adapter->prompt_answers = {false};
    EXPECT_EQ(controller->_retry_connection_problem(*doc, action, false), std::nullopt);
    EXPECT_TRUE(controller->retry_sync_docs.empty());
    // Only a document in work is queued: this one is not in the store.
    adapter->prompt_answers = {false};
    EXPECT_EQ(controller->_retry_connection_problem(*doc, action, true), std::nullopt);
    EXPECT_TRUE(controller->retry_sync_docs.empty());
    EXPECT_EQ(repeats, 1);
    EXPECT_EQ(shown("prompt")[0].second,
              "The document \"Memo.txt\" could not be accessed on the server side. Maybe your internet connection is "
              "down. Please make sure you're connected to the internet.\n\nTry again?");
}

TEST_F(Dialogs, CredentialRefreshOfATokenDocumentWithoutReauthPageUsesTheCheckoutAddress) {
    doc->metadata["checkout"] = "checkout";
    doc->metadata["csrf-token"] = "abc";
    adapter->prompt_answers = {true};
    controller->_try_refreshing_metadata(*doc, answer);
    EXPECT_EQ(adapter->browser_urls,
              std::vector<std::string>{"http://127.0.0.1:9/docs/memo/checkout?_authenticator=abc&mode=external&reauth=1"});
    EXPECT_EQ(shown("prompt")[0].second,
              "The document \"Memo.txt\" could not be accessed on the server side.\n\nStatus: 412\nReason: Precondition "
              "Failed\n\nPlease open the document in your web browser to refresh your credentials.\n\nRefresh "
              "credentials now?");
}

TEST_F(Dialogs, ErrorReportOfARequestTextHasNoDocumentFields) {
    log::Extra extra = controller->_log_extra(nullptr, {"Controller#_retry_connection_problem"});
    const Json& data = extra.data.at("tessark");
    EXPECT_EQ(data.size(), 1u);
    EXPECT_TRUE(data.contains("osinfo"));
    EXPECT_FALSE(extra.request.has_value());
    ClientResult no_answer;
    no_answer.reason = "Couldn't connect to server";
    EXPECT_FALSE(controller->_log_extra(doc.get(), {"x"}, &no_answer).request.has_value());
}

}  // namespace
}  // namespace tessark::test
