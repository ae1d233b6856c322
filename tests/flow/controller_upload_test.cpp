// The upload routes: TUS chunks and offsets, the outcome rows of each route with and without
// dialogs, the file-access prompt, and the routes' own notifications.
#include <fstream>

#include "flow/flow_support.h"
#include "tessark/base/util/unicode.h"

namespace tessark::test {
namespace {

namespace fs = std::filesystem;

class Upload : public FlowTest {
protected:
    DocumentPtr doc_in_work(const Json& profile, const std::string& name = "Upload.txt") {
        id = server->create_document(profile, "original", name);
        DocumentPtr doc = edit(server->link("checkout", Json::array({id})));
        return doc;
    }
    static std::string pattern(std::size_t size) {
        std::string s(size, '\0');
        for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
        return s;
    }
    std::string id;
};

TEST_F(Upload, TwelveMebibytesGoAsThreePatchesWithTheServersOffsets) {
    DocumentPtr doc = doc_in_work(Profiles::json_tus(), "Big.bin");
    ASSERT_TRUE(doc);
    std::string content = pattern(12 * 1024 * 1024);
    modify(doc, content);
    EXPECT_TRUE(controller->put(*doc));
    auto creations = server->requests(id, "tus_create");
    ASSERT_EQ(creations.size(), 1u);
    const Json& h = creations[0]["headers"];
    EXPECT_EQ(h["upload-length"], std::to_string(content.size()));
    EXPECT_EQ(h["tus-resumable"], "1.0.0");
    EXPECT_EQ(h["accept"], "application/json");
    EXPECT_EQ(h["upload-metadata"], "filename QmlnLmJpbg==,content-type dGV4dC9wbGFpbg==");  // Big.bin, text/plain
    EXPECT_EQ(creations[0]["body_size"], 0);
    auto patches = server->requests(id, "tus_patch");
    ASSERT_EQ(patches.size(), 3u);
    std::vector<std::string> offsets;
    std::vector<std::uint64_t> sizes;
    for (const auto& p : patches) {
        offsets.push_back(p["headers"]["upload-offset"].get<std::string>());
        sizes.push_back(p["body_size"].get<std::uint64_t>());
        EXPECT_EQ(p["headers"]["content-type"], "application/offset+octet-stream");
        EXPECT_EQ(p["headers"]["lock-token"], doc->text("lock-token").value_or("?"));
        EXPECT_EQ(p["status"], 204);
    }
    EXPECT_EQ(offsets, (std::vector<std::string>{"0", "5242880", "10485760"}));
    EXPECT_EQ(sizes, (std::vector<std::uint64_t>{5242880, 5242880, 2097152}));
    EXPECT_EQ(server->content(id), content);
    bool logged = false;
    for (const auto& r : capture->records)
        if (r.message == "Controller#upload_via_api() -> TUS PATCH status=204, Upload-Offset=5242880.") logged = true;
    EXPECT_TRUE(logged);
}

TEST_F(Upload, NextOffsetIsTakenExactlyAsTheServerReportsIt) {
    DocumentPtr doc = doc_in_work(Profiles::json_tus(), "Offsets.bin");
    ASSERT_TRUE(doc);
    modify(doc, pattern(6 * 1024 * 1024));
    // The server claims fewer bytes than were sent; the second chunk carries its figure.
    server->fault(id, Json{{"operation", "tus_patch"}, {"status", 204}, {"headers", {{"Upload-Offset", "4096"}}}});
    controller->upload_via_api(*doc, true);
    auto patches = server->requests(id, "tus_patch");
    ASSERT_EQ(patches.size(), 2u);
    EXPECT_EQ(patches[1]["headers"]["upload-offset"], "4096");
    // The next chunk starts at the offset the server confirmed: a full chunk from there.
    EXPECT_EQ(patches[1]["body_size"], 5242880);
}

TEST_F(Upload, PatchAnswered409StopsTheTransferAndShowsUploadFailed) {
    DocumentPtr doc = doc_in_work(Profiles::json_tus());
    ASSERT_TRUE(doc);
    modify(doc, pattern(11 * 1024 * 1024));
    server->fault(id, Json{{"operation", "tus_patch"}, {"status", 409}, {"skip", 1}});
    EXPECT_FALSE(controller->put(*doc));
    EXPECT_EQ(server->requests(id, "tus_patch").size(), 2u);
    auto alerts = shown("alert");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].first, "Upload failed");
    EXPECT_EQ(alerts[0].second,
              "The document \"Upload.txt\" could not be uploaded to the server.\n\nStatus: 409\nReason: Conflict\n\n"
              "Your changes are not on the server; they are in the local copy:\n" +
                  unicode::path_to_utf8(doc->filename) + "\n\nReopen and close the document to try again.");
    EXPECT_EQ(server->content(id), "original");
    EXPECT_TRUE(doc->is_locked());
    EXPECT_TRUE(in_store(doc));

