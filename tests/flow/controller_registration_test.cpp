// Failures of the registration of an edit request and the dialog each one ends in.
#include <random>

#include "flow/flow_support.h"
#include "tessark/docs/document_store.h"
#include "tessark/base/util/crypto.h"

namespace tessark::test {
namespace {

namespace fs = std::filesystem;

// Describes one registration failure: the profile the document is created with, the request that
// fails, the fault injected into it and the alert that must end the request.
struct RegistrationCase {
    const char* name;
    Json profile;
    const char* operation;  // the operation that fails
    Json fault;
    // An empty title marks a row that expects no dialog of any kind, not even a prompt.
    const char* title;    // "" for no dialog
    const char* message;
};

std::vector<RegistrationCase> registration_cases() {
    // A lock held by another user that cannot be taken over and carries no token; the lock_foreign
    // row returns it with status 200, yet the request still ends as "Document locked".
    Json foreign{{"creator", "somebody-else"}, {"stealable", false}, {"token", nullptr}};
    return {
        {"metadata_500", Profiles::json_tus(), "metadata", Json{{"status", 500}}, "Invalid response",
         "Status: 500\nDetails: Internal Server Error"},
        // Answers past the bounds of what is read into memory are broken metadata: nothing of them
        // is parsed, nothing checked out or written.
        {"metadata_oversized", Profiles::json_tus(), "metadata", Json{{"answer", "oversized_json"}}, "Unexpected error",
         "Broken document metadata."},
        {"metadata_nested_deep", Profiles::json_tus(), "metadata", Json{{"answer", "deep_json"}}, "Unexpected error",
         "Broken document metadata."},
        {"checkout_refused", Profiles::json_tus(), "checkout", Json{{"status", 403}}, "Unexpected error",
         "Document checkout failed."},
        {"form_checkout_refused", Profiles::form(), "checkout", Json{{"status", 500}}, "Unexpected error",
         "Document checkout failed."},
        {"download_500", Profiles::json_tus(), "download", Json{{"status", 500}}, "Unexpected error",
         "Document download failed."},
        {"lock_foreign", Profiles::json_tus(), "lock", Json{{"status", 200}, {"body", foreign}}, "Document locked",
         "The document \"Server name.txt\" is currently in use by someone else."},
        {"lock_service_423", Profiles::json_tus(), "lock", Json{{"status", 423}}, "Document locked",
         "The document \"Server name.txt\" is currently in use by someone else."},
        {"lock_500", Profiles::json_tus(), "lock", Json{{"status", 500}}, "Unexpected error",
         "Could not access the document on the server.\n\nStatus: 500\nReason: Internal Server Error"},
        {"lock_401", Profiles::webdav(), "lock", Json{{"status", 401}}, "Unexpected error",
         "Could not access the document on the server.\n\nStatus: 401\nReason: Unauthorized"},
        {"lock_403", Profiles::json_tus(), "lock", Json{{"status", 403}}, "", ""},
    };
}

// Each row registers a new link whose one injected failure must stop the request before any editor
// starts.
class Registration : public FlowTest, public ::testing::WithParamInterface<RegistrationCase> {};

TEST_P(Registration, FailureEndsTheRequestWithItsDialog) {
    const RegistrationCase& c = GetParam();
    // A fresh random user name for each run; the fault's "user" field ties the failure to the
    // requests of this link's user.
    std::string user = "flow-user-" + std::to_string(std::random_device{}());
    std::string id = server->create_document(c.profile, "content", "Server name.txt");
    std::string link = server->link("checkout", Json::array({id}), Json{{"user", user}});
    Json fault = c.fault;
    fault["operation"] = c.operation;
    fault["user"] = user;
    // The metadata fault is registered under an empty id, and every other fault under the
    // document's id.
    server->fault(std::string(c.operation) == "metadata" ? "" : id, fault);

    // register_and_handle returns no document for every row, whether a dialog follows or not.
    EXPECT_EQ(controller->register_and_handle(link), nullptr);
    auto alerts = shown("alert");
    // For the silent row the check covers adapter->shown, so a prompt or notification would fail
    // it as well as an alert.
    if (std::string(c.title).empty()) {
        EXPECT_TRUE(adapter->shown.empty());
    } else {
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].first, c.title);
        EXPECT_EQ(alerts[0].second, c.message);
    }
    // No row gets as far as the editor, and nothing stays registered, held or pending in
    // data_beeing_handled afterwards.
    EXPECT_EQ(adapter->launch_editor_calls, 0);
    EXPECT_TRUE(controller->documents().empty());
    EXPECT_TRUE(controller->data_beeing_handled.empty());
    expect_no_credentials_logged(link);
}

