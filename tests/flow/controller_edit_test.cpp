// Request kinds end to end: edit with background uploads and check-in, cancel checkout, DOZ
// edit, view, attach, template actions; the in-progress guard; restart in the middle of an edit.
#include <cctype>
#include <fstream>
#include <random>

#include "flow/flow_support.h"
#include "tessark/net/masking.h"

namespace tessark::test {
namespace {

namespace fs = std::filesystem;

using Flow = FlowTest;

TEST_F(Flow, CheckoutEditUploadsInBackgroundAndChecksInWithComment) {
    std::string id = server->create_document(Profiles::json_tus(), "first draft", "Report.txt");
    std::string link = server->link("checkout", Json::array({id}));
    DocumentPtr doc = edit(link);
    ASSERT_TRUE(doc);
    EXPECT_EQ(local_content(doc), "first draft");
    EXPECT_EQ(adapter->launch_editor_calls, 1);
    ASSERT_EQ(controller->documents().size(), 1u);
    Json state = server->document(id);
    EXPECT_EQ(state["checked_out_by"], server->user());
    ASSERT_TRUE(state["lock"].is_object());
    EXPECT_EQ(state["lock"]["kind"], "service");
    EXPECT_EQ(doc->text("lock-token"), state["lock"]["token"].get<std::string>());

    // A pass with nothing changed asks the server nothing.
    std::size_t before = server->requests(id).size();
    controller->sync_all();
    EXPECT_EQ(server->requests(id).size(), before);

    // Saved in the editor: the next pass uploads it without a word to the user.
    modify(doc, "second draft");
    double saved_at = doc->modified_at();
    controller->sync_all();
    EXPECT_EQ(server->content(id), "second draft");
    EXPECT_EQ(doc->synced_at(), saved_at);
    EXPECT_EQ(doc->entry("uploaded"), Json(true));
    EXPECT_TRUE(adapter->shown.empty());
    EXPECT_EQ(server->requests(id, "tus_create").size(), 1u);
    EXPECT_EQ(server->document(id)["version"], 0);  // uploaded, not checked in

    // Closed without further change: check-in dialog, "saved and checked in".
    confirm_checkins("Looks good");
    close_editor(doc);
    controller->sync_all();
    EXPECT_EQ(adapter->checkin_dialog_calls, 1);
    state = server->document(id);
    EXPECT_EQ(state["version"], 1);
    EXPECT_EQ(state["versions"].back()["comment"], "Looks good");
    EXPECT_TRUE(state["checked_out_by"].is_null());
    EXPECT_TRUE(state["lock"].is_null());
    EXPECT_EQ(server->content(id, 1), "second draft");
    auto notes = adapter->of_kind("notify");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].title, "Document checked in");
    EXPECT_EQ(notes[0].message, "\"Report.txt\" was saved and checked in on the server.");
    EXPECT_EQ(notes[0].data.at("url"), server->url() + "/docs/" + id);
    EXPECT_TRUE(controller->documents().empty());
    EXPECT_FALSE(fs::exists(doc->filename));
    EXPECT_FALSE(fs::exists(doc->filename.parent_path()));
    EXPECT_EQ(server->requests(id, "tus_create").size(), 1u);  // nothing uploaded twice
    auto checkins = server->requests(id, "checkin");
    ASSERT_EQ(checkins.size(), 1u);
    EXPECT_EQ(checkins[0]["method"], "POST");
    EXPECT_EQ(checkins[0]["path"], "/docs/" + id + "/checkin");
    expect_no_credentials_logged(link);
}

