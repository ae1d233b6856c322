// Taking, refreshing and releasing the server lock: every answer row with and without dialogs,
// and the consequences of the user's choice in the write-conflict and credential prompts.
#include <fstream>
#include <functional>
#include <sstream>

#include "flow/flow_support.h"
#include "tessark/base/util/unicode.h"
#include "tessark/docs/document_store.h"

namespace tessark::test {
namespace {

namespace fs = std::filesystem;

// Fixture for the lock tests on top of FlowTest. The helpers and the test bodies share the fields
// id and link, so a helper that creates a document leaves id pointing at it, and later
// server->fault(id, ...) and server->requests(id, ...) calls address that same document.
class Lock : public FlowTest {
protected:
    // A document in work whose lock the test has dropped in memory and on the server.
    DocumentPtr unlocked_doc(const Json& profile, const std::string& name) {
        // Creates the document with the given profile and the text "content", and keeps its id in
        // the field so the caller's faults and request queries reach it.
        id = server->create_document(profile, "content", name);
        link = server->link("checkout", Json::array({id}));
        DocumentPtr doc = edit(link);
        // A failed checkout yields nullptr, so the caller's ASSERT_TRUE(doc) stops the test before
        // anything dereferences it.
        if (!doc) return nullptr;
        // Dropping the lock in memory matters because a document that already holds a lock sends
        // no lock request at all, as LockOfALockedDocumentSendsNothing shows; clearing the server
        // state as well leaves no lock there from the checkout.
        doc->unlock();
        server->set_state(id, Json{{"lock", nullptr}});
        return doc;
    }
    // Reads the metadata file stored beside the document as raw bytes. Tests search this text to
    // prove that a token or a timestamp was written to disk, not only held in memory.
    std::string saved_record_text(const DocumentPtr& doc) {
        std::ifstream in(doc->filename.parent_path() / METADATA_FILENAME, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Id of the document created last; it is reassigned by every checkout, also inside loops.
    std::string id;
    std::string link;
};

// One row of the refusal table: which profile the document uses, which answer the next lock
// requests get, whether local changes exist, and which single dialog the controller must show when
// errors are handled.
struct LockCase {
    const char* name;
    Json profile;
    Json fault;  // for the next lock request
    bool with_modifications;
    const char* kind;   // "alert", "prompt" or "" (no dialog) with dialogs on
    const char* title;
    const char* message;
};

// Alert text for a refused lock when the local copy has no changes, shared by the 423, 412 and
// foreign-lock rows.
const std::string LOCKED_TEXT = "The document \"Lock.txt\" is already locked by someone else. Cannot edit the document.";
// Prompt text used when the same refusals meet a local copy with changes: the refusal becomes a
// write conflict that offers checkout in the browser or discarding the copy.
const std::string CONFLICT_TEXT =
    "Could not lock the document \"Lock.txt\" on the server. Maybe someone else has checked in the document on the "
    "server.\n\nYou must checkout the document again. Local changes are preserved.\n\nDo you want to open the "
    "document in the browser now for checkout?\n\nIf you cancel, your local changes are discarded and the local copy "
    "of your document is moved to the recycle bin.";
// A 200 answer whose body reports a lock of another user that cannot be taken over and has no
// token; the rows expect it to be treated like a 423 or 412 status.
const Json FOREIGN = Json{{"creator", "somebody-else"}, {"stealable", false}, {"token", nullptr}};

// Without local changes, 423, 412 and the foreign body give the "Document locked" alert; with
// changes they give the "Write conflict" prompt. A 401 gives the generic error alert without
// changes and the credentials prompt with them, while 500 gives the generic alert even with
// changes.
std::vector<LockCase> lock_cases() {
    return {
        {"json_423", Profiles::json_tus(), Json{{"status", 423}}, false, "alert", "Document locked", LOCKED_TEXT.c_str()},
        {"json_412", Profiles::json_tus(), Json{{"status", 412}}, false, "alert", "Document locked", LOCKED_TEXT.c_str()},
        {"json_foreign", Profiles::json_tus(), Json{{"status", 200}, {"body", FOREIGN}}, false, "alert",
         "Document locked", LOCKED_TEXT.c_str()},
        {"json_412_changes", Profiles::json_tus(), Json{{"status", 412}}, true, "prompt", "Write conflict",
         CONFLICT_TEXT.c_str()},
        {"json_foreign_changes", Profiles::json_tus(), Json{{"status", 200}, {"body", FOREIGN}}, true, "prompt",
         "Write conflict", CONFLICT_TEXT.c_str()},
        {"dav_423", Profiles::webdav(), Json{{"status", 423}}, false, "alert", "Document locked", LOCKED_TEXT.c_str()},
        {"dav_423_changes", Profiles::webdav(), Json{{"status", 423}}, true, "prompt", "Write conflict",
         CONFLICT_TEXT.c_str()},
        {"json_401", Profiles::json_tus(), Json{{"status", 401}}, false, "alert", "Unexpected error",
         "The document \"Lock.txt\" could not be accessed on the server side.\n\nStatus: 401\nReason: Unauthorized"},
        {"json_401_changes", Profiles::json_tus(), Json{{"status", 401}}, true, "prompt", "Access unauthorized",
         "The document \"Lock.txt\" could not be accessed on the server side.\n\nStatus: 401\nReason: Unauthorized\n\n"
         "Please open the document in your web browser to refresh your credentials.\n\nRefresh credentials now?"},
        {"dav_500", Profiles::webdav(), Json{{"status", 500}}, true, "alert", "Unexpected error",
         "The document \"Lock.txt\" could not be accessed on the server side.\n\nStatus: 500\nReason: Internal Server "
         "Error"},
    };
}

class LockRefusal : public Lock, public ::testing::WithParamInterface<LockCase> {};

// Each row calls lock twice on the same unlocked document: once with error handling off and once
// with it on, and compares what each call shows.
TEST_P(LockRefusal, WithDialogsShowsItsDialogAndWithoutShowsNothing) {
    const LockCase& c = GetParam();
    DocumentPtr doc = unlocked_doc(c.profile, "Lock.txt");
    ASSERT_TRUE(doc);
    // The row's fault is copied before it is changed, because GetParam returns a const reference
    // to the shared row.
    Json fault = c.fault;
    fault["operation"] = "lock";
    // A count of 2 lets the fault answer both lock calls below, so the second call meets the same
    // refusal as the first.
    fault["count"] = 2;
    server->fault(id, fault);

    // With handle_errors false the refusal only comes back as false; no dialog of any kind may
    // appear.
    EXPECT_FALSE(controller->lock(*doc, c.with_modifications, /*handle_errors=*/false));
    EXPECT_TRUE(adapter->shown.empty());

    adapter->prompt_answers = {true};  // keep the copy where a prompt offers to give it up
    // With handle_errors true the same refusal produces exactly one dialog, whose kind, title and
    // message must match the row word for word.
    EXPECT_FALSE(controller->lock(*doc, c.with_modifications, /*handle_errors=*/true));
    auto seen = adapter->shown;
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, c.kind);
    EXPECT_EQ(seen[0].title, c.title);
    EXPECT_EQ(seen[0].message, c.message);
    // Whatever the dialog, answering true leaves the document unlocked, still in the store with
    // its original content, and not queued for a later retry.
    EXPECT_FALSE(doc->is_locked());
    EXPECT_TRUE(in_store(doc));
    EXPECT_EQ(local_content(doc), "content");
    EXPECT_TRUE(controller->retry_sync_docs.empty());
}

// The row's name becomes the test's suffix, so a failing row is reported by name.
INSTANTIATE_TEST_SUITE_P(Rows, LockRefusal, ::testing::ValuesIn(lock_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A document fresh from checkout holds its lock, so both calls succeed from memory alone; the
// request count taken after the checkout must not grow.
TEST_F(Lock, LockOfALockedDocumentSendsNothing) {
    id = server->create_document(Profiles::json_tus(), "x", "Lock.txt");
    DocumentPtr doc = edit(server->link("checkout", Json::array({id})));
    ASSERT_TRUE(doc);
    std::size_t before = server->requests(id).size();
    EXPECT_TRUE(controller->lock(*doc));
    doc->metadata["lock-token"] = nullptr;  // a held lock without a token still counts
    EXPECT_TRUE(controller->lock(*doc));
    // The unchanged count proves that neither call reached the server, not even the one whose
    // token was cleared.
    EXPECT_EQ(server->requests(id).size(), before);
}

// The token the server records for its lock must equal the one kept on the document and must
// appear in the saved record; the lock request itself asks for JSON and sends an empty body.
TEST_F(Lock, GrantedLocksAreStoredAndSaved) {
    DocumentPtr doc = unlocked_doc(Profiles::json_tus(), "Lock.txt");
    ASSERT_TRUE(doc);
    EXPECT_TRUE(controller->lock(*doc));
    Json state = server->document(id);
    EXPECT_EQ(doc->text("lock-token"), state["lock"]["token"].get<std::string>());
    EXPECT_NE(saved_record_text(doc).find(state["lock"]["token"].get<std::string>()), std::string::npos);
    auto locks = server->requests(id, "lock");
    EXPECT_EQ(locks.back()["headers"]["accept"], "application/json");
    EXPECT_EQ(locks.back()["body_size"], 0);

    // Another user's lock that may be taken over is accepted with its new token.
    doc->unlock();
    server->fault(id, Json{{"operation", "lock"},
                           {"status", 200},
                           {"body", Json{{"creator", "somebody-else"}, {"stealable", true}, {"token", "taken-over"}}}});
    EXPECT_TRUE(controller->lock(*doc));
    EXPECT_EQ(doc->text("lock-token"), "taken-over");
    EXPECT_NE(saved_record_text(doc).find("taken-over"), std::string::npos);
    // Taking over a stealable lock is silent: no dialog was shown in the whole test.
    EXPECT_TRUE(adapter->shown.empty());
}

// A WebDAV lock answered 200 with a body that cannot be read as XML still counts as granted; the
// token is kept as JSON null in memory and written as null to the record.
TEST_F(Lock, WebDAVLockWithoutTokenStillCountsAsLocked) {
    DocumentPtr doc = unlocked_doc(Profiles::webdav(), "Lock.txt");
    ASSERT_TRUE(doc);
    server->fault(id, Json{{"operation", "lock"}, {"status", 200}, {"body", "<not-xml"}});
    EXPECT_TRUE(controller->lock(*doc));
    EXPECT_TRUE(doc->is_locked());
    EXPECT_TRUE(doc->entry("lock-token").is_null());
    EXPECT_NE(saved_record_text(doc).find("\"lock-token\": null"), std::string::npos);
}

// A lock request that gets no response leads to the "Could not connect" prompt; answering true
// repeats the request, which then succeeds, so the document is locked and nothing is queued.
TEST_F(Lock, NoResponseWithDialogsOffersTryAgain) {
    DocumentPtr doc = unlocked_doc(Profiles::json_tus(), "Lock.txt");
    ASSERT_TRUE(doc);
    drop(id, "lock");
    adapter->prompt_answers = {true};
    EXPECT_TRUE(controller->lock(*doc, true, true, true));
    ASSERT_EQ(shown("prompt").size(), 1u);
    EXPECT_EQ(shown("prompt")[0].first, "Could not connect");
    EXPECT_TRUE(doc->is_locked());
    EXPECT_TRUE(controller->retry_sync_docs.empty());

    // Cancel: queued only with retry_later.
    doc->unlock();
    // Both sides are cleared again so that each following lock call really sends a request.
    server->set_state(id, Json{{"lock", nullptr}});
    drop(id, "lock");
    adapter->prompt_answers = {false};
    // With retry_later false, cancelling the prompt fails the lock and leaves the retry queue
    // empty.
    EXPECT_FALSE(controller->lock(*doc, true, true, false));
    EXPECT_TRUE(controller->retry_sync_docs.empty());
    drop(id, "lock");
    adapter->prompt_answers = {false};
    // With retry_later true, the same cancel queues the document for a later sync.
    EXPECT_FALSE(controller->lock(*doc, true, true, true));
    EXPECT_EQ(controller->retry_sync_docs, std::vector<DocumentPtr>{doc});
    // Without dialogs: no prompt, queued with retry_later.
    drop(id, "lock");
    EXPECT_FALSE(controller->lock(*doc, true, false, true));
    // Settles the dropped connections before the totals are counted.
    settle_drops();
    // Three prompts in all, one from each call with dialogs; the call without dialogs added none.
    EXPECT_EQ(shown("prompt").size(), 3u);
    // Two entries, from the cancelled call with retry_later and from the call without dialogs;
    // both are the same document, so the queue keeps duplicates.
    EXPECT_EQ(controller->retry_sync_docs.size(), 2u);
}

// One operation whose connection is lost once: call runs the controller operation under test, and
// check verifies its effect on the server and the document afterwards.
struct TryAgainCase {
    const char* name;
    Json profile;
    const char* operation;  // the server operation that loses its connection once
    bool modified;          // the local copy holds a change
    std::function<bool(Controller&, Document&)> call;
    std::function<void(DevServer&, const std::string&, Document&)> check;
};

std::vector<TryAgainCase> try_again_cases() {
    auto refresh = [](Controller& c, Document& d) { return c.refresh_lock(d); };
    // unlock answers nullopt when no lock is held; turning that into false makes a skipped unlock
    // fail the case instead of passing it.
    auto unlock = [](Controller& c, Document& d) { return c.unlock(d).value_or(false); };
    // For unlock rows: the lock is gone both in memory and in the server state.
    auto released = [](DevServer& s, const std::string& id, Document& d) {
        EXPECT_FALSE(d.is_locked());
        EXPECT_TRUE(s.document(id)["lock"].is_null());
    };
    // For refresh rows: the lock is still held in memory and still present on the server.
    auto still_locked = [](DevServer& s, const std::string& id, Document& d) {
        EXPECT_TRUE(d.is_locked());
        EXPECT_FALSE(s.document(id)["lock"].is_null());
    };
    // On the JSON profile a refresh goes out as a "lock" operation and on WebDAV as "refresh"; the
    // put row needs a local change, and the cancel rows check that the server no longer names
    // anyone in checked_out_by.
    return {
        {"json_refresh", Profiles::json_tus(), "lock", false, refresh, still_locked},
        {"dav_refresh", Profiles::webdav(), "refresh", false, refresh, still_locked},
        {"json_unlock", Profiles::json_tus(), "unlock", false, unlock, released},
        {"dav_unlock", Profiles::webdav(), "unlock", false, unlock, released},
        {"dav_put", Profiles::webdav(), "put", true, [](Controller& c, Document& d) { return c.put(d, true, true); },
         [](DevServer& s, const std::string& id, Document&) { EXPECT_EQ(s.content(id), "changed"); }},
        {"json_cancel_checkout", Profiles::json_tus(), "cancel", false,
         [](Controller& c, Document& d) { return c.cancel_checkout(d, true); },
         [](DevServer& s, const std::string& id, Document&) { EXPECT_TRUE(s.document(id)["checked_out_by"].is_null()); }},
        {"form_cancel_checkout", Profiles::form(), "cancel", false,
         [](Controller& c, Document& d) { return c.cancel_checkout(d, true); },
         [](DevServer& s, const std::string& id, Document&) { EXPECT_TRUE(s.document(id)["checked_out_by"].is_null()); }},
    };
}

class TryAgain : public Lock, public ::testing::WithParamInterface<TryAgainCase> {};

// Each row checks out a document, loses the connection for one request of its operation, and
// answers the "Could not connect" prompt with true; the operation must then succeed with one
// prompt naming the file, no alert and no queued retry.
TEST_P(TryAgain, RepeatsTheOperationAfterALostConnection) {
    const TryAgainCase& c = GetParam();
    id = server->create_document(c.profile, "content", "Lock.txt");
    DocumentPtr doc = edit(server->link("checkout", Json::array({id})));
    ASSERT_TRUE(doc);
    if (c.modified) modify(doc, "changed");
    // Counted after the checkout, so only requests made by the operation under test are compared.
    std::size_t before = server->requests(id, c.operation).size();
    drop(id, c.operation);
    adapter->prompt_answers = {true};
    EXPECT_TRUE(c.call(*controller, *doc));
    auto prompts = shown("prompt");
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].first, "Could not connect");
    EXPECT_NE(prompts[0].second.find("\"Lock.txt\""), std::string::npos);
    EXPECT_TRUE(shown("alert").empty());
    EXPECT_TRUE(controller->retry_sync_docs.empty());
    // The lost request and its repetition (the HTTP library may have tried the lost one twice).
    EXPECT_GE(server->requests(id, c.operation).size(), before + 2);
    c.check(*server, id, *doc);
    EXPECT_TRUE(in_store(doc));
}

INSTANTIATE_TEST_SUITE_P(Operations, TryAgain, ::testing::ValuesIn(try_again_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The first lock request is lost and the repeated one is answered 412; because changes exist, the
// second failure becomes the write-conflict prompt rather than an alert. The two answers cover the
// retry and then keeping the copy.
TEST_F(Lock, TryAgainAfterNoResponseThenConflictShowsTheWriteConflictPrompt) {
    DocumentPtr doc = unlocked_doc(Profiles::json_tus(), "Lock.txt");
    ASSERT_TRUE(doc);
    drop(id, "lock");
    server->fault(id, Json{{"operation", "lock"}, {"status", 412}});
    adapter->prompt_answers = {true, true};
    EXPECT_FALSE(controller->lock(*doc, /*with_modifications=*/true));
    auto prompts = shown("prompt");
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_EQ(prompts[0].first, "Could not connect");
    EXPECT_EQ(prompts[1].first, "Write conflict");
    EXPECT_TRUE(shown("alert").empty());
}

// A put of a changed copy asks the lock service first; the foreign answer raises the
// write-conflict prompt before any upload starts.
TEST_F(Lock, WriteConflictOkForgetsTheTokenInMemoryAndOpensTheDocument) {
    id = server->create_document(Profiles::json_tus(), "content", "Lock.txt");
    DocumentPtr doc = edit(server->link("checkout", Json::array({id})));
    ASSERT_TRUE(doc);
    // The token from the checkout is kept so the record file can later be checked for it.
    std::string token = doc->text("lock-token").value_or("");
    server->fault(id, Json{{"operation", "lock"}, {"status", 200}, {"body", FOREIGN}});
    adapter->prompt_answers = {true};
    modify(doc, "changed");
    // Answering OK drops the token only in memory, opens the document's page in the browser for a
    // new checkout, and keeps the changed copy; no upload is created.
    EXPECT_FALSE(controller->put(*doc));
    EXPECT_EQ(shown("prompt").size(), 1u);
    EXPECT_FALSE(doc->is_locked());
    EXPECT_NE(saved_record_text(doc).find(token), std::string::npos);  // not rewritten
    EXPECT_EQ(adapter->browser_urls, std::vector<std::string>{doc->url().value_or("")});
    EXPECT_TRUE(in_store(doc));
    EXPECT_EQ(local_content(doc), "changed");
    EXPECT_TRUE(server->requests(id, "tus_create").empty());
}

// WebDAV put whose lock refresh is answered 412: cancelling the write-conflict prompt moves the
// copy to the recycle bin and removes its folder, and nothing is uploaded.
TEST_F(Lock, WriteConflictCancelMovesTheCopyToTheTrashWhateverTheSetting) {
    id = server->create_document(Profiles::webdav(), "content", "Lock.txt");
    DocumentPtr doc = edit(server->link("checkout", Json::array({id})));
    ASSERT_TRUE(doc);
    // The user setting is set to "0" to show that the trash choice here does not follow it.
    adapter->settings_values.user["AlwaysMoveToTrash"] = std::string("0");
    server->fault(id, Json{{"operation", "refresh"}, {"status", 412}});
    adapter->prompt_answers = {false};
    modify(doc, "changed");
    fs::path file = doc->filename;
    EXPECT_FALSE(controller->put(*doc));
    EXPECT_EQ(adapter->trashed, std::vector<fs::path>{file});
    EXPECT_FALSE(in_store(doc));
    EXPECT_FALSE(fs::exists(file.parent_path()));
    // The erase released the lock that was still held.
    EXPECT_TRUE(server->document(id)["lock"].is_null());
    EXPECT_TRUE(server->requests(id, "put").empty());
}

// The lock check inside put finds a foreign lock and the cancel discards the copy, but the unlock
// sent during the erase is answered that the document stays locked.
TEST_F(Lock, WriteConflictCancelTrashesTheCopyEvenWhenTheLockServiceStaysLocked) {
    id = server->create_document(Profiles::json_tus(), "content", "Lock.txt");
    DocumentPtr doc = edit(server->link("checkout", Json::array({id})));
    ASSERT_TRUE(doc);
    server->fault(id, Json{{"operation", "lock"}, {"status", 200}, {"body", FOREIGN}});
    server->fault(id, Json{{"operation", "unlock"}, {"status", 200}, {"body", Json{{"locked", true}}}});
    adapter->prompt_answers = {false};  // discard: the copy goes to the recycle bin
    modify(doc, "changed");
    fs::path file = doc->filename;
    EXPECT_FALSE(controller->put(*doc));
    // The copy went to the recycle bin exactly once, even though the unlock failed afterwards.
    EXPECT_EQ(adapter->trashed, std::vector<fs::path>{file});
    // The user learns that the server still holds the lock; the copy is not erased again.
    auto alerts = shown("alert");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].first, "Could not unlock");
    EXPECT_FALSE(in_store(doc));
    // A single unlock request shows that the failed unlock did not start a second erase.
    EXPECT_EQ(server->requests(id, "unlock").size(), 1u);
    EXPECT_TRUE(server->requests(id, "tus_create").empty());
}

// Successive refresh_lock calls on one checked-out document, each under a different answer from
// the lock service. The token from the checkout is the reference throughout.
TEST_F(Lock, RefreshRows) {
    id = server->create_document(Profiles::json_tus(), "content", "Lock.txt");
    DocumentPtr doc = edit(server->link("checkout", Json::array({id})));
    ASSERT_TRUE(doc);
    std::string token = doc->text("lock-token").value_or("");

    // A foreign lock without dialogs: usable, the held token stays.
    server->fault(id, Json{{"operation", "lock"}, {"status", 200}, {"body", FOREIGN}});
    // With the second argument false, a foreign answer still counts as a usable lock and the held
    // token is not replaced.
    EXPECT_TRUE(controller->refresh_lock(*doc, false));
    EXPECT_EQ(doc->text("lock-token"), token);

    // A new token from the service is taken and saved.
    server->fault(id, Json{{"operation", "lock"},
                           {"status", 200},
                           {"body", Json{{"creator", server->user()}, {"stealable", false}, {"token", "renewed"}}}});
    // A token issued for the current user replaces the held one and is written to the record at
    // once.
    EXPECT_TRUE(controller->refresh_lock(*doc));
    EXPECT_EQ(doc->text("lock-token"), "renewed");
    EXPECT_NE(saved_record_text(doc).find("renewed"), std::string::npos);
    // Restores the checkout token so the following rows can compare against it.
    doc->lock(token);

    // 401: the credential prompt opens the refresh page; the token stays.
    server->fault(id, Json{{"operation", "lock"}, {"status", 401}});
    adapter->prompt_answers = {true};
    EXPECT_FALSE(controller->refresh_lock(*doc));
    EXPECT_EQ(shown("prompt").back().first, "Access unauthorized");
    EXPECT_EQ(adapter->browser_urls.back(), doc->url().value_or("") + "/reauth");
    EXPECT_EQ(doc->text("lock-token"), token);

    // Any other status: false and no dialog.
    std::size_t dialogs = adapter->shown.size();
    server->fault(id, Json{{"operation", "lock"}, {"status", 503}});
    EXPECT_FALSE(controller->refresh_lock(*doc));
    EXPECT_EQ(adapter->shown.size(), dialogs);
    // A plain failure of the refresh does not drop the lock held in memory.
    EXPECT_TRUE(doc->is_locked());
}

// The document is opened from a .doz file downloaded from the server's external_edit address. For
// it, the credential prompt after a 401 sends the browser to external_edit, where the
// checkout-link document in RefreshRows got /reauth.
TEST_F(Lock, CredentialRefreshOfADozDocumentOpensExternalEdit) {
    id = server->create_document(Profiles::webdav(), "content", "Doz.txt");
    ClientResult file = client->get(server->url() + "/docs/" + id + "/external_edit");
    ASSERT_EQ(file.status, 200);
    fs::path doz = root / "x.doz";
    std::ofstream(doz, std::ios::binary) << file.response->body;
    DocumentPtr doc = edit(doz.string());
    ASSERT_TRUE(doc);
    server->fault(id, Json{{"operation", "refresh"}, {"status", 401}});
    adapter->prompt_answers = {true};
    EXPECT_FALSE(controller->refresh_lock(*doc));
    EXPECT_EQ(adapter->browser_urls, std::vector<std::string>{doc->url().value_or("") + "/external_edit"});
}

// Successive unlock calls on one WebDAV document under different answers. Only the last, unfaulted
// call releases the lock, so the earlier failures must leave it held.
TEST_F(Lock, UnlockRows) {
    id = server->create_document(Profiles::webdav(), "content", "Lock.txt");
    DocumentPtr doc = edit(server->link("checkout", Json::array({id})));
    ASSERT_TRUE(doc);
    std::string token = doc->text("lock-token").value_or("");

    // 401 shows the credentials prompt; answering false fails the unlock.
    server->fault(id, Json{{"operation", "unlock"}, {"status", 401}});
    adapter->prompt_answers = {false};
    EXPECT_EQ(controller->unlock(*doc), false);
    EXPECT_EQ(shown("prompt").back().first, "Access unauthorized");

    // 500 shows the generic error alert with its status and reason.
    server->fault(id, Json{{"operation", "unlock"}, {"status", 500}});
    EXPECT_EQ(controller->unlock(*doc), false);
    EXPECT_EQ(shown("alert").back().second,
              "The document \"Lock.txt\" could not be accessed on the server side.\n\nStatus: 500\nReason: Internal "
              "Server Error");

    // 412 without dialogs: false, nothing else.
    server->fault(id, Json{{"operation", "unlock"}, {"status", 412}});
    std::size_t dialogs = adapter->shown.size();
    // With dialogs off, 412 fails quietly, keeping the token and the copy.
    EXPECT_EQ(controller->unlock(*doc, false), false);
    EXPECT_EQ(adapter->shown.size(), dialogs);
    EXPECT_EQ(doc->text("lock-token"), token);
    EXPECT_TRUE(in_store(doc));

    // The lock is released: the token is forgotten and saved.
    auto unlocks_before = server->requests(id, "unlock").size();
    EXPECT_EQ(controller->unlock(*doc), true);
    EXPECT_FALSE(doc->is_locked());
    // After release the token is gone from the saved record, not only from memory.
    EXPECT_EQ(saved_record_text(doc).find(token), std::string::npos);
    auto unlocks = server->requests(id, "unlock");
    ASSERT_EQ(unlocks.size(), unlocks_before + 1);
    // The unlock request carries the held token in its lock-token header.
    EXPECT_NE(unlocks.back()["headers"]["lock-token"].get<std::string>().find(token), std::string::npos);

    // No lock held: nothing is sent.
    EXPECT_EQ(controller->unlock(*doc), std::nullopt);
    EXPECT_EQ(server->requests(id, "unlock").size(), unlocks_before + 1);
}

// A 412 answer to unlock with dialogs on: the "Could not unlock" alert appears, and the copy is
// deleted rather than trashed. An error is logged with a fingerprint naming the unlock operation.
TEST_F(Lock, UnlockAnswered412WithDialogsErasesTheCopyAndSaysCouldNotUnlock) {
    id = server->create_document(Profiles::webdav(), "content", "Lock.txt");
    DocumentPtr doc = edit(server->link("checkout", Json::array({id})));
    ASSERT_TRUE(doc);
    fs::path file = doc->filename;
    server->fault(id, Json{{"operation", "unlock"}, {"status", 412}});
    EXPECT_EQ(controller->unlock(*doc), false);
    auto alerts = shown("alert");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].first, "Could not unlock");
    // Nothing was uploaded in this editing: the text claims no saved changes.
    EXPECT_EQ(alerts[0].second,
              "The document \"Lock.txt\" could not be unlocked on the server side.\n\nPlease contact your support "
              "if this happens more often.");
    EXPECT_FALSE(doc->is_locked());
    EXPECT_FALSE(in_store(doc));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(adapter->trashed.empty());  // deleted, not trashed
    // Searches the captured log records for the precondition report of this document and checks
    // its level and fingerprint.
    bool reported = false;
    for (const auto& r : capture->records)
        if (r.message == "Controller#_precondition_failed -> [document=Lock.txt]") {
            reported = true;
            EXPECT_EQ(r.level, log::Level::ERROR);
            EXPECT_EQ(r.extra.fingerprint, std::vector<std::string>{"Controller#_precondition_failed_unlock"});
        }
    EXPECT_TRUE(reported);
}

// When the lock service still reports the document as locked after an unlock, the alert is shown
// and the copy erased even with dialogs off.
TEST_F(Lock, LockServiceStillLockedAfterUnlockErasesEvenWithoutDialogs) {
    id = server->create_document(Profiles::json_tus(), "content", "Lock.txt");
    DocumentPtr doc = edit(server->link("checkout", Json::array({id})));
    ASSERT_TRUE(doc);
    server->fault(id, Json{{"operation", "unlock"}, {"status", 200}, {"body", Json{{"locked", true}}}});
    EXPECT_EQ(controller->unlock(*doc, false), false);
    EXPECT_EQ(shown("alert").size(), 1u);
    EXPECT_EQ(shown("alert")[0].first, "Could not unlock");
    EXPECT_FALSE(in_store(doc));
    EXPECT_FALSE(doc->is_locked());
}

// The lock service's answer that the document stays locked after an unlock is told to the user
// on every path, also where the copy is not erased by the unlock itself: inside erase (which
// removes the copy as its caller says, once) and after an upload answered 412 (the copy keeps
// the changes the server lacks).
struct StillLockedCase {
    const char* name;
    Json profile;
    const char* upload_fault;  // "" for erase, else the upload operation answered 412
    // Passed to put in the upload rows; the erase row does not use it.
    bool handle_errors;
};

class StillLocked : public Lock, public ::testing::WithParamInterface<StillLockedCase> {};

// Sets the unlock answer to "still locked", then either erases the copy or makes an upload that is
// answered 412. In both paths exactly one "Could not unlock" alert follows, and its wording
// depends on whether an upload was refused.
TEST_P(StillLocked, CouldNotUnlockIsShownAndTheCopyGoesWhereItsCallerSays) {
    const StillLockedCase& c = GetParam();
    id = server->create_document(c.profile, "content", "Lock.txt");
    DocumentPtr doc = edit(server->link("checkout", Json::array({id})));
    ASSERT_TRUE(doc);
    fs::path file = doc->filename;
    server->fault(id, Json{{"operation", "unlock"}, {"status", 200}, {"body", Json{{"locked", true}}}});
    adapter->prompt_answers = {true};  // keep the copy in the checkout-lost prompt
    // An empty upload_fault selects the erase path.
    if (std::string(c.upload_fault).empty()) {
        controller->erase(*doc, /*trash=*/true);
        EXPECT_FALSE(in_store(doc));
        EXPECT_EQ(adapter->trashed, std::vector<fs::path>{file});  // moved once, as erase was asked
    } else {
        modify(doc, "changed");
        // The upload operation of the row's profile is refused with 412.
        server->fault(id, Json{{"operation", c.upload_fault}, {"status", 412}});
        // The "Document not checked out" prompt is expected even in the row that passes
        // handle_errors false; answering true keeps the changed copy in the store, untrashed.
        EXPECT_FALSE(controller->put(*doc, c.handle_errors));
        ASSERT_EQ(shown("prompt").size(), 1u);
        EXPECT_EQ(shown("prompt")[0].first, "Document not checked out");
        EXPECT_TRUE(in_store(doc));
        EXPECT_EQ(local_content(doc), "changed");
        EXPECT_TRUE(adapter->trashed.empty());
    }
    // On both paths the lock is gone in memory and exactly one "Could not unlock" alert was shown.
    EXPECT_FALSE(doc->is_locked());
    auto alerts = shown("alert");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].first, "Could not unlock");
    // Saved changes are claimed only after an upload that went through: here none was made, or
    // it was refused.
    if (std::string(c.upload_fault).empty()) {
        EXPECT_EQ(alerts[0].second,
                  "The document \"Lock.txt\" could not be unlocked on the server side.\n\nPlease contact your "
                  "support if this happens more often.");
    } else {
        // After a refused upload the message also gives the local path as UTF-8, so the user can
        // find the changes the server lacks.
        EXPECT_EQ(alerts[0].second,
                  "The document \"Lock.txt\" could not be unlocked on the server side, and your changes are not on "
                  "the server: their last upload did not go through. They are in the local copy:\n" +
                      unicode::path_to_utf8(file) + "\n\nPlease contact your support if this happens more often.");
    }
}