    // Without dialogs: the same false, silently.
    server->fault(id, Json{{"operation", "tus_patch"}, {"status", 409}});
    EXPECT_FALSE(controller->put(*doc, false));
    EXPECT_EQ(adapter->shown.size(), 1u);
}

TEST_F(Upload, CreationAnswered204FailsWithAndWithoutDialogs) {
    DocumentPtr doc = doc_in_work(Profiles::json_tus());
    ASSERT_TRUE(doc);
    modify(doc, "changed");
    server->fault(id, Json{{"operation", "tus_create"}, {"status", 204}, {"count", 2}});
    EXPECT_FALSE(controller->put(*doc, false));
    EXPECT_TRUE(adapter->shown.empty());
    EXPECT_FALSE(controller->put(*doc, true));
    auto alerts = shown("alert");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].second, "The document \"Upload.txt\" could not be accessed on the server side.\n\n"
                                "Status: 204\nReason: No Content");
    EXPECT_TRUE(server->requests(id, "tus_patch").empty());
}

TEST_F(Upload, PatchAnswered204WithoutOffsetBeforeTheLastChunkIsAFailure) {
    DocumentPtr doc = doc_in_work(Profiles::json_tus());
    ASSERT_TRUE(doc);
    modify(doc, pattern(6 * 1024 * 1024));
    server->fault(id, Json{{"operation", "tus_patch"}, {"status", 204}});
    EXPECT_FALSE(controller->put(*doc));
    EXPECT_EQ(server->requests(id, "tus_patch").size(), 1u);
    auto alerts = shown("alert");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].first, "Upload failed");
    EXPECT_EQ(server->content(id), "original");
}

TEST_F(Upload, EmptyFileIsUploadedByItsCreation) {
    DocumentPtr doc = doc_in_work(Profiles::json_tus());
    ASSERT_TRUE(doc);
    modify(doc, "");
    EXPECT_TRUE(controller->put(*doc));
    EXPECT_TRUE(server->requests(id, "tus_patch").empty());
    EXPECT_EQ(server->content(id), "");
    EXPECT_TRUE(adapter->shown.empty());
}

TEST_F(Upload, RelativeLocationIsResolvedAgainstTheService) {
    DocumentPtr doc = doc_in_work(Profiles::json_tus());
    ASSERT_TRUE(doc);
    modify(doc, "changed");
    server->fault(id, Json{{"operation", "tus_create"}, {"status", 201}, {"headers", {{"Location", "upload/elsewhere"}}}});
    EXPECT_FALSE(controller->put(*doc));
    auto patches = server->requests(id, "tus_patch");
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_EQ(patches[0]["path"], "/docs/" + id + "/upload/elsewhere");
    ASSERT_EQ(shown("alert").size(), 1u);
    EXPECT_EQ(shown("alert")[0].first, "Upload failed");  // an answer came: no connection prompt
    EXPECT_TRUE(shown("prompt").empty());
}

// Snapshot copies of resumable uploads that this process holds open (the copy has no name left
// once it is open, but the process's table of open files still names it); -1 where the system
// does not tell.
int open_snapshots() {
#ifdef __linux__
    std::error_code ec;
    fs::path fds = "/proc/self/fd";
    if (!fs::is_directory(fds, ec)) return -1;
    int count = 0;
    for (const auto& entry : fs::directory_iterator(fds, ec)) {
        fs::path target = fs::read_symlink(entry.path(), ec);
        if (!ec && target.filename().string().rfind("snapshot", 0) == 0) ++count;
    }
    return count;
#else
    return -1;
#endif
}

struct TusDropCase {
    const char* name;
    bool mid_body;  // the connection is lost after 512 KiB of the chunk, else before its body is read
};