TEST_F(Flow, ChangedAtCloseIsUploadedThenCheckedInWithoutComment) {
    std::string id = server->create_document(Profiles::form(), "v0", "Budget.txt");
    DocumentPtr doc = edit(server->link("checkout", Json::array({id})));
    ASSERT_TRUE(doc);
    modify(doc, "v1");
    close_editor(doc);
    controller->sync_all();
    Json state = server->document(id);
    EXPECT_EQ(state["version"], 1);
    EXPECT_EQ(state["versions"].back()["comment"], "");
    EXPECT_EQ(server->content(id, 1), "v1");
    // The form check-in without a comment is a GET carrying "_authenticator".
    auto checkins = server->requests(id, "checkin");
    ASSERT_EQ(checkins.size(), 1u);
    EXPECT_EQ(checkins[0]["method"], "GET");
    EXPECT_EQ(checkins[0]["path"], "/docs/" + id + "/checkin-without-comment");
    EXPECT_NE(checkins[0]["query"].get<std::string>().find("_authenticator="), std::string::npos);
    auto uploads = server->requests(id, "upload_form");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0]["status"], 204);
    auto notes = adapter->of_kind("notify");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].message, "\"Budget.txt\" was saved and checked in on the server.");
    EXPECT_TRUE(controller->documents().empty());
}

TEST_F(Flow, FormCheckinWithCommentIsMultipartPostWithoutAuthenticatorInUrl) {
    std::string id = server->create_document(Profiles::form(), "v0", "Budget.txt");
    confirm_checkins("Final numbers");
    DocumentPtr doc = edit(server->link("checkout", Json::array({id})));
    ASSERT_TRUE(doc);
    modify(doc, "v1");
    close_editor(doc);
    controller->sync_all();
    Json state = server->document(id);
    EXPECT_EQ(state["version"], 1);
    EXPECT_EQ(state["versions"].back()["comment"], "Final numbers");
    auto checkins = server->requests(id, "checkin");
    ASSERT_EQ(checkins.size(), 1u);
    EXPECT_EQ(checkins[0]["method"], "POST");
    EXPECT_EQ(checkins[0]["path"], "/docs/" + id + "/checkin-with-comment");
    EXPECT_EQ(checkins[0]["query"], "");
    EXPECT_NE(checkins[0]["headers"]["content-type"].get<std::string>().find("multipart/form-data"), std::string::npos);
    EXPECT_EQ(checkins[0]["status"], 302);
}

TEST_F(Flow, UnchangedDocumentWithoutPendingChangesOffersCancelCheckout) {
    std::string id = server->create_document(Profiles::json_tus(), "unchanged", "Memo.txt");
    DocumentPtr doc = edit(server->link("checkout", Json::array({id})));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->entry("has_pending_changes"), Json(false));
    adapter->prompt_answers = {true};
    close_editor(doc);
    controller->sync_all();
    EXPECT_EQ(adapter->checkin_dialog_calls, 0);
    auto prompts = shown("prompt");
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].first, "Cancel checkout?");
    EXPECT_EQ(prompts[0].second, "\"Memo.txt\" was not modified. Would you like to cancel the checkout?");
    auto notes = shown("notify");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].first, "Checkout canceled");
    EXPECT_EQ(notes[0].second, "\"Memo.txt\" was unlocked on the server.");
    Json state = server->document(id);
    EXPECT_TRUE(state["checked_out_by"].is_null());
    EXPECT_EQ(state["version"], 0);
    auto cancels = server->requests(id, "cancel");
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0]["headers"]["accept"], "application/json");
    EXPECT_TRUE(controller->documents().empty());
}

TEST_F(Flow, DeclinedCancelCheckoutLeavesTheCheckoutAndErasesTheCopy) {
    std::string id = server->create_document(Profiles::form(), "unchanged", "Memo.txt");
    DocumentPtr doc = edit(server->link("checkout", Json::array({id})));
    ASSERT_TRUE(doc);
    adapter->prompt_answers = {false};
    close_editor(doc);
    controller->sync_all();
    EXPECT_EQ(shown("prompt").size(), 1u);
    EXPECT_TRUE(shown("notify").empty());
    EXPECT_EQ(server->document(id)["checked_out_by"], server->user());
    EXPECT_TRUE(server->document(id)["lock"].is_null());  // unlocked before the question
    EXPECT_TRUE(server->requests(id, "cancel").empty());
    EXPECT_TRUE(controller->documents().empty());
}