// Rows: a plain erase, a refused TUS upload with dialogs, and a refused form upload without
// dialogs on a profile built inline with the lock service, form uploads and reauth off.
INSTANTIATE_TEST_SUITE_P(
    Rows, StillLocked,
    ::testing::Values(
        StillLockedCase{"erase", Profiles::json_tus(), "", false},
        StillLockedCase{"tus_412", Profiles::json_tus(), "tus_create", true},
        StillLockedCase{"form_412_without_dialogs",
                        Json{{"api", "form"}, {"lock", "service"}, {"upload", "form"}, {"reauth", false}}, "upload_form",
                        false}),
    [](const auto& info) { return std::string(info.param.name); });

// A lock service answer for the current user with no token counts as a held lock: no dialog, token
// null in memory and saved as null.
TEST_F(Lock, OwnServiceLockWithoutTokenIsHeldWithANullToken) {
    DocumentPtr doc = unlocked_doc(Profiles::json_tus(), "Lock.txt");
    ASSERT_TRUE(doc);
    server->fault(id, Json{{"operation", "lock"},
                           {"status", 200},
                           {"body", Json{{"creator", server->user()}, {"stealable", false}}}});
    EXPECT_TRUE(controller->lock(*doc));
    EXPECT_TRUE(adapter->shown.empty());
    EXPECT_TRUE(doc->is_locked());
    EXPECT_TRUE(doc->entry("lock-token").is_null());
    EXPECT_NE(saved_record_text(doc).find("\"lock-token\": null"), std::string::npos);
}