// A connection lost during the second of two PATCH requests of a resumable upload.
class TusDrop : public Upload, public ::testing::WithParamInterface<TusDropCase> {
protected:
    DocumentPtr doc_with_failing_patch() {
        DocumentPtr doc = doc_in_work(Profiles::json_tus(), "Mid.bin");
        if (!doc) return nullptr;
        controller->sync_all();  // the first pass works the (empty) retry list
        content = pattern(7 * 1024 * 1024);
        modify(doc, content);
        if (GetParam().mid_body)
            server->fault(id, Json{{"operation", "tus_patch"}, {"drop_after_bytes", 524288}, {"skip", 1}});
        else
            drop(id, "tus_patch", 1);
        return doc;
    }
    // No PATCH was refused: a half-sent chunk is never sent again at the same offset.
    void expect_no_offset_conflict() {
        for (const auto& p : server->requests(id, "tus_patch")) EXPECT_NE(p["status"], 409) << p.dump();
    }
    // The attempt after the lost connection asked the server for its offset once and sent from
    // there exactly the bytes the server lacked: the first chunk and, when the connection was
    // lost in the middle of the body, the part of the second chunk that had arrived stay.
    void expect_resumed_once() {
        auto heads = server->requests(id, "tus_head");
        ASSERT_EQ(heads.size(), 1u);
        std::uint64_t kept = 5242880 + (GetParam().mid_body ? 524288 : 0);
        EXPECT_EQ(heads[0]["status"], 200);
        std::uint64_t after_head = 0;
        bool first = true;
        for (const auto& p : server->requests(id, "tus_patch")) {
            if (p["seq"].get<std::uint64_t>() < heads[0]["seq"].get<std::uint64_t>()) continue;
            if (first) {
                EXPECT_EQ(p["headers"]["upload-offset"], std::to_string(kept));
            }
            first = false;
            EXPECT_EQ(p["status"], 204) << p.dump();
            after_head += p["body_size"].get<std::uint64_t>();
        }
        EXPECT_EQ(after_head, content.size() - kept);
    }
    std::string content;
};

TEST_P(TusDrop, WithDialogsTryAgainSendsOnlyWhatTheServerLacks) {
    DocumentPtr doc = doc_with_failing_patch();
    ASSERT_TRUE(doc);
    int snapshots_at_prompt = -2;
    on_show = [&](const Shown&) { snapshots_at_prompt = open_snapshots(); };
    adapter->prompt_answers = {true};
    EXPECT_TRUE(controller->put(*doc));
    auto prompts = shown("prompt");
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].first, "Could not connect");
    EXPECT_TRUE(shown("alert").empty());
    if (snapshots_at_prompt != -1) {
        EXPECT_EQ(snapshots_at_prompt, 1) << "the snapshot stays for the next attempt while the prompt waits";
    }
    EXPECT_EQ(server->requests(id, "tus_create").size(), 1u);
    expect_resumed_once();
    EXPECT_EQ(server->content(id), content);
    expect_no_offset_conflict();
    EXPECT_TRUE(doc->is_locked());
    EXPECT_TRUE(controller->retry_sync_docs.empty());
    EXPECT_LE(open_snapshots(), 0);
}

TEST_P(TusDrop, InTheBackgroundFailsSilentlyAndThirtySecondsLaterSendsTheRest) {
    DocumentPtr doc = doc_with_failing_patch();
    ASSERT_TRUE(doc);
    controller->sync_all();  // the editor still runs: a background upload
    settle_drops();
    EXPECT_TRUE(adapter->shown.empty());
    EXPECT_TRUE(controller->retry_sync_docs.empty());
    EXPECT_TRUE(doc->metadata.contains("upload_failed_at"));
    EXPECT_FALSE(doc->metadata.contains("uploaded"));
    EXPECT_EQ(server->content(id), "original");  // nothing half-sent became the document
    EXPECT_EQ(local_content(doc), content);
    if (int open = open_snapshots(); open != -1) {
        EXPECT_EQ(open, 1) << "the snapshot stays for the next attempt";
    }

    clock.advance(31);
    controller->sync_all();
    EXPECT_EQ(server->content(id), content);
    EXPECT_EQ(doc->entry("uploaded"), Json(true));
    EXPECT_TRUE(adapter->shown.empty());
    EXPECT_EQ(server->requests(id, "tus_create").size(), 1u);
    expect_resumed_once();
    expect_no_offset_conflict();
    EXPECT_LE(open_snapshots(), 0);
}