TEST_F(Flow, DozEditUploadsAndUnlocksWithoutCheckin) {
    std::string id = server->create_document(Profiles::webdav(), "doz content", "Notes.txt");
    // The external-editor file as the browser would save it.
    ClientResult file = client->get(server->url() + "/docs/" + id + "/external_edit");
    ASSERT_EQ(file.status, 200);
    fs::path doz = root / (id + ".doz");
    {
        std::ofstream out(doz, std::ios::binary);
        out << file.response->body;
    }
    EXPECT_FALSE(Controller::get_action(doz.string()).has_value());
    DocumentPtr doc = edit(doz.string());
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->doz());
    EXPECT_FALSE(fs::exists(doz));  // handed over once
    EXPECT_EQ(server->document(id)["lock"]["kind"], "webdav");
    modify(doc, "doz changed");
    close_editor(doc);
    controller->sync_all();
    EXPECT_EQ(adapter->checkin_dialog_calls, 0);
    EXPECT_TRUE(shown("prompt").empty());
    EXPECT_EQ(server->content(id), "doz changed");
    EXPECT_TRUE(server->document(id)["lock"].is_null());
    EXPECT_EQ(server->requests(id, "put").size(), 1u);
    auto notes = shown("notify");
    ASSERT_EQ(notes.size(), 1u);  // only the WebDAV route's own notification
    EXPECT_EQ(notes[0].first, "Document saved");
    EXPECT_EQ(notes[0].second, "\"Notes.txt\" was saved on the server.");
    EXPECT_TRUE(controller->documents().empty());
}

TEST_F(Flow, ViewOpensAReadOnlyCopyThatIsNotTracked) {
    std::string id = server->create_document(Profiles::json_tus(), "read me", "Readme.txt");
    std::string link = server->link("view", Json::array({id}));
    EXPECT_EQ(Controller::get_action(link), "view");
    DocumentPtr doc = controller->register_and_handle(link);
    ASSERT_TRUE(doc);
    EXPECT_EQ(adapter->launch_viewer_calls, 1);
    EXPECT_EQ(adapter->launch_editor_calls, 0);
    EXPECT_TRUE(controller->documents().empty());
    EXPECT_EQ(local_content(doc), "read me");
    EXPECT_EQ(fs::weakly_canonical(doc->filename.parent_path().parent_path()),
              fs::weakly_canonical(adapter->readonly_documents_store_path()));
    EXPECT_TRUE(server->document(id)["checked_out_by"].is_null());
    EXPECT_TRUE(server->requests(id, "lock").empty());
}

TEST_F(Flow, ViewFailureShowsBrokenMetadata) {
    std::string id = server->create_document(Profiles::json_tus(), "x", "X.txt");
    server->fault(id, Json{{"operation", "download"}, {"status", 500}});
    EXPECT_EQ(controller->register_and_handle(server->link("view", Json::array({id}))), nullptr);
    auto alerts = shown("alert");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0], std::make_pair(std::string("Unexpected error"), std::string("Broken document metadata.")));
    EXPECT_EQ(adapter->launch_viewer_calls, 0);
}

TEST_F(Flow, AttachWithAttachFlagComposesMailThenErasesTheFiles) {
    std::string a = server->create_document(Profiles::json_tus(), "A", "A.txt");
    std::string b = server->create_document(Profiles::json_tus(), "B", "B.txt");
    fs::path folder;
    adapter->on_attach_to_email = [&](Document& doc) {
        folder = doc.filename.parent_path();
        EXPECT_TRUE(fs::exists(folder / "A.txt"));
        EXPECT_TRUE(fs::exists(folder / "B.txt"));
        EXPECT_TRUE(doc.is_attach_action());
    };
    EXPECT_EQ(controller->register_and_handle(server->link("attach", Json::array({a, b}))), nullptr);
    EXPECT_EQ(adapter->attach_calls, 1);
    EXPECT_TRUE(controller->documents().empty());
    EXPECT_TRUE(server->requests(a, "lock").empty());
    EXPECT_EQ(server->requests(a, "download").size(), 1u);
    EXPECT_EQ(server->requests(b, "download").size(), 1u);
    // Nothing of the store copies is left.
    EXPECT_FALSE(folder.empty());
    EXPECT_FALSE(fs::exists(folder));
    for (const auto& entry : fs::directory_iterator(adapter->documents_store_path())) ADD_FAILURE() << entry.path();
}