// UNLOCK sends the token as stored; a server that takes only the bracketed form answers 400
// and gets it once more in brackets. Both kinds of server end with the lock released.
TEST_F(Lock, WebDAVUnlockReachesServersOfEitherTokenForm) {
    // Each pass creates a fresh document on a server configured for one token form, so id and doc
    // belong to that pass.
    for (std::string form : {"bare", "coded"}) {
        Json profile = Profiles::webdav();
        profile["unlock_token"] = form;
        id = server->create_document(profile, "content", "Lock.txt");
        DocumentPtr doc = edit(server->link("checkout", Json::array({id})));
        ASSERT_TRUE(doc) << form;
        std::string token = doc->text("lock-token").value_or("");
        // A nonempty token is needed so the bracketed form compared below differs from the bare
        // one.
        ASSERT_FALSE(token.empty());
        EXPECT_EQ(controller->unlock(*doc), true) << form;
        EXPECT_TRUE(adapter->shown.empty()) << form;
        EXPECT_TRUE(server->document(id)["lock"].is_null()) << form;
        std::vector<std::string> sent;
        // Collects the lock-token header of every unlock request of this pass, in the order sent.
        for (const auto& r : server->requests(id, "unlock")) sent.push_back(r["headers"]["lock-token"].get<std::string>());
        // A bare-form server releases on the first request; a coded-form server answers 400 to the
        // bare token and releases on the bracketed retry, so exactly two headers were sent.
        if (form == "bare")
            EXPECT_EQ(sent, std::vector<std::string>{token});
        else
            EXPECT_EQ(sent, (std::vector<std::string>{token, "<" + token + ">"}));
        // Removes this pass's copy without the recycle bin before the next pass checks out again.
        controller->erase(*doc, /*trash=*/false);
    }
}