INSTANTIATE_TEST_SUITE_P(Rows, Registration, ::testing::ValuesIn(registration_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A "tk:" link whose token cannot be read ends with the same alert as the oversized and deeply
// nested metadata rows.
TEST_F(FlowTest, BrokenTokenShowsBrokenMetadata) {
    EXPECT_EQ(controller->register_and_handle("tk:this.is-not.a-token"), nullptr);
    auto alerts = shown("alert");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0], std::make_pair(std::string("Unexpected error"), std::string("Broken document metadata.")));
}

// The lock request's connection is dropped at registration; the queued answer true accepts the one
// try-again prompt, after which the editor starts once and no retry is queued.
TEST_F(FlowTest, LockConnectionFailureAtRegistrationOffersTryAgain) {
    std::string id = server->create_document(Profiles::json_tus(), "content", "Retry.txt");
    std::string link = server->link("checkout", Json::array({id}));
    drop(id, "lock");
    adapter->prompt_answers = {true};
    DocumentPtr doc = controller->register_and_handle(link);
    ASSERT_TRUE(doc);
    ASSERT_EQ(shown("prompt").size(), 1u);
    // The prompt's text carries an empty document name, which the expected substring spells out.
    EXPECT_NE(shown("prompt")[0].second.find("The document \"\" could not be accessed"), std::string::npos);
    EXPECT_EQ(adapter->launch_editor_calls, 1);
    EXPECT_EQ(controller->documents().size(), 1u);
    EXPECT_TRUE(controller->retry_sync_docs.empty());
}

TEST_F(FlowTest, WebDAVLockRefusedAtEditTimeErasesTheFreshCopy) {
    // The registration takes a 423 for this user's earlier lock; the controller's own lock then
    // finds the document locked by someone else.
    std::string id = server->create_document(Profiles::webdav(), "content", "Taken.txt");
    // Someone else's WebDAV lock is in place before the link is registered.
    server->set_state(id, Json{{"lock", {{"user", "somebody-else"}, {"kind", "webdav"}}}});
    EXPECT_EQ(controller->register_and_handle(server->link("checkout", Json::array({id}))), nullptr);
    auto alerts = shown("alert");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].first, "Document locked");
    EXPECT_EQ(alerts[0].second, "The document \"Taken.txt\" is already locked by someone else. Cannot edit the document.");
    EXPECT_TRUE(controller->documents().empty());
    EXPECT_EQ(adapter->launch_editor_calls, 0);
    // The store folder is empty, so the copy downloaded for this request has been removed.
    EXPECT_TRUE(fs::is_empty(adapter->documents_store_path()));
    EXPECT_EQ(server->document(id)["checked_out_by"], server->user());  // the checkout stays
}


// A record that cannot be written ends the registration with the disk alert and leaves nothing
// behind: no entry in the store, no local copy, and neither checkout nor lock on the server.
class UnsavableRecord : public FlowTest, public ::testing::WithParamInterface<Json> {
protected:
    // Makes "metadata.json" of the document's working folder a folder, which no save can replace.
    void block_record(const std::string& id) {
        // The working folder is named by the MD5 hex of the server URL joined with "/docs/" and
        // the document id.
        fs::path folder = adapter->documents_store_path() / crypto::md5_hex(server->url() + "/docs/" + id);
        // Whatever stands at the record's path is removed first, so the folder can be created in
        // its place.
        fs::remove_all(folder / METADATA_FILENAME);
        // A child entry keeps the folder non-empty.
        fs::create_directories(folder / METADATA_FILENAME / "in-the-way");
    }
    // The single alert that both tests expect once the record cannot be written.
    const std::pair<std::string, std::string> DISK_ALERT{"Unexpected error", "The document could not be saved to disk."};
};

