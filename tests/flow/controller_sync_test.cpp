// The synchronisation pass: background uploads and their 30-second back-off, the retry list
// (worked every 30 s, last added first, without dialogs), and the check-in outcomes.
#include "flow/flow_support.h"

namespace tessark::test {
namespace {

namespace fs = std::filesystem;

using Sync = FlowTest;

// The back-off is passed only once more than 30 s have gone by: at 29.5 s and at exactly 30.0 s no
// second attempt is made, at 30.25 s it is.
TEST_F(Sync, FailedBackgroundUploadWaitsThirtySecondsSilently) {
    std::string id = server->create_document(Profiles::json_tus(), "v0", "Backoff.txt");
    DocumentPtr doc = edit(server->link("checkout", Json::array({id})));
    ASSERT_TRUE(doc);
    modify(doc, "v1");
    server->fault(id, Json{{"operation", "tus_create"}, {"status", 500}});
    controller->sync_all();
    EXPECT_TRUE(adapter->shown.empty());
    // The failure is stamped with the fake clock's current time, the start of the back-off.
    EXPECT_EQ(doc->entry("upload_failed_at"), Json(clock.now()));
    EXPECT_FALSE(doc->metadata.contains("uploaded"));
    EXPECT_EQ(server->requests(id, "tus_create").size(), 1u);

    // Still modified, but no new attempt within 30 s.
    clock.advance(29.5);
    controller->sync_all();
    // Total 30.0 s since the failure: still within the back-off.
    clock.advance(0.5);
    controller->sync_all();
    EXPECT_EQ(server->requests(id, "tus_create").size(), 1u);

    // Total 30.25 s: the next pass may try again.
    clock.advance(0.25);
    // Read before the pass: after the upload synced_at equals this modification time, not the
    // clock.
    double saved_at = doc->modified_at();
    controller->sync_all();
    EXPECT_EQ(server->requests(id, "tus_create").size(), 2u);
    EXPECT_EQ(server->content(id), "v1");
    EXPECT_EQ(doc->synced_at(), saved_at);
    EXPECT_EQ(doc->entry("uploaded"), Json(true));
    EXPECT_TRUE(adapter->shown.empty());
    EXPECT_EQ(local_content(doc), "v1");
}

// A lost answer during a background sync takes the back-off path, marked by upload_failed_at, not
// the retry list, and shows nothing.
TEST_F(Sync, BackgroundUploadsPassNoRetryFlag) {
    std::string id = server->create_document(Profiles::json_tus(), "v0", "NoRetry.txt");
    DocumentPtr doc = edit(server->link("checkout", Json::array({id})));
    ASSERT_TRUE(doc);
    modify(doc, "v1");
    drop(id, "lock");  // the refresh of the held lock gets no answer
    controller->sync_all();
    settle_drops();
    EXPECT_TRUE(adapter->shown.empty());
    EXPECT_TRUE(controller->retry_sync_docs.empty());
    EXPECT_TRUE(doc->metadata.contains("upload_failed_at"));
}

// A synced_at of 0 counts as never uploaded, so the first pass uploads the unchanged copy and sets
// synced_at to its modification time.
TEST_F(Sync, TemplateDocumentWithSyncedAtZeroIsUploadedByTheFirstPass) {
    std::string id = server->create_document(Profiles::json_tus(), "server", "New.txt");
    DocumentPtr doc = edit(server->link("checkout", Json::array({id})));
    ASSERT_TRUE(doc);
    doc->metadata["synced_at"] = 0;
    controller->sync_all();
    EXPECT_EQ(server->requests(id, "tus_create").size(), 1u);
    EXPECT_EQ(doc->synced_at(), doc->modified_at());
}

TEST_F(Sync, DeclinedConnectionPromptQueuesTheDocumentForARetryWithoutDialogs) {
    std::string id = server->create_document(Profiles::json_tus(), "v0", "Retry.txt");
    DocumentPtr doc = edit(server->link("checkout", Json::array({id})));
    ASSERT_TRUE(doc);
    // The first pass works the empty retry list at once, which sets the time the 30 s for the list
    // count from.
    controller->sync_all();  // the first pass works the (empty) retry list at once
    modify(doc, "v1");
    close_editor(doc);
    // The unlock at the end of editing gets no answer; its "Could not connect" prompt is declined
    // below, and that puts the document on the retry list.
    drop(id, "unlock");
    adapter->prompt_answers = {false};
    controller->sync_all();
    ASSERT_EQ(shown("prompt").size(), 1u);
    EXPECT_EQ(shown("prompt")[0].first, "Could not connect");
    EXPECT_NE(shown("prompt")[0].second.find("\"Retry.txt\""), std::string::npos);
    ASSERT_EQ(controller->retry_sync_docs.size(), 1u);
    EXPECT_EQ(controller->retry_sync_docs[0], doc);
    EXPECT_FALSE(doc->editor_process);  // resting
    // The upload happened before the unlock failed, so the server already has v1.
    EXPECT_EQ(server->content(id), "v1");
    EXPECT_EQ(local_content(doc), "v1");
    EXPECT_TRUE(in_store(doc));

    // The list is worked 30 s after the last working.
    std::size_t before = server->requests(id).size();
    // Only 20 s after the last working: the list is not worked and no request is made.
    clock.advance(20);
    controller->sync_all();
    EXPECT_EQ(server->requests(id).size(), before);
    EXPECT_EQ(controller->retry_sync_docs.size(), 1u);

    // Now 31 s, over 30: the list is worked and emptied.
    clock.advance(11);
    controller->sync_all();
    EXPECT_TRUE(controller->retry_sync_docs.empty());
    // "synced_at" was not moved by the end-of-editing upload: the retry uploads again.
    EXPECT_EQ(server->requests(id, "tus_create").size(), 2u);
    EXPECT_EQ(adapter->checkin_dialog_calls, 1);  // the retried sync reached the check-in
    EXPECT_EQ(shown("prompt").size(), 1u);         // and showed no failure dialog
    EXPECT_EQ(server->document(id)["version"], 1);
    EXPECT_TRUE(controller->documents().empty());
}

// Three documents are queued in order First, Second, Third and worked from the end; Third is
// opened again first, so it is dropped from the list and left alone.
TEST_F(Sync, RetryListIsWorkedLastAddedFirstAndDropsDocumentsBeingEdited) {
    std::vector<std::string> ids;
    std::vector<DocumentPtr> docs;
    for (const char* name : {"First.txt", "Second.txt", "Third.txt"}) {
        ids.push_back(server->create_document(Profiles::json_tus(), "v0", name));
        docs.push_back(edit(server->link("checkout", Json::array({ids.back()}))));
        ASSERT_TRUE(docs.back());
    }
    controller->sync_all();
    for (auto& d : docs) {
        modify(d, "changed");
        close_editor(d);
    }
    for (auto& id : ids) drop(id, "unlock");
    adapter->prompt_answers = {false, false, false};
    controller->sync_all();
    ASSERT_EQ(controller->retry_sync_docs.size(), 3u);
    EXPECT_EQ(controller->retry_sync_docs, docs);

    // The third is opened again before the retry.
    DocumentPtr reopened = edit(server->link("checkout", Json::array({ids[2]})));
    ASSERT_EQ(reopened, docs[2]);
    ASSERT_TRUE(docs[2]->editor_process);

    std::vector<std::string> order;
    // Records the order the check-in dialog sees, then checks the document in for real.
    adapter->on_checkin_dialog = [&](Document& doc) {
        order.push_back(doc.basename().value_or(""));
        return controller->checkin(doc);
    };
    clock.advance(31);
    controller->sync_all();
    // Third is skipped because it is being edited; the other two follow, last added first.
    EXPECT_EQ(order, (std::vector<std::string>{"Second.txt", "First.txt"}));
    EXPECT_TRUE(controller->retry_sync_docs.empty());
    EXPECT_EQ(controller->documents(), std::vector<DocumentPtr>{docs[2]});
    EXPECT_FALSE(server->document(ids[2])["lock"].is_null());  // untouched by the retry
}

TEST_F(Sync, RetryOfADocumentErasedMeanwhileDoesNotActOnTheServer) {
    std::string id = server->create_document(Profiles::json_tus(), "v0", "Erased.txt");
    DocumentPtr doc = edit(server->link("checkout", Json::array({id})));
    ASSERT_TRUE(doc);
    controller->sync_all();
    close_editor(doc);
    drop(id, "unlock");
    adapter->prompt_answers = {false};
    controller->sync_all();
    ASSERT_EQ(controller->retry_sync_docs.size(), 1u);
    // Another operation gives the document up (the write-conflict prompt's Cancel, say).
    controller->erase(*doc);
    ASSERT_FALSE(in_store(doc));
    // Nothing in work: the next pass has work once the retry list comes due.
    clock.advance(10);
    ASSERT_TRUE(controller->next_pass_in());
    EXPECT_DOUBLE_EQ(*controller->next_pass_in(), 20.0);
    std::size_t before = server->requests(id).size();
    // 31 s after that working the list is due, so next_pass_in is 0.
    clock.advance(21);
    EXPECT_EQ(controller->next_pass_in(), 0.0);
    controller->sync_all();
    EXPECT_TRUE(controller->retry_sync_docs.empty());
    // The erased document is taken off the list with no request and no dialog.
    EXPECT_EQ(server->requests(id).size(), before);
    EXPECT_EQ(adapter->checkin_dialog_calls, 0);
    EXPECT_EQ(controller->next_pass_in(), std::nullopt) << "nothing left: the ticks may rest";
}

// The shells let their ticks rest while a pass would have nothing to do.
TEST_F(Sync, APassHasWorkAtEveryTickWhileADocumentIsInWorkAndNoneAfterItsCheckin) {
    // No document and an empty retry list: a pass has nothing to do.
    EXPECT_EQ(controller->next_pass_in(), std::nullopt);
    std::string id = server->create_document(Profiles::json_tus(), "v0", "Ticks.txt");
    DocumentPtr doc = edit(server->link("checkout", Json::array({id})));
    ASSERT_TRUE(doc);
    // While a document is in work, every tick has work, and a pass does not change that while the
    // editor is open.
    EXPECT_EQ(controller->next_pass_in(), 0.0);
    controller->sync_all();
    EXPECT_EQ(controller->next_pass_in(), 0.0) << "the editor is still open";
    modify(doc, "v1");
    close_editor(doc);
    controller->sync_all();
    EXPECT_EQ(adapter->checkin_dialog_calls, 1);
    EXPECT_TRUE(controller->documents().empty());
    // After the check-in, nothing is in work and the list is empty.
    EXPECT_EQ(controller->next_pass_in(), std::nullopt);
}

// Dialogs keep handling requests: the user opens the document again from the browser while
// its check-in dialog (or an earlier prompt of the same sync) waits. The copy being edited again
// is neither erased nor unlocked, and the next editing ends in a normal sync.
TEST_F(Sync, DocumentOpenedAgainDuringItsSyncDialogsStaysInWork) {
    struct Case {
        const char* name;
        bool modified;
        bool during_connection_prompt;  // otherwise during the check-in dialog or cancel prompt
    };
    // Two cases reopen from the check-in dialog or the cancel prompt; the third drops the unlock
    // so the reopen happens during the connection prompt.
    for (const Case& c : {Case{"modified, check-in dialog", true, false}, Case{"unmodified, cancel-checkout prompt", false, false},
                          Case{"modified, connection prompt of the unlock", true, true}}) {
        SCOPED_TRACE(c.name);
        std::string id = server->create_document(Profiles::json_tus(), "v0", "Again.txt");
        const std::string link = server->link("checkout", Json::array({id}));
        DocumentPtr doc = edit(link);
        ASSERT_TRUE(doc);
        controller->sync_all();
        if (c.modified) modify(doc, "v1");
        close_editor(doc);
        DocumentPtr again;
        int dialogs = adapter->checkin_dialog_calls;
        if (c.during_connection_prompt) drop(id, "unlock");
        // Declined: no new attempt, no cancelled checkout.
        adapter->prompt_answers = {false};
        // The first prompt shown opens the same link again; `again` keeps it to one reopen.
        adapter->on_show = [&](const Shown& shown) {
            if (shown.kind == "prompt" && !again) again = edit(link);
        };
        // The check-in dialog reopens the document the same way and declines, leaving it checked
        // out.
        adapter->on_checkin_dialog = [&](Document&) {
            if (!again) again = edit(link);
            return false;  // stays checked out
        };
        controller->sync_all();
        settle_drops();
        adapter->on_show = nullptr;
        // The reopen must return the object being synced, not a second copy.
        ASSERT_EQ(again, doc);
        EXPECT_TRUE(in_store(doc));
        ASSERT_TRUE(doc->editor_process) << "the monitor of the new editing is kept";
        EXPECT_TRUE(doc->is_open());
        EXPECT_EQ(local_content(doc), c.modified ? "v1" : "v0");
        EXPECT_TRUE(doc->is_locked());

        // The new editing ends normally: its change reaches the server and the copy goes.
        confirm_checkins("");
        modify(doc, "v2");
        close_editor(doc);
        controller->sync_all();
        EXPECT_EQ(server->content(id), "v2");
        EXPECT_FALSE(in_store(doc));
        EXPECT_FALSE(fs::exists(doc->filename));
        EXPECT_GT(adapter->checkin_dialog_calls, dialogs);
        // A declined connection prompt can leave the document queued; clearing the list keeps the
        // cases apart.
        controller->retry_sync_docs.clear();
    }
}

// With the WebDAV profile, a retry whose unlock is lost again stays on the list without a dialog
// and succeeds on the next working, 31 s later.
TEST_F(Sync, RetryFailingAgainForWantOfAConnectionComesUpThirtySecondsLater) {
    std::string id = server->create_document(Profiles::webdav(), "v0", "Again.txt");
    DocumentPtr doc = edit(server->link("checkout", Json::array({id})));
    ASSERT_TRUE(doc);
    controller->sync_all();
    close_editor(doc);
    drop(id, "unlock");
    adapter->prompt_answers = {false};
    controller->sync_all();
    ASSERT_EQ(controller->retry_sync_docs.size(), 1u);
    // This second drop hits the unlock the retry sends.
    drop(id, "unlock");
    clock.advance(31);
    controller->sync_all();
    settle_drops();
    EXPECT_EQ(shown("prompt").size(), 1u);  // no dialog from the retry
    ASSERT_EQ(controller->retry_sync_docs.size(), 1u);
    clock.advance(31);
    controller->sync_all();
    EXPECT_TRUE(controller->retry_sync_docs.empty());
    EXPECT_TRUE(controller->documents().empty());
    EXPECT_TRUE(server->document(id)["lock"].is_null());
}

// start and stop wrap each piece of work in a pass: none when nothing changed, one pair for the
// upload of v1, one for the end of editing.
TEST_F(Sync, CallbacksBracketEveryPieceOfWork) {
    std::string id = server->create_document(Profiles::json_tus(), "v0", "Busy.txt");
    DocumentPtr doc = edit(server->link("checkout", Json::array({id})));
    ASSERT_TRUE(doc);
    std::string trace;
    auto start = [&] { trace += "["; };
    auto stop = [&] { trace += "]"; };
    controller->sync_all(start, stop);
    EXPECT_EQ(trace, "");  // nothing to do
    modify(doc, "v1");
    controller->sync_all(start, stop);
    EXPECT_EQ(trace, "[]");
    close_editor(doc);
    controller->sync_all(start, stop);
    EXPECT_EQ(trace, "[][]");
}

TEST_F(Sync, CheckinRedirectElsewhereShowsTheUnexpectedResponseAlert) {
    std::string id = server->create_document(Profiles::form(), "v0", "Redirect.txt");
    DocumentPtr doc = edit(server->link("checkout", Json::array({id})));
    ASSERT_TRUE(doc);
    modify(doc, "v1");
    close_editor(doc);
    std::string url = doc->url().value_or("");
    // The check-in answers with a redirect to the document URL plus a slash, which the check-in
    // treats as an unexpected response.
    server->fault(id, Json{{"operation", "checkin"}, {"status", 302}, {"headers", {{"Location", url + "/"}}}});
    controller->sync_all();
    auto alerts = shown("alert");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].first, "Unexpected error");
    EXPECT_EQ(alerts[0].second, "The document \"Redirect.txt\" could not be accessed on the server side.\n\n"
                                "Status: 302\nReason: Found");
    // The changes are on the server; the notification says so and the copy is gone.
    auto notes = shown("notify");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].first, "Document saved");
    EXPECT_EQ(server->content(id), "v1");
    EXPECT_TRUE(controller->documents().empty());
    // The error report names the request with its credentials masked and no body.
    bool reported = false;
    for (const auto& r : capture->records) {
        // Only the record made for the unexpected response is checked.
        if (r.extra.fingerprint != std::vector<std::string>{"Controller#_unexpected_response"}) continue;
        reported = true;
        ASSERT_TRUE(r.extra.request.has_value());
        const Json& req = *r.extra.request;
        EXPECT_EQ(req["method"], "GET");
        std::string logged_url = req["url"].get<std::string>();
        // The authenticator in the query is masked and the document's token appears nowhere; "@@"
        // is searched when the document has no token.
        EXPECT_NE(logged_url.find("checkin-without-comment?_authenticator=***"), std::string::npos) << logged_url;
        EXPECT_EQ(logged_url.find(doc->csrf_token().value_or("@@")), std::string::npos);
        EXPECT_EQ(req["headers"]["Authorization"], "***");
        EXPECT_FALSE(req.contains("body"));
        EXPECT_EQ(r.level, log::Level::ERROR);
        EXPECT_TRUE(r.extra.stack);
        const Json& data = r.extra.data["tessark"];
        EXPECT_EQ(data["url"], url);
        EXPECT_EQ(data["filename"], doc->filename.string());
        EXPECT_EQ(data["content-type"], "text/plain");
        EXPECT_TRUE(data.contains("osinfo"));
        EXPECT_TRUE(data.contains("userid"));
        // The lock token is reported as a string or as null.
        EXPECT_TRUE(data["lock-token"].is_null() || data["lock-token"].is_string());
    }
    EXPECT_TRUE(reported);
}

