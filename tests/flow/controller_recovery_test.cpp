// Nothing lost: whatever single failure the server produces at the end of an edit or during a
// background upload, the local change survives (on the server or in the local copy) unless the
// user chose to discard it or the lock could not be released after the change was saved, also
// across a restart, and opening the document again uploads and checks it in.
#include "flow/flow_support.h"

namespace tessark::test {
namespace {

namespace fs = std::filesystem;

struct FaultCase {
    std::string name;
    Json profile;
    std::string operation;
    Json fault;               // {"status": ..., "body": ...}, {"drop": true} or {"drop_after_bytes": n}
    bool background = false;  // strikes the upload while the editor still runs, not the one at its close
    bool restart = false;     // the program is restarted before the document is opened again
};

// The operations of an upload; a failure of these can also strike a background upload.
bool is_upload_operation(const std::string& operation) {
    for (const char* op : {"lock", "refresh", "tus_create", "tus_patch", "upload_form", "put"})
        if (operation == op) return true;
    return false;
}

std::vector<FaultCase> fault_cases() {
    Json foreign{{"creator", "somebody-else"}, {"stealable", false}, {"token", nullptr}};
    Json json = Profiles::json_tus(), form = Profiles::form(), dav = Profiles::webdav(),
         json_dav_lock = Profiles::json_webdav_lock_tus();
    Json drop{{"drop", true}};
    Json cut{{"drop_after_bytes", 1000}};  // the connection is lost in the middle of the body
    Json not_checked_out{{"status", 403}, {"body", "Document not checked out.\n"}};
    auto status = [](int s) { return Json{{"status", s}}; };
    std::vector<FaultCase> base = {
        {"json_refresh_drop", json, "lock", drop},
        {"json_refresh_412", json, "lock", status(412)},
        {"json_refresh_423", json, "lock", status(423)},
        {"json_refresh_401", json, "lock", status(401)},
        {"json_refresh_500", json, "lock", status(500)},
        {"json_refresh_foreign", json, "lock", Json{{"status", 200}, {"body", foreign}}},
        {"json_create_drop", json, "tus_create", drop},
        {"json_create_500", json, "tus_create", status(500)},
        {"json_create_401", json, "tus_create", status(401)},
        {"json_create_412", json, "tus_create", status(412)},
        {"json_create_403_not_checked_out", json, "tus_create", not_checked_out},
        {"json_create_204", json, "tus_create", status(204)},
        {"json_patch_409", json, "tus_patch", status(409)},
        {"json_patch_412", json, "tus_patch", status(412)},
        {"json_patch_401", json, "tus_patch", status(401)},
        {"json_patch_403_not_checked_out", json, "tus_patch", not_checked_out},
        {"json_patch_drop", json, "tus_patch", drop},
        {"json_patch_cut", json, "tus_patch", cut},
        {"json_unlock_drop", json, "unlock", drop},
        {"json_unlock_500", json, "unlock", status(500)},
        {"json_unlock_401", json, "unlock", status(401)},
        {"json_unlock_412", json, "unlock", status(412)},
        {"json_unlock_still_locked", json, "unlock", Json{{"status", 200}, {"body", Json{{"locked", true}}}}},
        {"json_checkin_drop", json, "checkin", drop},
        {"json_checkin_500", json, "checkin", status(500)},
        {"json_dav_lock_refresh_412", json_dav_lock, "refresh", status(412)},
        {"json_dav_lock_patch_409", json_dav_lock, "tus_patch", status(409)},
        {"json_dav_lock_unlock_drop", json_dav_lock, "unlock", drop},
        {"form_refresh_412", form, "refresh", status(412)},
        {"form_refresh_423", form, "refresh", status(423)},
        {"form_refresh_401", form, "refresh", status(401)},
        {"form_refresh_drop", form, "refresh", drop},
        {"form_upload_412", form, "upload_form", status(412)},
        {"form_upload_401", form, "upload_form", status(401)},
        {"form_upload_500", form, "upload_form", status(500)},
        {"form_upload_drop", form, "upload_form", drop},
        {"form_upload_cut", form, "upload_form", cut},
        {"form_unlock_412", form, "unlock", status(412)},
        {"form_checkin_500", form, "checkin", status(500)},
        {"form_checkin_302_elsewhere", form, "checkin", Json{{"status", 302}, {"headers", {{"Location", "http://elsewhere.invalid/"}}}}},
        {"dav_refresh_412", dav, "refresh", status(412)},
        {"dav_refresh_401", dav, "refresh", status(401)},
        {"dav_refresh_drop", dav, "refresh", drop},
        {"dav_put_500", dav, "put", status(500)},
        {"dav_put_401", dav, "put", status(401)},
        {"dav_put_412", dav, "put", status(412)},
        {"dav_put_423", dav, "put", status(423)},
        {"dav_put_drop", dav, "put", drop},
        {"dav_put_cut", dav, "put", cut},
        {"dav_unlock_412", dav, "unlock", status(412)},
        {"dav_unlock_drop", dav, "unlock", drop},
    };
    std::vector<FaultCase> all = base;
    for (const auto& c : base) {
        if (!is_upload_operation(c.operation)) continue;
        FaultCase b = c;
        b.name += "_in_background";
        b.background = true;
        all.push_back(b);
    }
    for (const char* name : {"json_patch_409", "json_refresh_foreign", "form_upload_drop", "dav_put_500",
                             "dav_unlock_drop", "json_unlock_401"}) {
        for (const auto& c : base) {
            if (c.name != name) continue;
            FaultCase r = c;
            r.name += "_then_restart";
            r.restart = true;
            all.push_back(r);
        }
    }
    return all;
}

// The user's change: large enough that a connection lost in the middle of a body cuts it.
std::string users_change() {
    std::string s = "the user's change\n";
    while (s.size() < 64 * 1024) s += "line " + std::to_string(s.size()) + " of the user's change\n";
    return s;
}

class NothingLost : public FlowTest, public ::testing::WithParamInterface<FaultCase> {
protected:
    void inject(const FaultCase& c, const std::string& id) {
        if (c.fault.value("drop", false)) {
            drop(id, c.operation);
        } else {
            Json fault = c.fault;
            fault["operation"] = c.operation;
            server->fault(id, fault);
        }
    }
};

TEST_P(NothingLost, LocalChangeSurvivesAndReopeningChecksItIn) {
    const FaultCase& c = GetParam();
    const std::string change = users_change();
    std::string id = server->create_document(c.profile, "server version", "Work.txt");
    std::string link = server->link("checkout", Json::array({id}));
    DocumentPtr doc = edit(link);
    ASSERT_TRUE(doc);
    controller->sync_all();

    // The user keeps the copy wherever a prompt offers to give it up, and declines every
    // other question.
    adapter->prompt_answers_by_title = {{"Write conflict", true}, {"Document not checked out", true}};
    adapter->default_prompt_answer = false;
    modify(doc, change);
    if (c.background) {
        inject(c, id);
        controller->sync_all();  // the upload while the editor runs meets the failure
        settle_drops();
        EXPECT_TRUE(controller->retry_sync_docs.empty()) << "a background upload queued a retry";
        // Only what shows without dialogs: the form route's checkout-lost prompt and the WebDAV
        // route's own notification of a saved change.
        for (const auto& s : adapter->shown)
            EXPECT_TRUE(s.title == "Document not checked out" || (s.kind == "notify" && s.title == "Document saved"))
                << "a background upload showed " << s.title;
    } else {
        inject(c, id);
    }
    close_editor(doc);
    controller->sync_all();
    settle_drops();

    std::string checksum = doc->checksum().value_or("");
    if (c.restart) {
        doc.reset();
        restart();
        for (const auto& d : controller->documents())
            if (d->checksum() == checksum) doc = d;
        if (doc) {
            EXPECT_FALSE(doc->editor_process);
        }
    }
    bool on_server = server->content(id) == change;
    bool kept_locally = doc && in_store(doc) && fs::exists(doc->filename) && local_content(doc) == change;
    EXPECT_TRUE(on_server || kept_locally) << "the change is lost";
    EXPECT_TRUE(adapter->trashed.empty());
    if (!on_server) {
        for (const auto& alert : shown("alert")) EXPECT_NE(alert.first, "Could not unlock") << "says saved, was not";
    }

    Json state = server->document(id);
    if (controller->documents().empty() && state["checked_out_by"].is_null() && state["version"].get<int>() >= 1) {
        // The failure was overcome in the same edit (a background upload failed, the one at the
        // close went through): the change is checked in already.
        EXPECT_EQ(server->content(id, state["version"].get<int>()), change);
        EXPECT_TRUE(state["lock"].is_null());
        expect_no_credentials_logged(link);
        return;
    }

    // What the dialogs told the user to do in the browser: check out again, which releases
    // whatever lock the server still holds.
    bool browser_step = false;
    for (const auto& s : adapter->shown)
        if (s.title == "Write conflict" || s.title == "Document not checked out" || s.title == "Could not unlock")
            browser_step = true;
    if (browser_step) server->set_state(id, Json{{"lock", nullptr}, {"checked_out_by", server->user()}});

    // Opening it again brings the change to the server and checks it in.
    adapter->prompt_answers_by_title.clear();
    adapter->default_prompt_answer = false;
    DocumentPtr again = edit(link);
    ASSERT_TRUE(again) << "the document cannot be opened again";
    EXPECT_EQ(local_content(again), change);
    close_editor(again);
    controller->sync_all();
    clock.advance(31);
    controller->sync_all();
    state = server->document(id);
    EXPECT_EQ(server->content(id), change);
    ASSERT_GE(state["version"].get<int>(), 1) << "not checked in";
    EXPECT_EQ(server->content(id, state["version"].get<int>()), change);
    EXPECT_TRUE(state["checked_out_by"].is_null());
    EXPECT_TRUE(state["lock"].is_null());
    EXPECT_TRUE(controller->documents().empty());
    expect_no_credentials_logged(link);
}

INSTANTIATE_TEST_SUITE_P(SingleFailures, NothingLost, ::testing::ValuesIn(fault_cases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(FlowTest, LockRefusedAtReopenKeepsAChangedCopyInWork) {
    // A copy with changes that never reached the server rests in the store; a new edit request
    // whose lock is refused must not delete it.
    std::string id = server->create_document(Profiles::webdav(), "v0", "Kept.txt");
    std::string link = server->link("checkout", Json::array({id}));
    DocumentPtr doc = edit(link);
    ASSERT_TRUE(doc);
    controller->sync_all();
    server->fault(id, Json{{"operation", "put"}, {"status", 500}});
    modify(doc, "unsaved work");
    close_editor(doc);
    controller->sync_all();
    ASSERT_TRUE(in_store(doc));
    // The token is lost (in memory and in the saved record), someone else locks the document.
    doc->unlock();
    controller->store.save(*doc);
    server->set_state(id, Json{{"lock", {{"user", "somebody-else"}, {"kind", "webdav"}}}});
    EXPECT_EQ(edit(link), nullptr);
    EXPECT_EQ(shown("alert").back().first, "Document locked");
    EXPECT_TRUE(in_store(doc));
    EXPECT_EQ(local_content(doc), "unsaved work");
}

TEST_F(FlowTest, EditorThatCannotStartReleasesTheDocumentIntoDeletedDocuments) {
    std::string id = server->create_document(Profiles::json_tus(), "v0", "Report.docx");
    adapter->on_launch_editor = [](Document&) {
        return LaunchResult::error("unsupported_editor", Json{{"editor_name", "WINWORD.EXE"}});
    };
    EXPECT_EQ(edit(server->link("checkout", Json::array({id}))), nullptr);
    auto alerts = shown("alert");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].first, "Application not supported");
    EXPECT_EQ(alerts[0].second,
              "The application \"WINWORD\" associated with the document \"Report.docx\" is currently not supported by "
              "Tessark. Editing aborted.");
    EXPECT_TRUE(controller->documents().empty());
    EXPECT_TRUE(server->document(id)["lock"].is_null());
    EXPECT_EQ(server->document(id)["checked_out_by"], server->user());  // the checkout stays
    fs::path deleted = adapter->documents_store_path().parent_path() / "Deleted Documents" / "Report.docx";
    EXPECT_TRUE(fs::exists(deleted));
}

struct LaunchCase {
    const char* name;
    LaunchResult result;
    const char* title;
    const char* message;
    log::Level level;
    std::vector<std::string> fingerprint;
};

class OpenFailure : public FlowTest, public ::testing::WithParamInterface<LaunchCase> {};

TEST_P(OpenFailure, ShowsItsDialogAndLogsItsFingerprint) {
    const LaunchCase& c = GetParam();
    std::string id = server->create_document(Profiles::form(), "v0", "Plan.xyz");
    adapter->on_launch_editor = [&](Document&) { return c.result; };
    EXPECT_EQ(edit(server->link("checkout", Json::array({id}))), nullptr);
    auto alerts = shown("alert");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].first, c.title);
    EXPECT_EQ(alerts[0].second, c.message);
    bool logged = false;
    for (const auto& r : capture->records)
        if (r.extra.fingerprint == c.fingerprint) {
            logged = true;
            EXPECT_EQ(r.level, c.level);
            EXPECT_EQ(r.extra.data["tessark"]["url"], server->url() + "/docs/" + id);
        }
    EXPECT_TRUE(logged);
    EXPECT_TRUE(controller->documents().empty());
    EXPECT_TRUE(server->document(id)["lock"].is_null());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OpenFailure,
    ::testing::Values(
        LaunchCase{"missing_editor", LaunchResult::error("missing_editor", Json{{"extension", ".xyz"}}),
                   "Unsupported document type",
                   "No application found for opening the document \"Plan.xyz\". Editing aborted.", log::Level::WARNING,
                   {"Controller#open", "missing_editor"}},
        LaunchCase{"custom_error",
                   LaunchResult::error("custom_error", Json{{"title", "Own title"}, {"message", "Own message"}}),
                   "Own title", "Own message", log::Level::WARNING, {"Controller#open", "custom_error"}},
        LaunchCase{"timeout", LaunchResult::error("document_open_timeout"), "Failed to open document",
                   "The document \"Plan.xyz\" could not be opened successfully.", log::Level::ERROR,
                   {"Controller#open", "error", "document_open_timeout"}},
        LaunchCase{"general", LaunchResult::error(), "Failed to open document",
                   "The document \"Plan.xyz\" could not be opened successfully.", log::Level::ERROR,
                   {"Controller#open", "error", "None"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessark::test