TEST_P(TusDrop, AtTheCloseCancelQueuesTheDocumentAndTheRetryChecksItIn) {
    DocumentPtr doc = doc_with_failing_patch();
    ASSERT_TRUE(doc);
    close_editor(doc);
    adapter->prompt_answers = {false};
    controller->sync_all();
    ASSERT_EQ(shown("prompt").size(), 1u);
    EXPECT_EQ(shown("prompt")[0].first, "Could not connect");
    EXPECT_TRUE(shown("alert").empty());
    EXPECT_EQ(controller->retry_sync_docs, std::vector<DocumentPtr>{doc});
    EXPECT_TRUE(in_store(doc));
    EXPECT_TRUE(doc->is_locked());
    EXPECT_EQ(local_content(doc), content);
    EXPECT_EQ(server->content(id), "original");

    clock.advance(31);
    controller->sync_all();  // the retry, without dialogs, up to the check-in
    EXPECT_EQ(shown("prompt").size(), 1u);
    EXPECT_EQ(adapter->checkin_dialog_calls, 1);
    Json state = server->document(id);
    EXPECT_EQ(state["version"], 1);
    EXPECT_EQ(server->content(id, 1), content);
    EXPECT_TRUE(state["lock"].is_null());
    EXPECT_TRUE(controller->documents().empty());
    EXPECT_EQ(server->requests(id, "tus_create").size(), 1u);
    expect_resumed_once();
    expect_no_offset_conflict();
}

INSTANTIATE_TEST_SUITE_P(Where, TusDrop,
                         ::testing::Values(TusDropCase{"before_the_body", false}, TusDropCase{"mid_body", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Upload, NotCheckedOutOnTheResumableRoute) {
    DocumentPtr doc = doc_in_work(Profiles::json_tus());
    ASSERT_TRUE(doc);
    modify(doc, "changed");
    // Someone cancelled the checkout in the browser: the server answers 403 "Document not checked out.".
    server->set_state(id, Json{{"checked_out_by", nullptr}});
    EXPECT_FALSE(controller->put(*doc, false));
    EXPECT_TRUE(adapter->shown.empty());  // this route asks nothing without dialogs
    EXPECT_TRUE(doc->is_locked());

    adapter->prompt_answers = {true};
    EXPECT_FALSE(controller->put(*doc, true));
    auto prompts = shown("prompt");
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].first, "Document not checked out");
    EXPECT_EQ(prompts[0].second,
              "The document \"Upload.txt\" cannot be uploaded because it's currently not checked out. Your changes are "
              "not on the server; they are in the local copy:\n" +
                  unicode::path_to_utf8(doc->filename) +
                  "\n\nYou must first "
                  "checkout the document again. The document will now be opened in the browser, so you can check it "
                  "out. Local changes are preserved.\n\nIf you cancel, your local changes are discarded and the local "
                  "copy of your document is moved to the recycle bin.");
    EXPECT_FALSE(doc->is_locked());  // unlocked before the prompt
    EXPECT_TRUE(server->document(id)["lock"].is_null());
    EXPECT_EQ(adapter->browser_urls, std::vector<std::string>{doc->url().value_or("")});
    EXPECT_TRUE(in_store(doc));
    EXPECT_EQ(local_content(doc), "changed");
}

// {path} stands for the local copy's path.
const std::string NOT_CHECKED_OUT_TEXT =
    "The document \"Upload.txt\" cannot be uploaded because it's currently not checked out. Your changes are not on "
    "the server; they are in the local copy:\n{path}\n\nYou must first "
    "checkout the document again. The document will now be opened in the browser, so you can check it out. Local "
    "changes are preserved.\n\nIf you cancel, your local changes are discarded and the local copy of your document "
    "is moved to the recycle bin.";

struct TusOutcomeCase {
    const char* name;
    const char* operation;  // "tus_create" or "tus_patch"
    Json fault;
    const char* kind;       // the dialog with dialogs on
    const char* title;
    std::string message;
    bool released;          // the lock is released before the dialog
};