TEST_F(Flow, AttachWithoutAttachFlagSendsLinksOnly) {
    std::string a = server->create_document(Profiles::json_tus(), "A", "A.txt");
    EXPECT_EQ(controller->register_and_handle(server->link("attach", Json::array({a}), Json{{"flags", Json::array({"-attach"})}})),
              nullptr);
    EXPECT_EQ(adapter->attach_calls, 1);
    EXPECT_TRUE(controller->documents().empty());
    EXPECT_TRUE(server->requests(a, "download").empty());
    controller->sync_all();  // nothing left for a pass
    EXPECT_EQ(adapter->attach_calls, 1);
}

TEST_F(Flow, TemplateActionsReturnNullWithoutLockOrEditor) {
    adapter->associated_application = root / "docugate.exe";
    for (std::string action : {"oneoffixx", "docugate"}) {
        SCOPED_TRACE(action);
        std::string ticket = std::to_string(std::random_device{}()) + "abcdef0123";
        while (ticket.size() > 16) ticket.pop_back();
        for (char& ch : ticket)
            if (!std::isxdigit(static_cast<unsigned char>(ch))) ch = 'a';
        std::string link = server->link(action, Json::array({Json{{"template", "letter"}, {"ticket", ticket}}}));
        DocumentPtr doc;
        try {
            doc = controller->register_and_handle(link);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "template action failed: " << e.what();
        }
        EXPECT_EQ(doc, nullptr);
        EXPECT_EQ(adapter->launch_editor_calls, 0);
        EXPECT_TRUE(controller->documents().empty());
        EXPECT_TRUE(controller->data_beeing_handled.empty());
    }
}

TEST_F(Flow, SameRequestWhileItsHandlingWaitsInADialogIsRefused) {
    std::string id = server->create_document(Profiles::json_tus(), "x", "Guarded.txt");
    std::string link = server->link("checkout", Json::array({id}));
    drop(id, "lock");
    DocumentPtr nested = std::make_shared<Document>("", Metadata::object());
    int nested_calls = 0;
    on_show = [&](const Shown& s) {
        if (s.kind != "prompt" || nested_calls++) return;
        nested = controller->register_and_handle(link);  // arrives while the prompt is open
    };
    adapter->prompt_answers = {false};
    EXPECT_EQ(controller->register_and_handle(link), nullptr);
    EXPECT_EQ(nested, nullptr);
    auto prompts = shown("prompt");
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].first, "Could not connect");
    EXPECT_EQ(prompts[0].second,
              "The document \"\" could not be accessed on the server side. Maybe your internet connection is down. "
              "Please make sure you're connected to the internet.\n\nTry again?");
    bool warned = false;
    std::string masked = masking::mask_request_text(link);
    for (const auto& r : capture->records)
        if (r.level == log::Level::WARNING && r.message == "Already handling data '" + masked + "'.") warned = true;
    EXPECT_TRUE(warned);
    EXPECT_TRUE(controller->retry_sync_docs.empty());  // a registration is never queued

    // Once the first handling has ended the same text is accepted again.
    on_show = nullptr;
    DocumentPtr doc = controller->register_and_handle(link);
    ASSERT_TRUE(doc);
    EXPECT_TRUE(controller->data_beeing_handled.empty());
    expect_no_credentials_logged(link);
}