// ---- locks renewed while the editor holds the document ----------------------------------------

// A WebDAV server that grants locks for two minutes.
Json short_locks() {
    Json profile = Profiles::webdav();
    // The lock time is given in seconds, so 120 is the two minutes, and half of it is 60 seconds.
    profile["lock_timeout"] = 120;
    return profile;
}

// The lock is renewed at half of the granted time (never more often than once a minute),
// whether or not the user saves, and each renewal starts the next half.
TEST_F(Lock, AWebDAVLockIsRenewedAtHalfItsTimeWhileTheDocumentIsOpen) {
    id = server->create_document(short_locks(), "content", "Long edit.txt");
    DocumentPtr doc = edit(server->link("checkout", Json::array({id})));
    ASSERT_TRUE(doc);
    // The granted time is stored on the document as the number 120.
    EXPECT_EQ(doc->entry("lock-timeout"), Json(120.0));
    const std::string token = doc->text("lock-token").value_or("");
    std::size_t renewals = server->requests(id, "refresh").size();

    // 59 seconds is still short of the 60-second half, so this sync must not renew.
    clock.advance(59);
    controller->sync_all();
    EXPECT_EQ(server->requests(id, "refresh").size(), renewals) << "renewed before half of its time";

    // At 61 seconds the half has passed: one refresh carrying the token in an If header of the
    // form "(<token>)" with an empty body; the token is kept and the renewal time is saved in the
    // record.
    clock.advance(2);
    controller->sync_all();
    auto requests = server->requests(id, "refresh");
    ASSERT_EQ(requests.size(), renewals + 1);
    EXPECT_EQ(requests.back()["headers"]["if"], "(<" + token + ">)");
    EXPECT_EQ(requests.back()["body_size"], 0);
    EXPECT_EQ(doc->text("lock-token"), token);
    EXPECT_NE(saved_record_text(doc).find("lock-renewed-at"), std::string::npos);

    // The next half counts from the renewal: 59 more seconds do nothing, and 61 more seconds bring
    // the second renewal. None of these renewals shows a dialog.
    clock.advance(59);
    controller->sync_all();
    EXPECT_EQ(server->requests(id, "refresh").size(), renewals + 1);
    clock.advance(2);
    controller->sync_all();
    EXPECT_EQ(server->requests(id, "refresh").size(), renewals + 2);
    EXPECT_TRUE(adapter->shown.empty());

    // After the editor is closed, the lock goes with the check-in, not renewed.
    close_editor(doc);
    controller->sync_all();
    EXPECT_TRUE(server->document(id)["lock"].is_null());
}