std::vector<TusOutcomeCase> tus_outcome_cases() {
    auto upload_failed = [](const std::string& status) {
        return "The document \"Upload.txt\" could not be uploaded to the server.\n\nStatus: " + status +
               "\n\nYour changes are not on the server; they are in the local copy:\n{path}\n\nReopen and close "
               "the document to try again.";
    };
    const std::string unauthorized =
        "The document \"Upload.txt\" could not be accessed on the server side.\n\nStatus: 401\nReason: "
        "Unauthorized\n\nPlease open the document in your web browser to refresh your credentials.\n\nRefresh "
        "credentials now?";
    Json not_checked_out{{"status", 403}, {"body", "Document not checked out.\n"}};
    return {
        {"create_401", "tus_create", Json{{"status", 401}}, "prompt", "Access unauthorized", unauthorized, false},
        {"create_412", "tus_create", Json{{"status", 412}}, "prompt", "Document not checked out", NOT_CHECKED_OUT_TEXT,
         true},
        {"create_403_not_checked_out", "tus_create", not_checked_out, "prompt", "Document not checked out",
         NOT_CHECKED_OUT_TEXT, true},
        {"create_403_other", "tus_create", Json{{"status", 403}, {"body", "Not for you.\n"}}, "alert", "Upload failed",
         upload_failed("403\nReason: Forbidden"), false},
        {"create_500", "tus_create", Json{{"status", 500}}, "alert", "Upload failed",
         upload_failed("500\nReason: Internal Server Error"), false},
        {"patch_401", "tus_patch", Json{{"status", 401}}, "prompt", "Access unauthorized", unauthorized, false},
        {"patch_412", "tus_patch", Json{{"status", 412}}, "prompt", "Document not checked out", NOT_CHECKED_OUT_TEXT,
         true},
        {"patch_403_not_checked_out", "tus_patch", not_checked_out, "prompt", "Document not checked out",
         NOT_CHECKED_OUT_TEXT, true},
    };
}

class TusOutcome : public Upload, public ::testing::WithParamInterface<TusOutcomeCase> {};

TEST_P(TusOutcome, WithoutDialogsFalseAloneWithDialogsItsDialog) {
    const TusOutcomeCase& c = GetParam();
    DocumentPtr doc = doc_in_work(Profiles::json_tus());
    ASSERT_TRUE(doc);
    modify(doc, "changed");
    Json fault = c.fault;
    fault["operation"] = c.operation;
    fault["count"] = 2;
    server->fault(id, fault);

    EXPECT_FALSE(controller->put(*doc, /*handle_errors=*/false, /*retry_later=*/true));
    EXPECT_TRUE(adapter->shown.empty());
    EXPECT_TRUE(doc->is_locked());
    EXPECT_TRUE(controller->retry_sync_docs.empty());  // not a connection failure

    adapter->prompt_answers = {true};  // open the browser, keep the copy
    EXPECT_FALSE(controller->put(*doc, /*handle_errors=*/true, /*retry_later=*/true));
    ASSERT_EQ(adapter->shown.size(), 1u);
    EXPECT_EQ(adapter->shown[0].kind, c.kind);
    EXPECT_EQ(adapter->shown[0].title, c.title);
    std::string message = c.message;
    if (auto at = message.find("{path}"); at != std::string::npos)
        message.replace(at, 6, unicode::path_to_utf8(doc->filename));
    EXPECT_EQ(adapter->shown[0].message, message);
    EXPECT_EQ(doc->is_locked(), !c.released);
    EXPECT_EQ(server->document(id)["lock"].is_null(), c.released);
    EXPECT_TRUE(controller->retry_sync_docs.empty());
    EXPECT_TRUE(in_store(doc));
    EXPECT_EQ(local_content(doc), "changed");
    EXPECT_EQ(server->content(id), "original");
}

