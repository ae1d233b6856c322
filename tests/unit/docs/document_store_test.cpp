// The store of documents in work: the saved record, start-up reload, the three removal modes,
// "Deleted Documents", the clean-up command, and the read-only store's clean-up.
#include <gtest/gtest.h>

#include "tessark/docs/document_store.h"
#include "tessark/base/util/protect.h"
#include "unit/docs/docs_support.h"

namespace tessark::test {
namespace {

namespace fs = std::filesystem;

class DocumentStoreTest : public StoreTest {};

TEST_F(DocumentStoreTest, SavedRecordHasTheExactTextFormAndNoClearCredentials) {
    auto store = make_store();
    Metadata extra{{"title", "Bericht \xc3\xbc \xf0\x9f\x98\x80"},
                   {"jwt", "secret.token.value"},
                   {"auth", "Basic c2VjcmV0"},
                   {"cookie", "__ac=secretcookie"},
                   {"synced_at", 12.5},
                   {"lock-token", nullptr}};
    auto doc = add_saved_document(*store, "a.txt", "x", extra);
    ASSERT_TRUE(doc);
    std::string text = read_file(doc->filename.parent_path() / METADATA_FILENAME);
    // Pure ASCII, ", " and ": " separators, non-ASCII as escapes with surrogate pairs.
    for (unsigned char c : text) EXPECT_LT(c, 0x80);
    EXPECT_NE(text.find("\"title\": \"Bericht \\u00fc \\ud83d\\ude00\", "), std::string::npos) << text;
    EXPECT_NE(text.find("\"synced_at\": 12.5"), std::string::npos);
    for (const char* secret : {"secret.token.value", "c2VjcmV0", "secretcookie"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    // Reloaded, the values are the plain ones again.
    auto again = make_store();
    auto reloaded = again->get_document(*doc->checksum());
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->jwt(), "secret.token.value");
    EXPECT_EQ(reloaded->text("auth"), "Basic c2VjcmV0");
    EXPECT_EQ(reloaded->text("cookie"), "__ac=secretcookie");
    EXPECT_EQ(reloaded->metadata["title"], "Bericht \xc3\xbc \xf0\x9f\x98\x80");
    EXPECT_EQ(reloaded->filename, store_dir() / *doc->checksum() / "a.txt");
    EXPECT_TRUE(reloaded->is_locked());
}

TEST_F(DocumentStoreTest, PlainCredentialEntriesStillLoad) {
    plain_credentials_written = true;
    fs::path folder = store_dir() / "0123456789abcdef0123456789abcdef";
    write_file(folder / "a.txt", "x");
    write_file(folder / METADATA_FILENAME,
               R"({"checksum": "0123456789abcdef0123456789abcdef", "basename": "a.txt", "jwt": "plain.jwt.text", "action": "checkout"})");
    auto store = make_store();
    auto doc = store->get_document("0123456789abcdef0123456789abcdef");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->jwt(), "plain.jwt.text");
}

TEST_F(DocumentStoreTest, ProtectedEntryOfAnotherUserReadsAsNull) {
    Metadata loaded = metadata_file::unprotect(Metadata{{"jwt", "tkprotected:AAAAbm90IG91cnM="}, {"title", "t"}});
    EXPECT_TRUE(loaded["jwt"].is_null());
    EXPECT_EQ(loaded["title"], "t");
}

TEST_F(DocumentStoreTest, ReloadSkipsBrokenRecordsAndKeepsOthers) {
    plain_credentials_written = true;
    fs::path broken = store_dir() / "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
    write_file(broken / "doc.txt", "x");
    write_file(broken / METADATA_FILENAME, "{not json");
    fs::path null_record = store_dir() / "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
    write_file(null_record / METADATA_FILENAME, "null");
    // A document's own data.json does not disturb loading.
    fs::path good = store_dir() / "cccccccccccccccccccccccccccccccc";
    write_file(good / "data.json", "{broken");
    write_file(good / METADATA_FILENAME,
               R"({"checksum": "cccccccccccccccccccccccccccccccc", "basename": "data.json", "action": "checkout", "jwt": "t"})");
    // A record that names a file outside its store is not taken.
    fs::path hostile = store_dir() / "dddddddddddddddddddddddddddddddd";
    write_file(hostile / METADATA_FILENAME, R"({"checksum": "..", "basename": "x", "jwt": "t", "action": "checkout"})");
    // A temporary file of an interrupted save is removed.
    write_file(good / "metadata.json.0011223344556677.tmp", "{\"partial");

    auto store = make_store();
    ASSERT_EQ(store->documents().size(), 1u);
    EXPECT_EQ(store->documents()[0]->basename(), "data.json");
    EXPECT_FALSE(fs::exists(broken / METADATA_FILENAME));
    EXPECT_TRUE(fs::exists(broken / "doc.txt"));
    EXPECT_FALSE(fs::exists(null_record / METADATA_FILENAME));
    EXPECT_TRUE(fs::exists(hostile / METADATA_FILENAME));
    EXPECT_FALSE(fs::exists(good / "metadata.json.0011223344556677.tmp"));
}

TEST_F(DocumentStoreTest, DeletedDocumentsNaming) {
    auto store = make_store();
    fs::path deleted = root / DELETED_DOCUMENTS_FOLDER;
    write_file(deleted / "report.docx", "old");
    write_file(deleted / "report(1).docx", "old1");
    fs::path a = root / "src" / "report.docx";
    write_file(a, "new");
    EXPECT_TRUE(store->move_file_to_deleted_docs_folder(a));
    EXPECT_EQ(read_file(deleted / "report(2).docx"), "new");
    write_file(root / "src" / "notes", "n1");
    write_file(root / "src2" / "notes", "n2");
    EXPECT_TRUE(store->move_file_to_deleted_docs_folder(root / "src" / "notes"));
    EXPECT_TRUE(store->move_file_to_deleted_docs_folder(root / "src2" / "notes"));
    EXPECT_EQ(read_file(deleted / "notes"), "n1");
    EXPECT_EQ(read_file(deleted / "notes(1)"), "n2");
    EXPECT_FALSE(store->move_file_to_deleted_docs_folder(root / "src" / "missing.txt"));
}

TEST_F(DocumentStoreTest, PurgeCountsFromTheFilesModificationTime) {
    fs::path deleted = root / DELETED_DOCUMENTS_FOLDER;
    write_file(deleted / "old.txt", "x");
    set_mtime(deleted / "old.txt", clock.now_value - 31 * 86400);
    write_file(deleted / "recent.txt", "x");
    set_mtime(deleted / "recent.txt", clock.now_value - 29 * 86400);
    fs::create_directories(deleted / "folder");
    set_mtime(deleted / "folder", clock.now_value - 40 * 86400);
    auto store = make_store();
    EXPECT_FALSE(fs::exists(deleted / "old.txt"));
    EXPECT_TRUE(fs::exists(deleted / "recent.txt"));
    EXPECT_TRUE(fs::exists(deleted / "folder"));
}

// The three removal modes and the setting, as a table.
struct RemovalCase {
    const char* name;
    bool trash;
    bool keep;
    const char* setting;
    const char* where;  // "trash", "deleted", "gone"
};

void PrintTo(const RemovalCase& c, std::ostream* os) { *os << c.name; }

class RemovalTest : public StoreTest, public ::testing::WithParamInterface<RemovalCase> {};

TEST_P(RemovalTest, RemovesFileAndFolder) {
    const RemovalCase& c = GetParam();
    if (c.setting) adapter->settings_values.user["AlwaysMoveToTrash"] = std::string(c.setting);
    auto store = make_store();
    auto doc = add_saved_document(*store, "report.txt", "content");
    ASSERT_TRUE(doc);
    fs::path folder = doc->filename.parent_path();
    store->delete_document(*doc, c.trash, c.keep);
    EXPECT_TRUE(store->documents().empty());
    EXPECT_FALSE(fs::exists(folder));
    std::string where = c.where;
    EXPECT_EQ(adapter->trashed.size(), where == "trash" ? 1u : 0u);
    EXPECT_EQ(fs::exists(root / DELETED_DOCUMENTS_FOLDER / "report.txt"), where == "deleted");
    // Nothing comes back after a restart.
    EXPECT_TRUE(make_store()->documents().empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, RemovalTest,
                         ::testing::Values(RemovalCase{"plain", false, false, nullptr, "gone"},
                                           RemovalCase{"trash", true, false, nullptr, "trash"},
                                           RemovalCase{"keep", false, true, nullptr, "deleted"},
                                           RemovalCase{"setting_turns_plain_into_trash", false, false, "1", "trash"},
                                           RemovalCase{"setting_leaves_keep", false, true, "1", "deleted"},
                                           RemovalCase{"setting_other_value", false, false, "true", "gone"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DocumentStoreTest, FailedTrashLeavesMarkerAndTheDocumentComesBack) {
    auto store = make_store();
    auto doc = add_saved_document(*store, "report.txt", "content");
    ASSERT_TRUE(doc);
    adapter->on_move_to_trash = [](const fs::path&) { return false; };
    store->delete_document(*doc, /*trash=*/true);
    EXPECT_TRUE(store->documents().empty());
    fs::path marker = doc->filename;
    marker += ".tkdelete";
    EXPECT_EQ(read_file(marker), "1");
    EXPECT_TRUE(fs::exists(doc->filename.parent_path() / METADATA_FILENAME));
    auto restarted = make_store();
    ASSERT_EQ(restarted->documents().size(), 1u);
    EXPECT_EQ(restarted->documents()[0]->checksum(), doc->checksum());
}

TEST_F(DocumentStoreTest, DeletingAnUnknownDocumentDoesNothing) {
    auto store = make_store();
    fs::path file = root / "elsewhere" / "x.txt";
    write_file(file, "x");
    Document stranger(file, Metadata{{"checksum", "ffffffffffffffffffffffffffffffff"}});
    store->delete_document(stranger, false, false);
    EXPECT_TRUE(fs::exists(file));
}

TEST_F(DocumentStoreTest, CleanupRefusesWhileAnEditorIsOpen) {
    auto store = make_store();
    auto doc = add_saved_document(*store, "open.docx", "x");
    doc->editor_process = std::make_unique<FakeEditor>();
    store->cleanup_local_data();
    auto alerts = adapter->of_kind("alert");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "Cannot clean up local documents");
    EXPECT_EQ(alerts[0].message, "The document \"open.docx\" is still in use. Please first close it and try again.");
    EXPECT_TRUE(adapter->of_kind("prompt").empty());
    EXPECT_TRUE(fs::exists(doc->filename));
}

TEST_F(DocumentStoreTest, CleanupMovesCopiesAndRemovesRecords) {
    auto store = make_store();
    auto doc = add_saved_document(*store, "a.docx", "x");
    fs::path folder = doc->filename.parent_path();
    write_file(folder / "~$a.docx", "owner");
    write_file(folder / "a.docx.tkdelete", "1");
    adapter->prompt_answers = {false};
    store->cleanup_local_data();
    EXPECT_TRUE(fs::exists(doc->filename));  // cancelled
    adapter->prompt_answers = {true};
    store->cleanup_local_data();
    auto prompts = adapter->of_kind("prompt");
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_EQ(prompts[1].title, "Clean up local documents");
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(read_file(root / DELETED_DOCUMENTS_FOLDER / "a.docx"), "x");
    EXPECT_FALSE(fs::exists(root / DELETED_DOCUMENTS_FOLDER / "~$a.docx"));
    EXPECT_TRUE(store->documents().empty());
    EXPECT_TRUE(capture->has("Cleanup: removed directory " + folder.string()));
    EXPECT_TRUE(capture->has("Cleanup: removed file " + (folder / "~$a.docx").string()));
    EXPECT_TRUE(capture->has("Cleanup: removed file " + (folder / METADATA_FILENAME).string()));
    EXPECT_TRUE(capture->has("Cleanup: moved file " + doc->filename.string() + " to \"Deleted Documents\"."));
}

TEST_F(DocumentStoreTest, CleanupStopsAtTheFirstFailure) {
    auto store = make_store();
    auto doc = add_saved_document(*store, "a.docx", "x");
    fs::path folder = doc->filename.parent_path();
    write_file(root / DELETED_DOCUMENTS_FOLDER, "a file where the folder belongs");
    adapter->prompt_answers = {true};
    store->cleanup_local_data();
    auto alerts = adapter->of_kind("alert");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "Clean up of local documents failed");
    EXPECT_EQ(alerts[0].message,
              "Some documents could not be cleaned up. Please close all applications or restart your computer and try "
              "again.");
    EXPECT_TRUE(fs::exists(doc->filename));
    EXPECT_TRUE(fs::exists(folder));
    // Ended at once: the registry was not reloaded.
    ASSERT_EQ(store->documents().size(), 1u);
    EXPECT_EQ(store->documents()[0].get(), doc.get());
}

TEST_F(DocumentStoreTest, WorkingFoldersAreOwnerOnly) {
    auto store = make_store();
    create_private_directory(store_dir() / "x");
    auto perms = fs::status(store_dir() / "x").permissions();
    if (fs::path::preferred_separator == '/') {
        EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
    }
}

TEST_F(DocumentStoreTest, ReadOnlyCleanupByAge) {
    fs::path dir = adapter->readonly_documents_store_path();
    write_file(dir / "a1" / "old.pdf", "x");
    set_mtime(dir / "a1" / "old.pdf", clock.now_value - 8 * 86400);
    write_file(dir / "b2" / "new.pdf", "x");
    write_file(dir / ".hidden" / "old.pdf", "x");
    set_mtime(dir / ".hidden" / "old.pdf", clock.now_value - 8 * 86400);
    ReadOnlyDocumentStore store(*adapter, clock, sleeper);
    store.load();
    EXPECT_FALSE(fs::exists(dir / "a1"));
    EXPECT_TRUE(fs::exists(dir / "b2" / "new.pdf"));
    EXPECT_TRUE(fs::exists(dir / ".hidden" / "old.pdf"));
    clock.now_value += 10;
    store.cleanup_local_data(0);
    EXPECT_FALSE(fs::exists(dir / "b2"));
}

}  // namespace
}  // namespace tessark::test