// The record is blocked before the document has ever been registered.
TEST_P(UnsavableRecord, NewDocumentLeavesNothingAndReleasesTheServer) {
    std::string id = server->create_document(GetParam(), "content", "Record.txt");
    block_record(id);
    EXPECT_EQ(controller->register_and_handle(server->link("checkout", Json::array({id}))), nullptr);
    EXPECT_EQ(shown("alert"), (std::vector<std::pair<std::string, std::string>>{DISK_ALERT}));
    EXPECT_EQ(adapter->launch_editor_calls, 0);
    EXPECT_TRUE(controller->documents().empty());
    // Even the working folder that block_record created is gone.
    EXPECT_FALSE(fs::exists(adapter->documents_store_path() / crypto::md5_hex(server->url() + "/docs/" + id)));
    Json state = server->document(id);
    EXPECT_TRUE(state["lock"].is_null());
    EXPECT_TRUE(state["checked_out_by"].is_null());
    // Nothing is held after a restart either.
    restart();
    EXPECT_TRUE(controller->documents().empty());
}

// Here the document is already in work before its record is blocked; the second edit request fails
// and must leave the first one untouched.
TEST_P(UnsavableRecord, DocumentInWorkStaysAsItWas) {
    std::string id = server->create_document(GetParam(), "content", "Record.txt");
    std::string link = server->link("checkout", Json::array({id}));
    DocumentPtr doc = edit(link);
    ASSERT_TRUE(doc);
    // The token is read before the failed request, so that it can be compared afterwards.
    std::string token = doc->text("lock-token").value_or("");
    block_record(id);
    EXPECT_EQ(edit(link), nullptr);
    EXPECT_EQ(shown("alert"), (std::vector<std::pair<std::string, std::string>>{DISK_ALERT}));
    // The controller still holds exactly the one document from the first edit.
    EXPECT_EQ(controller->documents(), std::vector<DocumentPtr>{doc});
    EXPECT_EQ(doc->text("lock-token").value_or(""), token);
    EXPECT_EQ(local_content(doc), "content");
    Json state = server->document(id);
    EXPECT_EQ(state["checked_out_by"], server->user());
    EXPECT_FALSE(state["lock"].is_null());
}

// Rows are named "json" for index 0 and "webdav" for index 1.
INSTANTIATE_TEST_SUITE_P(Variants, UnsavableRecord, ::testing::Values(Profiles::json_tus(), Profiles::webdav()),
                         [](const auto& info) { return info.index == 0 ? std::string("json") : std::string("webdav"); });

// The user's own lock granted by the lock service without a token: the document is held with a
// null token and opened.
TEST_F(FlowTest, OwnServiceLockWithoutTokenAtRegistrationOpensTheDocument) {
    // The lock answer names this user as creator and has no "token" field at all.
    std::string id = server->create_document(Profiles::json_tus(), "content", "Own.txt");
    server->fault(id, Json{{"operation", "lock"},
                           {"status", 200},
                           {"body", Json{{"creator", server->user()}, {"stealable", false}}}});
    DocumentPtr doc = controller->register_and_handle(server->link("checkout", Json::array({id})));
    ASSERT_TRUE(doc);
    EXPECT_TRUE(adapter->shown.empty());
    EXPECT_EQ(adapter->launch_editor_calls, 1);
    EXPECT_TRUE(doc->is_locked());
    // With no token given, the token entry is stored as null, and the document still counts as
    // locked.
    EXPECT_TRUE(doc->entry("lock-token").is_null());
}

// A metadata request that got no HTTP response: the alert names the failure where the status
// would stand, never an empty status.
TEST_F(FlowTest, MetadataWithoutResponseShowsTheFailureText) {
    // The metadata URL points at port 1 on the loopback address; the assertions below expect no
    // HTTP response from it.
    std::string link = server->link("checkout", Json::array({"report"}),
                                    Json{{"claims", {{"url", "http://127.0.0.1:1/tessark/metadata"}}}});
    // The machine's TrustedServers list takes the extra origin after a semicolon.
    adapter->settings_values.machine["TrustedServers"] = server->trusted_servers() + ";http://127.0.0.1:1";
    EXPECT_EQ(controller->register_and_handle(link), nullptr);
    auto alerts = shown("alert");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].first, "Invalid response");
    const std::string& message = alerts[0].second;
    auto details = message.find("\nDetails: ");
    ASSERT_NE(details, std::string::npos) << message;
    // The reason begins 10 characters after the match, the length of "\nDetails: "; a message
    // "Status: X\nDetails: X" yields the reason "X", and the status part must repeat it.
    std::string reason = message.substr(details + 10);
    EXPECT_FALSE(reason.empty()) << message;
    EXPECT_EQ(message.substr(0, details), "Status: " + reason);
}

