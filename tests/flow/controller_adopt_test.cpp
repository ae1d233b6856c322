// After a restart, a document whose editor still holds it goes on as if Tessark had never
// stopped: the editor recorded at launch is asked for again (the adapter's adopt_editor), the
// first pass uploads a save made while Tessark was away, the close brings the check-in
// question, and nothing is announced as left checked out. A document whose editor cannot be
// proven to hold it rests, is announced, and loses its editor record.
#include <fstream>

#include "flow/flow_support.h"
#include "tessark/docs/document_store.h"

namespace tessark::test {
namespace {

namespace fs = std::filesystem;

// An editor that remembers how the shell named it and which process it followed, as the real
// monitors do.
class RecordedEditor : public FakeEditor {
public:
    RecordedEditor(std::shared_ptr<bool> open, long process) : FakeEditor(std::move(open)) {
        editor_name = "FAKE.EXE";
        pid = process;
    }
    Json editor_record() const override { return Json{{"name", editor_name}, {"pid", *pid}}; }
};

class AdoptFlow : public FlowTest {
protected:
    void SetUp() override {
        FlowTest::SetUp();
        adapter->on_launch_editor = [this](Document& doc) {
            auto open = std::make_shared<bool>(true);
            editors[doc.checksum().value_or("")] = open;
            doc.editor_process = std::make_unique<RecordedEditor>(open, next_pid);
            running[next_pid++] = open;
            return LaunchResult::ok();
        };
        // The desktop's side: an editor process that still runs and still holds the document.
        adapter->on_adopt_editor = [this](Document& doc) {
            adopt_records.push_back(doc.entry(EDITOR_RECORD_KEY));
            const Json record = doc.entry(EDITOR_RECORD_KEY);
            if (!record.is_object() || !record["pid"].is_number()) return false;
            auto it = running.find(record["pid"].get<long>());
            if (it == running.end() || !*it->second) return false;
            doc.editor_process = std::make_unique<RecordedEditor>(it->second, it->first);
            return true;
        };
    }

    // The record the store saved for the document.
    Metadata saved(const DocumentPtr& doc) {
        auto metadata = metadata_file::read(doc->filename.parent_path() / METADATA_FILENAME, sleeper);
        return metadata ? *metadata : Metadata();
    }
    // The restart a shell makes: reload, adopt, then announce what rests.
    std::pair<std::size_t, std::size_t> restart_and_adopt() {
        restart();
        std::size_t adopted = controller->adopt_editors();
        return {adopted, controller->announce_checked_out()};
    }
    DocumentPtr reloaded(const DocumentPtr& before) const {
        for (const auto& doc : controller->documents())
            if (doc->checksum() == before->checksum()) return doc;
        return nullptr;
    }

    long next_pid = 4100;
    std::map<long, std::shared_ptr<bool>> running;  // pid -> the editor's open state
    std::vector<Json> adopt_records;
};

TEST_F(AdoptFlow, AnEditorStillOpenAfterARestartUploadsTheSaveMadeMeanwhileAndAsksForTheCheckIn) {
    std::string id;
    DocumentPtr doc = edit_new_document(Profiles::json_tus(), "Adopted " + random_id(6) + ".txt", id);
    ASSERT_TRUE(doc);
    // The launch is kept in the record on disk: editor name and process.
    EXPECT_EQ(saved(doc)[EDITOR_RECORD_KEY], (Json{{"name", "FAKE.EXE"}, {"pid", 4100}}));

    // Tessark stops (a crash, an upgrade); the user saves meanwhile.
    const std::size_t uploads_before = server->requests(id, "tus_patch").size();
    controller.reset();
    modify(doc, "saved while Tessark was away");

    adapter->shown.clear();
    auto [adopted, announced] = restart_and_adopt();
    EXPECT_EQ(adopted, 1u);
    EXPECT_EQ(announced, 0u) << "an adopted document is not announced";
    ASSERT_EQ(adopt_records.size(), 1u);
    EXPECT_EQ(adopt_records[0], (Json{{"name", "FAKE.EXE"}, {"pid", 4100}}));
    DocumentPtr again = reloaded(doc);
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->editor_process);
    EXPECT_EQ(adapter->launch_editor_calls, 1) << "adoption starts no editor";

    // The first pass uploads the save, without any dialog.
    controller->sync_all();
    EXPECT_EQ(server->content(id), "saved while Tessark was away");
    EXPECT_GT(server->requests(id, "tus_patch").size(), uploads_before);
    EXPECT_TRUE(adapter->shown.empty()) << adapter->shown[0].title;
    EXPECT_EQ(adapter->checkin_dialog_calls, 0);