// A lock that never times out, or one of the lock service, is left alone.
TEST_F(Lock, LocksWithoutTimeOutAreNotRenewed) {
    // A WebDAV profile without lock_timeout and the JSON lock service; neither gets a refresh
    // request.
    for (const Json& profile : {Profiles::webdav(), Profiles::json_tus()}) {
        SCOPED_TRACE(profile.dump());
        id = server->create_document(profile, "content", "Forever.txt");
        DocumentPtr doc = edit(server->link("checkout", Json::array({id})));
        ASSERT_TRUE(doc);
        std::size_t renewals = server->requests(id, "refresh").size();
        // An hour is far beyond the half of any lock time used here.
        clock.advance(3600);
        controller->sync_all();
        EXPECT_EQ(server->requests(id, "refresh").size(), renewals);
    }
}

// A renewal answer and whether it should cost the lock.
struct RenewalCase {
    const char* name;
    Json fault;  // for the renewal
    // True when the answer should release the lock and raise one "Lock lost" notification.
    bool lost;
};

class LockRenewal : public Lock, public ::testing::WithParamInterface<RenewalCase> {};

// A renewal the server refuses for good lets the lock go with one notification; the edit goes on
// and the next save takes a new lock. A passing failure keeps the lock for the next pass.
TEST_P(LockRenewal, ARefusedRenewalLetsTheLockGoAndTheEditGoesOn) {
    const RenewalCase& c = GetParam();
    id = server->create_document(short_locks(), "content", "Renewed.txt");
    DocumentPtr doc = edit(server->link("checkout", Json::array({id})));
    ASSERT_TRUE(doc);
    // The row's answer is aimed at the renewal request only.
    Json fault = c.fault;
    fault["operation"] = "refresh";
    server->fault(id, fault);
    // 61 seconds passes the half of the 120-second lock, so this sync attempts the renewal.
    clock.advance(61);
    controller->sync_all();

    // Rows 412 and 423 drop the lock; 500 and a lost connection keep it for the next pass.
    EXPECT_EQ(doc->is_locked(), !c.lost);
    EXPECT_TRUE(in_store(doc));
    EXPECT_TRUE(doc->editor_process) << "the editor is still followed";
    // Only the notification channel is used: no alert or prompt in any row.
    auto notes = shown("notify");
    if (c.lost) {
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0].first, "Lock lost");
        EXPECT_EQ(notes[0].second,
                  "The lock on \"Renewed.txt\" could not be renewed. Keep working: your changes stay in the local "
                  "copy, and Tessark uploads them if the server still allows it.");
    } else {
        EXPECT_TRUE(notes.empty());
    }
    EXPECT_TRUE(shown("alert").empty());
    EXPECT_TRUE(shown("prompt").empty());

    // The next save goes up: under the kept lock, or under a new one once the lost lock has
    // timed out on the server.
    if (c.lost) server->set_state(id, Json{{"lock", nullptr}});
    modify(doc, "saved after the renewal");
    // Another 61 seconds makes the next sync upload the change.
    clock.advance(61);
    controller->sync_all();
    EXPECT_EQ(server->content(id), "saved after the renewal");
    EXPECT_TRUE(doc->is_locked());
    // Counts every "Lock lost" notification over the whole test: exactly one in the lost rows, so
    // the later save did not repeat it.
    std::size_t lost_notes = 0;
    for (const auto& note : shown("notify")) lost_notes += note.first == "Lock lost" ? 1 : 0;
    EXPECT_EQ(lost_notes, c.lost ? 1u : 0u);
}

// 412 and 423 count as refusals for good; a 500 or a dropped connection counts as passing.
INSTANTIATE_TEST_SUITE_P(Answers, LockRenewal,
                         ::testing::Values(RenewalCase{"refused_412", Json{{"status", 412}}, true},
                                           RenewalCase{"locked_by_another_423", Json{{"status", 423}}, true},
                                           RenewalCase{"server_error_500", Json{{"status", 500}}, false},
                                           RenewalCase{"no_connection", Json{{"drop", true}}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessark::test