TEST_F(Flow, RequestTextIsAcceptedAgainAfterItsHandlingFailedWithAnError) {
    std::string user = "flow-user-" + std::to_string(std::random_device{}());
    std::string ticket = "feedface" + std::to_string(std::random_device{}() % 100000000);
    std::string link = server->link("oneoffixx", Json::array({Json{{"template", "letter"}, {"ticket", ticket}}}),
                                    Json{{"user", user}});
    // The connector file cannot be fetched: the failure passes out to the shell.
    server->fault("", Json{{"operation", "template"}, {"status", 500}, {"count", 2}, {"user", user}});
    EXPECT_ANY_THROW(controller->register_and_handle(link));
    EXPECT_TRUE(controller->data_beeing_handled.empty());
    EXPECT_ANY_THROW(controller->register_and_handle(link));  // handled again, not refused
    for (const auto& r : capture->records) EXPECT_NE(r.message.rfind("Already handling", 0), 0u);
}

TEST_F(Flow, LongRequestTextsAreLoggedMaskedAndCut) {
    std::string data = "tk:" + std::string(400, 'x');  // not a token: the edit flow fails at once
    on_show = [&](const Shown&) {
        controller->register_and_handle(data);  // the in-progress guard
    };
    controller->register_and_handle(data);
    bool start = false, warned = false;
    for (const auto& r : capture->records) {
        EXPECT_EQ(r.message.find(std::string(40, 'x')), std::string::npos) << r.message;
        if (r.message == "Start handling 'tk:***'.") start = true;
        if (r.message == "Already handling data 'tk:***'.") warned = true;
    }
    EXPECT_TRUE(start);
    EXPECT_TRUE(warned);
    auto alerts = shown("alert");
    ASSERT_GE(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].second, "Broken document metadata.");
}

TEST_F(Flow, RestartInTheMiddleOfAnEditReloadsTheDocumentResting) {
    std::string id = server->create_document(Profiles::json_tus(), "before restart", "Restart.txt");
    std::string link = server->link("checkout", Json::array({id}));
    DocumentPtr doc = edit(link);
    ASSERT_TRUE(doc);
    std::string token = doc->text("lock-token").value_or("");
    modify(doc, "edited before the restart");
    fs::path file = doc->filename;
    doc.reset();
    restart();

    auto docs = controller->documents();
    ASSERT_EQ(docs.size(), 1u);
    DocumentPtr reloaded = docs[0];
    EXPECT_EQ(reloaded->filename, file);
    EXPECT_FALSE(reloaded->editor_process);
    EXPECT_EQ(reloaded->text("lock-token"), token);
    EXPECT_EQ(reloaded->jwt(), link.substr(3));
    std::size_t before = server->requests(id).size();
    controller->sync_all();
    clock.advance(60);
    controller->sync_all();
    EXPECT_EQ(server->requests(id).size(), before);  // resting: no server work
    EXPECT_EQ(local_content(reloaded), "edited before the restart");

    // The user opens it again: the same document, nothing downloaded, the editor restarted.
    DocumentPtr again = edit(link);
    ASSERT_EQ(again, reloaded);
    EXPECT_EQ(server->requests(id, "download").size(), 1u);
    EXPECT_EQ(local_content(again), "edited before the restart");
    close_editor(again);
    controller->sync_all();
    EXPECT_EQ(server->document(id)["version"], 1);
    EXPECT_EQ(server->content(id, 1), "edited before the restart");
    EXPECT_TRUE(controller->documents().empty());
}

TEST_F(Flow, GetActionReadsTheClaimWithoutCheckingTheSignature) {
    std::string link = server->link("checkout", Json::array({"nothing"}));
    EXPECT_EQ(Controller::get_action(link), "checkout");
    std::string tampered = link.substr(0, link.rfind('.') + 1) + "AAAA";
    EXPECT_EQ(Controller::get_action(tampered), "checkout");
    EXPECT_EQ(Controller::get_action("tk:not-a-token"), std::nullopt);
    EXPECT_EQ(Controller::get_action("C:\\Temp\\file.doz"), std::nullopt);
    std::string no_action = server->link("checkout", Json::array({"x"}), Json{{"claims", {{"action", nullptr}}}});
    EXPECT_EQ(Controller::get_action(no_action), std::nullopt);
}

}  // namespace
}  // namespace tessark::test