    // Closing the editor brings the check-in question; the document is checked in and leaves.
    *running[4100] = false;
    controller->sync_all();
    EXPECT_EQ(adapter->checkin_dialog_calls, 1);
    Json state = server->document(id);
    EXPECT_TRUE(state["lock"].is_null());
    EXPECT_TRUE(state["checked_out_by"].is_null());
    EXPECT_FALSE(in_store(again));
}

// What keeps a document from being adopted: it rests, is announced, and the shell is asked only
// when there is an editor to ask for and a file for it to hold. A record whose editor does not
// hold the document any more is forgotten, so no later start asks again.
TEST_F(AdoptFlow, ADocumentWithoutProofThatItsEditorHoldsItRestsAndIsAnnounced) {
    struct Case {
        std::string name;
        std::function<void(const DocumentPtr&)> while_away;
        bool shell_asked;
    };
    const std::vector<Case> cases = {
        // The editor was closed while Tessark was not running (or its process id now belongs to
        // another program, which the shell's proof tells apart).
        {"editor_closed", [&](const DocumentPtr&) { *running.rbegin()->second = false; }, true},
        // A record written before editors were recorded.
        {"record_without_editor",
         [&](const DocumentPtr& d) {
             Metadata m = saved(d);
             m.erase(EDITOR_RECORD_KEY);
             metadata_file::write(d->filename.parent_path() / METADATA_FILENAME, m, sleeper);
         },
         false},
        // A record whose editor entry is not what a launch writes.
        {"record_with_a_broken_editor",
         [&](const DocumentPtr& d) {
             Metadata m = saved(d);
             m[EDITOR_RECORD_KEY] = "FAKE.EXE";
             metadata_file::write(d->filename.parent_path() / METADATA_FILENAME, m, sleeper);
         },
         false},
        // The local copy is gone: there is nothing an editor could hold.
        {"local_file_gone", [&](const DocumentPtr& d) { fs::remove(d->filename); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        adapter->adopt_editor_calls = 0;
        adapter->shown.clear();
        adopt_records.clear();
        std::string id;
        DocumentPtr doc = edit_new_document(Profiles::json_tus(), c.name + " " + random_id(6) + ".txt", id);
        ASSERT_TRUE(doc);
        controller.reset();
        c.while_away(doc);

        auto [adopted, announced] = restart_and_adopt();
        EXPECT_EQ(adopted, 0u);
        EXPECT_EQ(adapter->adopt_editor_calls, c.shell_asked ? 1 : 0);
        DocumentPtr again = reloaded(doc);
        ASSERT_TRUE(again);
        EXPECT_FALSE(again->editor_process);
        EXPECT_EQ(announced, 1u);
        ASSERT_FALSE(adapter->of_kind("notify").empty());
        EXPECT_EQ(adapter->of_kind("notify").back().title, "1 document is still checked out to you");
        if (c.name != "local_file_gone") {
            EXPECT_FALSE(saved(again).contains(EDITOR_RECORD_KEY));
        }

        // Resting: a pass neither uploads nor asks, and the lock stays.
        controller->sync_all();
        EXPECT_EQ(adapter->checkin_dialog_calls, 0);
        EXPECT_FALSE(server->document(id)["lock"].is_null());
        controller->erase(*again, /*trash=*/false);
    }
}

// An editing that ended without leaving the store (here the unlock is refused) leaves the
// document resting: its editor record goes with the monitor, so a restart does not take a later
// process with the same id for it.
TEST_F(AdoptFlow, AnEditingThatEndsForgetsItsEditor) {
    std::string id;
    DocumentPtr doc = edit_new_document(Profiles::json_tus(), "Ended " + random_id(6) + ".txt", id);
    ASSERT_TRUE(doc);
    ASSERT_TRUE(saved(doc).contains(EDITOR_RECORD_KEY));
    server->fault(id, Json{{"operation", "unlock"}, {"status", 500}, {"count", 1}});
    close_editor(doc);
    controller->sync_all();
    ASSERT_TRUE(in_store(doc)) << "the document should rest after the refused unlock";
    EXPECT_FALSE(doc->editor_process);
    EXPECT_FALSE(saved(doc).contains(EDITOR_RECORD_KEY));

    *running[4100] = true;  // a process with the recorded id runs again
    auto [adopted, announced] = restart_and_adopt();
    EXPECT_EQ(adopted, 0u);
    EXPECT_EQ(adapter->adopt_editor_calls, 0);
    EXPECT_EQ(announced, 1u);
}

}  // namespace
}  // namespace tessark::test