// A "docugate" link carries a template request.
TEST_F(FlowTest, ActionErrorShowsTheTextsItCarries) {
    // A template request while the template tool is not installed.
    std::string link = server->link("docugate", Json::array({Json{{"template", "letter"}, {"ticket", "abcdef0123"}}}));
    EXPECT_EQ(controller->register_and_handle(link), nullptr);
    auto alerts = shown("alert");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].first, "Docugate not found");
    EXPECT_EQ(alerts[0].second, "Docugate was not found on this computer. The action has been canceled.");
    EXPECT_TRUE(controller->documents().empty());
}

TEST_F(FlowTest, UnreadableDozFileShowsTheDiskAlert) {
    // The path under root is never created, so reading it fails.
    fs::path doz = root / "gone.doz";  // the browser's file has disappeared
    EXPECT_EQ(controller->register_and_handle(doz.string()), nullptr);
    auto alerts = shown("alert");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0], std::make_pair(std::string("Unexpected error"),
                                        std::string("The document could not be saved to disk.")));
    EXPECT_TRUE(controller->documents().empty());
}

// One answer of the user to the version conflict prompt, and whether moving the local copy to the
// trash succeeds.
struct VersionCase {
    const char* name;
    bool replace;     // the user agrees to replace the local copy by the server's version
    // Returned by on_move_to_trash for each attempt.
    bool trash_works;
    const char* title;  // the Controller's own alert, "" for none
    const char* message;
};

class VersionConflict : public FlowTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionConflict, AChangedCopyOfAnotherVersionIsKeptUnlessTheUserLetsItGo) {
    const VersionCase& c = GetParam();
    std::string id = server->create_document(Profiles::webdav(), "v0", "Versioned.txt");
    std::string link = server->link("checkout", Json::array({id}));
    DocumentPtr doc = edit(link);
    ASSERT_TRUE(doc);
    // Every PUT fails with 500, so the change never reaches the server and the copy stays in the
    // store with it.
    server->fault(id, Json{{"operation", "put"}, {"status", 500}});
    modify(doc, "local work");
    close_editor(doc);
    controller->sync_all();  // the upload fails: the document rests with its change
    ASSERT_TRUE(in_store(doc));
    // The local copy belongs to another version than the server's.
    doc->metadata["version"] = 99;
    controller->store.save(*doc);
    std::size_t alerts_before = shown("alert").size();
    // The single queued answer either lets the copy go or keeps it.
    adapter->prompt_answers = {c.replace};
    adapter->on_move_to_trash = [&](const fs::path&) { return c.trash_works; };

    // In both rows the second edit request ends without a document.
    EXPECT_EQ(edit(link), nullptr);
    auto prompts = shown("prompt");
    ASSERT_FALSE(prompts.empty());
    EXPECT_EQ(prompts.back().first, "Version conflict");
    auto alerts = shown("alert");
    // In the declined row no alert follows the prompt; in the trash_fails row exactly one alert is
    // added.
    if (std::string(c.title).empty()) {
        EXPECT_EQ(alerts.size(), alerts_before);
    } else {
        ASSERT_EQ(alerts.size(), alerts_before + 1);
        EXPECT_EQ(alerts.back().first, c.title);
        EXPECT_EQ(alerts.back().second, c.message);
    }
    // The one launch counted is the first edit, so the second request never started the editor.
    EXPECT_EQ(adapter->launch_editor_calls, 1);
    EXPECT_TRUE(in_store(doc));
    EXPECT_EQ(local_content(doc), "local work");
}

// declined keeps the copy with no alert; trash_fails accepts the replacement, but the trash
// refuses the copy, so it stays and the "Cannot save document" alert shows.
INSTANTIATE_TEST_SUITE_P(
    Rows, VersionConflict,
    ::testing::Values(VersionCase{"declined", false, true, "", ""},
                      VersionCase{"trash_fails", true, false, "Cannot save document",
                                  "A local copy of the document already exists and cannot be overridden. Close all "
                                  "applications or restart your system and try again."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessark::test