INSTANTIATE_TEST_SUITE_P(Rows, TusOutcome, ::testing::ValuesIn(tus_outcome_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Upload, FormUpload412InTheBackgroundStillAsksAndCancelTrashesTheCopy) {
    DocumentPtr doc = doc_in_work(Profiles::form());
    ASSERT_TRUE(doc);
    modify(doc, "changed");
    fs::path file = doc->filename;
    server->fault(id, Json{{"operation", "upload_form"}, {"status", 412}});
    adapter->prompt_answers = {false};
    controller->sync_all();  // background upload, dialogs off
    ASSERT_EQ(shown("prompt").size(), 1u);
    EXPECT_EQ(shown("prompt")[0].first, "Document not checked out");
    EXPECT_FALSE(in_store(doc));
    EXPECT_EQ(adapter->trashed, std::vector<fs::path>{file});
    EXPECT_TRUE(server->document(id)["lock"].is_null());
}

TEST_F(Upload, FormUploadSendsTheFormFieldsAndTheFile) {
    DocumentPtr doc = doc_in_work(Profiles::form(), "Form.txt");
    ASSERT_TRUE(doc);
    modify(doc, "form content");
    EXPECT_TRUE(controller->put(*doc));
    EXPECT_EQ(server->content(id), "form content");
    auto uploads = server->requests(id, "upload_form");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_NE(uploads[0]["headers"]["content-type"].get<std::string>().find("multipart/form-data"), std::string::npos);
    EXPECT_TRUE(shown("notify").empty());  // only the WebDAV route notifies by itself

    server->fault(id, Json{{"operation", "upload_form"}, {"status", 500}});
    EXPECT_FALSE(controller->put(*doc));
    EXPECT_EQ(shown("alert").back().second,
              "The document \"Form.txt\" could not be accessed on the server side.\n\nStatus: 500\nReason: Internal "
              "Server Error");
    server->fault(id, Json{{"operation", "upload_form"}, {"status", 401}});
    adapter->prompt_answers = {false};
    EXPECT_FALSE(controller->put(*doc));
    EXPECT_EQ(shown("prompt").back().first, "Access unauthorized");
    EXPECT_TRUE(adapter->browser_urls.empty());
}

TEST_F(Upload, WebDAVRouteNotifiesAndReportsFailures) {
    DocumentPtr doc = doc_in_work(Profiles::webdav(), "Dav.txt");
    ASSERT_TRUE(doc);
    modify(doc, "dav content");
    EXPECT_TRUE(controller->put(*doc, false));
    EXPECT_EQ(server->content(id), "dav content");
    auto notes = adapter->of_kind("notify");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].title, "Document saved");
    EXPECT_EQ(notes[0].data.at("url"), doc->url().value_or(""));
    auto puts = server->requests(id, "put");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0]["headers"]["if"], "(<" + doc->text("lock-token").value_or("") + ">)");
    EXPECT_EQ(puts[0]["headers"]["content-type"], "text/plain");

    server->fault(id, Json{{"operation", "put"}, {"status", 423}});
    EXPECT_FALSE(controller->put(*doc));
    EXPECT_EQ(shown("alert").back().first, "Unexpected error");
}

struct RouteCase {
    const char* name;
    Json profile;
};

class FileAccess : public Upload, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(FileAccess, UnreadableLocalFileGivesFalseOrTheFileAccessPrompt) {
    DocumentPtr doc = doc_in_work(GetParam().profile, "Gone.txt");
    ASSERT_TRUE(doc);
    fs::remove(doc->filename);  // held by nothing, readable by nobody
    EXPECT_FALSE(controller->put(*doc, false));
    EXPECT_TRUE(adapter->shown.empty());
    EXPECT_EQ(sleeper.pauses.size() % 5, 0u);  // the retrying open ran its course
    EXPECT_GE(sleeper.pauses.size(), 5u);

    adapter->prompt_answers = {true, false};
    EXPECT_FALSE(controller->put(*doc, true));
    auto prompts = shown("prompt");
    ASSERT_EQ(prompts.size(), 2u);  // Try again, then Cancel
    EXPECT_EQ(prompts[0].first, "Access to document failed");
    EXPECT_EQ(prompts[0].second,
              "The document \"Gone.txt\" could not be accessed locally. Maybe it's in use by another application. "
              "Please close any application that could be accessing the document.\n\nTry again?");
    EXPECT_TRUE(controller->retry_sync_docs.empty());
    EXPECT_TRUE(in_store(doc));
    EXPECT_TRUE(doc->is_locked());
}

INSTANTIATE_TEST_SUITE_P(Routes, FileAccess,
                         ::testing::Values(RouteCase{"form", Profiles::form()}, RouteCase{"tus", Profiles::json_tus()},
                                           RouteCase{"webdav", Profiles::webdav()}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Upload, ConnectionFailureOfABackgroundPutWithRetryFlagQueuesOnce) {
    DocumentPtr doc = doc_in_work(Profiles::form());
    ASSERT_TRUE(doc);
    modify(doc, "changed");
    drop(id, "upload_form");
    EXPECT_FALSE(controller->put(*doc, /*handle_errors=*/false, /*retry_later=*/true));
    settle_drops();
    EXPECT_EQ(controller->retry_sync_docs, std::vector<DocumentPtr>{doc});
    EXPECT_TRUE(adapter->shown.empty());

    // With dialogs, Try again repeats the whole put.
    drop(id, "upload_form");
    adapter->prompt_answers = {true};
    std::size_t refreshes = server->requests(id, "refresh").size();
    EXPECT_TRUE(controller->put(*doc, true, true));
    EXPECT_EQ(server->requests(id, "refresh").size(), refreshes + 2);
    EXPECT_EQ(server->content(id), "changed");
    EXPECT_EQ(controller->retry_sync_docs.size(), 1u);
}

}  // namespace
}  // namespace tessark::test