// The lost check-in is answered with "try again": the check-in dialog is not shown a second time
// and the same comment reaches the server.
TEST_F(Sync, CheckinTryAgainSendsTheSameComment) {
    std::string id = server->create_document(Profiles::json_tus(), "v0", "Comment.txt");
    confirm_checkins("Same words");
    DocumentPtr doc = edit(server->link("checkout", Json::array({id})));
    ASSERT_TRUE(doc);
    modify(doc, "v1");
    close_editor(doc);
    drop(id, "checkin");
    adapter->prompt_answers = {true};
    controller->sync_all();
    EXPECT_EQ(shown("prompt").size(), 1u);
    EXPECT_EQ(adapter->checkin_dialog_calls, 1);
    Json state = server->document(id);
    EXPECT_EQ(state["version"], 1);
    EXPECT_EQ(state["versions"].back()["comment"], "Same words");
    auto notes = shown("notify");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].first, "Document checked in");
}

// Closing an unmodified document leads to the cancel-checkout prompt; accepted, the form-style
// cancel fails with 500, the alert gives the status, and no notification follows.
TEST_F(Sync, CancelCheckoutFailureShowsAlertAndNoNotification) {
    std::string id = server->create_document(Profiles::form(), "v0", "Cancel.txt");
    DocumentPtr doc = edit(server->link("checkout", Json::array({id})));
    ASSERT_TRUE(doc);
    close_editor(doc);
    server->fault(id, Json{{"operation", "cancel"}, {"status", 500}});
    adapter->prompt_answers = {true};
    controller->sync_all();
    auto alerts = shown("alert");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].second, "The document \"Cancel.txt\" could not be accessed on the server side.\n\n"
                                "Status: 500\nReason: Internal Server Error");
    EXPECT_TRUE(shown("notify").empty());
    auto cancels = server->requests(id, "cancel");
    ASSERT_EQ(cancels.size(), 1u);
    // The form profile's cancel does not ask for a JSON answer.
    EXPECT_NE(cancels[0]["headers"].value("accept", std::string()), "application/json");  // the form variant
    // The document leaves the list of documents in work even though the cancel failed.
    EXPECT_TRUE(controller->documents().empty());
}

TEST_F(Sync, APassOverManyDocumentsWithNothingChangedMakesNoRequest) {
    std::vector<std::string> ids;
    for (int i = 0; i < 8; ++i) {
        // Odd indexes use the form profile and even ones JSON with TUS, all with unchanged
        // content.
        ids.push_back(server->create_document(i % 2 ? Profiles::form() : Profiles::json_tus(), "same",
                                              "Doc" + std::to_string(i) + ".txt"));
        ASSERT_TRUE(edit(server->link("checkout", Json::array({ids.back()}))));
    }
    std::map<std::string, std::size_t> before;
    for (auto& id : ids) before[id] = server->requests(id).size();
    // Five passes 31 s apart, about 155 s in all, with no change to upload.
    for (int pass = 0; pass < 5; ++pass) {
        clock.advance(31);
        controller->sync_all();
    }
    for (auto& id : ids) EXPECT_EQ(server->requests(id).size(), before[id]) << id;
    EXPECT_TRUE(adapter->shown.empty());
}

}  // namespace
}  // namespace tessark::test
