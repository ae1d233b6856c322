// Documents in work that no editor holds: what the document list offers for them, check-in and
// discard from there against the development server, and the question before a Quit.
#include <fstream>
#include <random>

#include "flow/flow_support.h"
#include "tessark/docs/document_store.h"

namespace tessark::test {
namespace {

namespace fs = std::filesystem;

// The server profiles whose check-in, cancel and lock differ: JSON with the lock service and
// TUS, the form with WebDAV locks and the multipart check-in.
const std::vector<std::pair<std::string, Json>> PROFILES = {{"json", Profiles::json_tus()}, {"form", Profiles::form()}};

class RestingFlow : public FlowTest {
protected:
    // A document of the profile in work after a restart: checked out and locked on the server,
    // `change` in the local copy and not uploaded, no editor.
    DocumentPtr resting_document(const Json& profile, const std::string& name, const std::string& change) {
        id = server->create_document(profile, "checked in\n", name);
        DocumentPtr doc = edit(server->link("checkout", Json::array({id})));
        if (!doc) return nullptr;
        controller->sync_all();
        if (!change.empty()) modify(doc, change);
        const std::string checksum = doc->checksum().value_or("");
        doc.reset();
        restart();
        adapter->shown.clear();
        return controller->store.get_document(checksum);
    }
    std::optional<fs::path> in_deleted_documents(const std::string& name) const {
        const fs::path deleted = controller->store.deleted_documents_dir();
        if (!fs::exists(deleted)) return std::nullopt;
        for (const auto& entry : fs::recursive_directory_iterator(deleted))
            if (entry.path().filename() == name) return entry.path();
        return std::nullopt;
    }
    std::string id;
};

TEST_F(RestingFlow, MenuOffersEveryEntryOnlyForResting) {
    DocumentPtr resting = resting_document(Profiles::json_tus(), "Menu.txt", "");
    ASSERT_TRUE(resting);
    ASSERT_TRUE(controller->is_resting(*resting));
    EXPECT_EQ(controller->document_mark(*resting), "Not open, still checked out");
    auto menu = controller->document_menu(*resting);
    ASSERT_EQ(menu.size(), 3u);
    EXPECT_EQ(menu[0].label, "Open");
    EXPECT_EQ(menu[1].label, "Check in...");
    EXPECT_EQ(menu[2].label, "Discard changes and release");
    for (const auto& entry : menu) EXPECT_TRUE(entry.enabled) << entry.label;

    // Open starts the editor again; from then on the editor owns the file and only Open is left.
    ASSERT_TRUE(controller->do_document_action(*resting, DocumentAction::open));
    EXPECT_FALSE(controller->is_resting(*resting));
    EXPECT_EQ(controller->document_mark(*resting), "");
    menu = controller->document_menu(*resting);
    EXPECT_TRUE(menu[0].enabled);
    EXPECT_FALSE(menu[1].enabled);
    EXPECT_FALSE(menu[2].enabled);
    // Called anyway (a stale menu), the two do nothing: no question, no request.
    const auto calls_before = server->calls(id).size();
    EXPECT_FALSE(controller->checkin_resting(*resting));
    EXPECT_FALSE(controller->discard_resting(*resting));
    EXPECT_TRUE(adapter->shown.empty());
    EXPECT_EQ(adapter->checkin_dialog_calls, 0);
    EXPECT_EQ(server->calls(id).size(), calls_before);
    EXPECT_FALSE(server->document(id)["lock"].is_null());
}

// Documents read back at start, made by hand: a DOZ document (no token) has no check-in, and an
// e-mail attachment left over is neither resting nor counted before a Quit.
TEST(RestingRecords, EntriesFollowTheKindOfDocument) {
    const fs::path root = fs::temp_directory_path() / ("tk-resting-" + std::to_string(std::random_device{}()));
    ScriptedAdapter desktop(root);
    const fs::path documents = desktop.documents_store_path();
    NoSleeper sleeper;
    FakeClock clock;
    struct Record {
        std::string checksum;
        Metadata metadata;
        bool resting;
        bool check_in;
    };
    const std::vector<Record> records = {
        {"token", {{"action", "checkout"}, {"jwt", "a.b.c"}}, true, true},
        {"doz", {{"action", "checkout"}}, true, false},
        {"mail", {{"action", "attach"}, {"jwt", "a.b.c"}}, false, false},
    };
    for (const auto& r : records) {
        Metadata metadata = r.metadata;
        metadata["checksum"] = r.checksum;
        metadata["basename"] = r.checksum + ".txt";
        fs::create_directories(documents / r.checksum);
        std::ofstream(documents / r.checksum / (r.checksum + ".txt")) << "left";
        metadata_file::write(documents / r.checksum / METADATA_FILENAME, metadata, sleeper);
    }
    Controller controller(documents, desktop, clock, sleeper);
    controller.start();
    for (const auto& r : records) {
        SCOPED_TRACE(r.checksum);
        DocumentPtr doc = controller.store.get_document(r.checksum);
        ASSERT_TRUE(doc);
        EXPECT_EQ(controller.is_resting(*doc), r.resting);
        auto menu = controller.document_menu(*doc);
        EXPECT_EQ(menu[1].enabled, r.check_in);
        EXPECT_EQ(menu[2].enabled, r.resting);
    }
    // Two stay checked out (the attachment is no checkout): the question says so.
    desktop.prompt_answers = {false};
    EXPECT_FALSE(controller.confirm_quit());
    ASSERT_EQ(desktop.shown.size(), 1u);
    EXPECT_EQ(desktop.shown[0].kind, "prompt");
    EXPECT_EQ(desktop.shown[0].title, "2 documents are still checked out to you");
    desktop.prompt_answers = {true};
    EXPECT_TRUE(controller.confirm_quit());
    std::error_code ec;
    fs::remove_all(root, ec);
}

TEST(RestingRecords, QuitWithNothingInWorkAsksNothing) {
    const fs::path root = fs::temp_directory_path() / ("tk-resting-" + std::to_string(std::random_device{}()));
    ScriptedAdapter desktop(root);
    NoSleeper sleeper;
    FakeClock clock;
    Controller controller(desktop.documents_store_path(), desktop, clock, sleeper);
    controller.start();
    EXPECT_TRUE(controller.confirm_quit());
    EXPECT_TRUE(desktop.shown.empty());
    std::error_code ec;
    fs::remove_all(root, ec);
}

TEST_F(RestingFlow, CheckInUploadsTheChangeFirstAndSendsTheComment) {
    for (const auto& [label, profile] : PROFILES) {
        SCOPED_TRACE(label);
        DocumentPtr doc = resting_document(profile, "Checkin " + label + ".txt", "changed at home\n");
        ASSERT_TRUE(doc);
        const int version_before = server->document(id)["version"].get<int>();
        confirm_checkins("Finished after the restart");
        const fs::path local = doc->filename;

        ASSERT_TRUE(controller->do_document_action(*doc, DocumentAction::check_in));
        Json state = server->document(id);
        EXPECT_EQ(server->content(id), "changed at home\n");
        EXPECT_EQ(state["version"].get<int>(), version_before + 1);
        EXPECT_EQ(state["versions"].back()["comment"], "Finished after the restart");
        EXPECT_TRUE(state["checked_out_by"].is_null());
        EXPECT_TRUE(state["lock"].is_null());
        EXPECT_FALSE(fs::exists(local));
        EXPECT_TRUE(controller->documents().empty());
        ASSERT_EQ(shown("notify").size(), 1u);
        EXPECT_EQ(shown("notify")[0].first, "Document checked in");
        EXPECT_EQ(shown("notify")[0].second, "\"" + local.filename().string() + "\" was saved and checked in on the server.");
        // The upload comes before the lock is released, and the release before the check-in.
        const auto calls = server->calls(id);
        auto at = [&](const std::string& operation) {
            for (std::size_t i = calls.size(); i-- > 0;)
                if (calls[i].find(operation) != std::string::npos) return static_cast<int>(i);
            return -1;
        };
        EXPECT_LT(at("checkin"), static_cast<int>(calls.size()));
        EXPECT_GT(at("checkin"), at("unlock")) << ::testing::PrintToString(calls);
    }
}

// "No" in the check-in dialog changes nothing but the upload of the saved change: the document
// stays in work, checked out and locked, and a later check-in still works.
TEST_F(RestingFlow, CheckInDeclinedKeepsCheckoutAndLock) {
    DocumentPtr doc = resting_document(Profiles::json_tus(), "Declined.txt", "draft\n");
    ASSERT_TRUE(doc);
    const int version_before = server->document(id)["version"].get<int>();
    adapter->on_checkin_dialog = [](Document&) { return false; };

    EXPECT_FALSE(controller->checkin_resting(*doc));
    Json state = server->document(id);
    EXPECT_EQ(state["version"].get<int>(), version_before);
    EXPECT_FALSE(state["checked_out_by"].is_null());
    EXPECT_FALSE(state["lock"].is_null());
    EXPECT_TRUE(server->requests(id, "unlock").empty());
    EXPECT_EQ(server->content(id), "draft\n") << "the saved change was not uploaded";
    ASSERT_EQ(controller->documents().size(), 1u);
    EXPECT_TRUE(controller->is_resting(*doc));
    EXPECT_TRUE(shown("notify").empty());

    confirm_checkins("now");
    EXPECT_TRUE(controller->checkin_resting(*doc));
    EXPECT_EQ(server->document(id)["versions"].back()["comment"], "now");
}

// A check-in the server refuses after the user confirmed: the alert, and the document rests as
// before, locked again, with its local copy.
TEST_F(RestingFlow, RefusedCheckInLeavesTheDocumentLockedInWork) {
    DocumentPtr doc = resting_document(Profiles::json_tus(), "Refused.txt", "");
    ASSERT_TRUE(doc);
    confirm_checkins("refused");
    server->fault(id, Json{{"operation", "checkin"}, {"status", 500}});

    EXPECT_FALSE(controller->checkin_resting(*doc));
    EXPECT_EQ(shown("alert").size(), 1u);
    ASSERT_EQ(controller->documents().size(), 1u);
    EXPECT_TRUE(fs::exists(doc->filename));
    EXPECT_TRUE(doc->is_locked());
    Json state = server->document(id);
    EXPECT_FALSE(state["checked_out_by"].is_null());
    EXPECT_FALSE(state["lock"].is_null());
    EXPECT_TRUE(shown("notify").empty());
}

TEST_F(RestingFlow, DiscardReleasesOnTheServerAndKeepsTheCopyInDeletedDocuments) {
    for (const auto& [label, profile] : PROFILES) {
        SCOPED_TRACE(label);
        const std::string name = "Discard " + label + ".txt";
        DocumentPtr doc = resting_document(profile, name, "unwanted change\n");
        ASSERT_TRUE(doc);
        const int version_before = server->document(id)["version"].get<int>();

        // Asked first; "Cancel" changes nothing.
        adapter->prompt_answers = {false};
        EXPECT_FALSE(controller->do_document_action(*doc, DocumentAction::discard));
        ASSERT_EQ(shown("prompt").size(), 1u);
        EXPECT_EQ(shown("prompt")[0].first, "Discard changes and release?");
        EXPECT_NE(shown("prompt")[0].second.find("\"" + name + "\""), std::string::npos);
        EXPECT_FALSE(server->document(id)["lock"].is_null());
        EXPECT_TRUE(fs::exists(doc->filename));

        adapter->prompt_answers = {true};
        ASSERT_TRUE(controller->do_document_action(*doc, DocumentAction::discard));
        Json state = server->document(id);
        EXPECT_TRUE(state["checked_out_by"].is_null());
        EXPECT_TRUE(state["lock"].is_null());
        EXPECT_EQ(state["version"].get<int>(), version_before);
        EXPECT_EQ(server->content(id), "checked in\n");
        EXPECT_TRUE(controller->documents().empty());
        EXPECT_FALSE(fs::exists(doc->filename));
        auto kept = in_deleted_documents(name);
        ASSERT_TRUE(kept) << "no copy in \"Deleted Documents\"";
        std::ifstream in(*kept, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "unwanted change\n");
        ASSERT_EQ(shown("notify").size(), 1u);
        EXPECT_EQ(shown("notify")[0].first, "Checkout canceled");
        adapter->shown.clear();
    }
}

// The server refuses the cancel: the alert, the document stays in work (its lock released),
// and choosing Discard again finishes the job.
TEST_F(RestingFlow, DiscardWhoseCancelIsRefusedCanBeChosenAgain) {
    DocumentPtr doc = resting_document(Profiles::json_tus(), "Again.txt", "x\n");
    ASSERT_TRUE(doc);
    server->fault(id, Json{{"operation", "cancel"}, {"status", 500}});
    adapter->default_prompt_answer = true;

    EXPECT_FALSE(controller->discard_resting(*doc));
    EXPECT_EQ(shown("alert").size(), 1u);
    ASSERT_EQ(controller->documents().size(), 1u);
    EXPECT_TRUE(fs::exists(doc->filename));
    EXPECT_FALSE(server->document(id)["checked_out_by"].is_null());
    EXPECT_TRUE(controller->is_resting(*doc));

    EXPECT_TRUE(controller->discard_resting(*doc));
    Json state = server->document(id);
    EXPECT_TRUE(state["checked_out_by"].is_null());
    EXPECT_TRUE(state["lock"].is_null());
    EXPECT_TRUE(controller->documents().empty());
    EXPECT_TRUE(in_deleted_documents("Again.txt"));
}

}  // namespace
}  // namespace tessark::test
