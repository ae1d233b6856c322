// Building the Controller asks the desktop nothing and touches no file, so a shell can build it
// before its desktop is complete; `start` then reloads what the last run left in work.
#include <fstream>
#include <random>

#include "flow/flow_support.h"
#include "tessark/docs/document_store.h"

namespace tessark::test {
namespace {

namespace fs = std::filesystem;

// An adapter that fails the test on every call while `ready` is false.
class UnreadyDesktop : public ScriptedAdapter {
public:
    using ScriptedAdapter::ScriptedAdapter;
    // While this stays false, each overridden call below adds one to calls_before_ready; the test
    // sets it true only after the Controller is built, so the count covers construction alone.
    bool ready = false;
    // Expected to stay 0 after construction, which shows that building the Controller asks the
    // desktop nothing.
    int calls_before_ready = 0;

    // Each override forwards to ScriptedAdapter and passes the result through touched, so the
    // returned value is unchanged and only the counter moves.
    fs::path documents_store_path() override { return touched(ScriptedAdapter::documents_store_path()); }
    fs::path readonly_documents_store_path() override {
        return touched(ScriptedAdapter::readonly_documents_store_path());
    }
    Json proxy_settings() override { return touched(ScriptedAdapter::proxy_settings()); }
    std::unique_ptr<UserSystemSettings> settings(const std::string& key_path) override {
        return touched(ScriptedAdapter::settings(key_path));
    }
    bool move_to_trash(const fs::path& path) override { return touched(ScriptedAdapter::move_to_trash(path)); }

private:
    // A template so one helper serves the path, Json, unique_ptr and bool overrides alike; the
    // value is taken and returned by value, so the unique_ptr is moved through.
    template <typename T>
    T touched(T value) {
        if (!ready) ++calls_before_ready;
        return value;
    }
};

TEST(ControllerStart, BuildingAsksTheDesktopNothingAndStartReloadsTheStore) {
    fs::path root = fs::temp_directory_path() / ("tk-start-" + std::to_string(std::random_device{}()));
    UnreadyDesktop desktop(root);
    FakeClock clock;
    NoSleeper sleeper;
    // The store directory is emptied first so the only record in it is the one written below.
    fs::path documents = root / "Documents";
    fs::remove_all(documents);

    // What a previous run left in work: one saved document.
    {
        // A record as start reads it back: a directory named by the checksum, the file named by
        // "basename", and the metadata file beside it.
        fs::create_directories(documents / "abc");
        std::ofstream(documents / "abc" / "left.txt") << "left in work";
        Metadata metadata{{"checksum", "abc"}, {"action", "checkout"}, {"basename", "left.txt"}};
        metadata_file::write(documents / "abc" / METADATA_FILENAME, metadata, sleeper);
    }
    // Removed so that the check after construction can show the constructor does not create this
    // directory, and the later check that start does.
    fs::remove_all(root / "Read-only Documents");

    Controller controller(documents, desktop, clock, sleeper);
    EXPECT_EQ(desktop.calls_before_ready, 0);
    EXPECT_FALSE(fs::exists(root / "Read-only Documents"));
    EXPECT_TRUE(controller.documents().empty());
    // The DAV client exists only after start.
    EXPECT_EQ(controller.dav_client, nullptr);

    // Set before start so the desktop calls start makes are not counted against construction.
    desktop.ready = true;
    controller.start();
    ASSERT_EQ(controller.documents().size(), 1u);
    EXPECT_EQ(controller.documents()[0]->filename, documents / "abc" / "left.txt");
    EXPECT_TRUE(fs::is_directory(root / "Read-only Documents"));
    EXPECT_NE(controller.dav_client, nullptr);

    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing at the end of the test.
    fs::remove_all(root, ec);
}

// After a restart, what is still checked out is told once: by number, with up to three names.
TEST(ControllerStart, DocumentsLeftInWorkAreAnnouncedOnceByNumberAndName) {
    struct Case {
        std::vector<std::string> names;
        std::string title;
        std::string listed;  // the message's first line
    };
    // One case per rule: none is silent, one uses the singular, and five shows the cap of three
    // names, with the remaining 5 - 3 = 2 given as "and 2 more".
    const std::vector<Case> cases = {
        {{}, "", ""},
        {{"Report.docx"}, "1 document is still checked out to you", "\"Report.docx\""},
        {{"a.txt", "b.txt"}, "2 documents are still checked out to you", "\"a.txt\", \"b.txt\""},
        {{"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}, "5 documents are still checked out to you",
         "\"a.txt\", \"b.txt\", \"c.txt\", and 2 more"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title.empty() ? "none" : c.title);
        // A fresh random root per case, so no case sees the records of an earlier one.
        const fs::path root = fs::temp_directory_path() / ("tk-announce-" + std::to_string(std::random_device{}()));
        ScriptedAdapter desktop(root);
        const fs::path documents = desktop.documents_store_path();
        NoSleeper sleeper;
        FakeClock clock;
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            // Checksums doc0, doc1, … name the record directories; the title repeats the file
            // name.
            const std::string checksum = "doc" + std::to_string(i);
            fs::create_directories(documents / checksum);
            std::ofstream(documents / checksum / c.names[i]) << "left in work";
            Metadata metadata{{"checksum", checksum}, {"action", "checkout"}, {"basename", c.names[i]},
                              {"title", c.names[i]}};
            metadata_file::write(documents / checksum / METADATA_FILENAME, metadata, sleeper);
        }
        Controller controller(documents, desktop, clock, sleeper);
        controller.start();
        // The returned count equals the number of records written, 0 in the empty case.
        EXPECT_EQ(controller.announce_checked_out(), c.names.size());
        if (c.names.empty()) {
            EXPECT_TRUE(desktop.shown.empty());
        } else {
            ASSERT_EQ(desktop.shown.size(), 1u);
            EXPECT_EQ(desktop.shown[0].kind, "notify");
            EXPECT_EQ(desktop.shown[0].title, c.title);
            // Only the text up to the first newline is compared; with no newline, find gives npos
            // and substr keeps the whole message.
            EXPECT_EQ(desktop.shown[0].message.substr(0, desktop.shown[0].message.find('\n')), c.listed);
        }
        std::error_code ec;
        fs::remove_all(root, ec);
    }
}

}  // namespace
}  // namespace tessark::test
