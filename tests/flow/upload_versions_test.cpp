// What the server ends up with when the local file is saved again and again: a resumable upload
// is complete only when the server confirmed every byte (a server that keeps less than it was
// sent gets the rest again from its offset); a save that keeps the size and the modification
// time is still a new version and is uploaded; a save during a WebDAV PUT or a form upload ends
// that transfer without a mixture on the server and without "Document saved", and the new version
// follows; a download never overwrites a local copy that has no record; and the texts after a
// refused upload say where the changes are.
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "flow/flow_support.h"
#include "tessark/base/util/file_version.h"
#include "tessark/base/util/unicode.h"
#include "tessark/docs/document_store.h"

namespace tessark::test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t MiB = 1024 * 1024;

class UploadVersions : public FlowTest {
protected:
    DocumentPtr doc_in_work(const Json& profile, const std::string& name) {
        return edit_new_document(profile, name, id);
    }
    std::vector<std::string> patch_offsets() {
        std::vector<std::string> offsets;
        for (const auto& p : server->requests(id, "tus_patch"))
            offsets.push_back(p["headers"]["upload-offset"].get<std::string>());
        return offsets;
    }
    std::string id;
};

// Large contents compared without printing them.
::testing::AssertionResult same_content(const std::string& actual, const std::string& expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "contents differ: " << actual.size() << " bytes, expected "
                                         << expected.size();
}

// ---- the resumable upload and the offsets the server confirms -----------------------------------

struct ShortStoringCase {
    const char* name;
    Json keeps;                            // bytes the server keeps of each of the first PATCHes
    bool complete;                         // the server ends with the whole file
    std::vector<std::string> offsets;      // the Upload-Offset of every PATCH sent
};

class ShortStoring : public UploadVersions, public ::testing::WithParamInterface<ShortStoringCase> {};

TEST_P(ShortStoring, EachPatchStartsWhereTheServerConfirmedAndOnlyTheWholeFileCounts) {
    const ShortStoringCase& c = GetParam();
    DocumentPtr doc = doc_in_work(Profiles::json_tus(), "Short.bin");
    ASSERT_TRUE(doc);
    const std::string content = pattern(6 * MiB, 1);
    modify(doc, content);
    // Faults apply in the order they were added, each to one call.
    for (const auto& keep : c.keeps) server->fault(id, Json{{"operation", "tus_patch"}, {"store_at_most", keep}});

    EXPECT_EQ(controller->put(*doc, /*handle_errors=*/false), c.complete);
    EXPECT_EQ(patch_offsets(), c.offsets);
    if (c.complete) {
        EXPECT_TRUE(same_content(server->content(id), content));
    } else {
        EXPECT_EQ(server->content(id), "original");
    }
    EXPECT_TRUE(adapter->shown.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Servers, ShortStoring,
    ::testing::Values(
        // 6 MiB as 5 + 1 MiB; the server keeps 1 MiB of each of the first two PATCHes.
        ShortStoringCase{"keeps_less_twice", Json::array({MiB, MiB}), true, {"0", "1048576", "2097152"}},
        // It keeps all but the last byte of the second chunk: one more PATCH of one byte.
        ShortStoringCase{"misses_the_last_byte", Json::array({5 * MiB, MiB - 1}), true, {"0", "5242880", "6291455"}},
        // It keeps nothing: no progress, the upload is not complete (and not repeated forever).
        ShortStoringCase{"keeps_nothing", Json::array({0}), false, {"0"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UploadVersions, APatchAnsweredWithoutAnOffsetIsNoCompleteUpload) {
    DocumentPtr doc = doc_in_work(Profiles::json_tus(), "NoOffset.bin");
    ASSERT_TRUE(doc);
    modify(doc, pattern(6 * MiB, 2));
    // A 204 that says nothing about what the server holds ends the transfer: the rest of the file
    // was never confirmed.
    server->fault(id, Json{{"operation", "tus_patch"}, {"status", 204}});
    EXPECT_FALSE(controller->put(*doc, /*handle_errors=*/false));
    EXPECT_EQ(patch_offsets(), std::vector<std::string>{"0"});
    EXPECT_EQ(server->content(id), "original");
}

// ---- a same-size save within the clock's resolution --------------------------------------------

struct SameTimeCase {
    const char* name;
    Json profile;
    bool word_way;  // the save replaces the file (a new file renamed in) instead of writing it
};

class SameTimeSave : public UploadVersions, public ::testing::WithParamInterface<SameTimeCase> {
protected:
    // Saves `content` (of the size the file has) and sets the modification time back to the one
    // it had, as on a file system that keeps it in 2-second steps; again until the change time
    // or the file identity differs from the noted version's (they move on in ticks of a few
    // milliseconds at most).
    void save_keeping_time(const DocumentPtr& doc, const std::string& content) {
        auto noted = file_version(doc->filename);
        ASSERT_TRUE(noted);
        const auto mtime = fs::last_write_time(doc->filename);
        for (int attempt = 0; attempt < 100000; ++attempt) {
            if (GetParam().word_way) {
                fs::path temporary = doc->filename.parent_path() / "~WRL0001.tmp";
                std::ofstream(temporary, std::ios::binary | std::ios::trunc) << content;
                fs::rename(temporary, doc->filename);
            } else {
                std::fstream(doc->filename, std::ios::binary | std::ios::in | std::ios::out) << content;
            }
            fs::last_write_time(doc->filename, mtime);
            auto now = file_version(doc->filename);
            ASSERT_TRUE(now);
            ASSERT_EQ(now->mtime, noted->mtime);
            ASSERT_EQ(now->size, noted->size);
            if (now->changed != noted->changed || now->id != noted->id) return;
        }
        FAIL() << "the change time never moved on";
    }
};

TEST_P(SameTimeSave, TheSecondSaveIsUploadedToo) {
    DocumentPtr doc = doc_in_work(GetParam().profile, "Same.txt");
    ASSERT_TRUE(doc);
    modify(doc, "first save");
    controller->sync_all();  // the editor runs: a background upload
    ASSERT_EQ(server->content(id), "first save");
    ASSERT_EQ(doc->entry("uploaded"), Json(true));

    save_keeping_time(doc, "FIRST SAVE");
    EXPECT_TRUE(doc->is_modified(/*win32api_check=*/false));
    controller->sync_all();
    EXPECT_EQ(server->content(id), "FIRST SAVE");
    EXPECT_FALSE(doc->is_modified(/*win32api_check=*/false)) << "the version the server holds is noted";
}

INSTANTIATE_TEST_SUITE_P(Saves, SameTimeSave,
                         ::testing::Values(SameTimeCase{"tus_in_place", Profiles::json_tus(), false},
                                           SameTimeCase{"tus_word_way", Profiles::json_tus(), true},
                                           SameTimeCase{"webdav_in_place", Profiles::webdav(), false},
                                           SameTimeCase{"form_word_way", Profiles::form(), true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- a save during a WebDAV PUT or a form upload ------------------------------------------------

struct BodyRouteCase {
    const char* name;
    Json profile;
    const char* operation;
};

class SaveDuringBody : public UploadVersions, public ::testing::WithParamInterface<BodyRouteCase> {
protected:
    // The editor writing `content` over the file in place a second from now, once the transfer runs.
    static std::thread save_in_place_later(const fs::path& file, const std::string& content) {
        return std::thread([file, content] {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            auto before = fs::last_write_time(file);
            std::fstream(file, std::ios::binary | std::ios::in | std::ios::out) << content;
            fs::last_write_time(file, before + std::chrono::seconds(2));
        });
    }
};

// The server reads the body slowly (2 MiB/s for 16 MiB), and the editor writes a new version of
// the same size into the file once the transfer runs: bytes of the old version went out already,
// those of the new one would follow.
TEST_P(SaveDuringBody, TheTransferEndsAsChangedAndTheNewVersionFollows) {
    const BodyRouteCase& c = GetParam();
    DocumentPtr doc = doc_in_work(c.profile, "Body.bin");
    ASSERT_TRUE(doc);
    const std::string first = pattern(16 * MiB, 3), second = pattern(16 * MiB, 4);
    modify(doc, first);
    server->fault(id, Json{{"operation", c.operation}, {"read_bytes_per_second", 2 * MiB}});

    std::thread editor = save_in_place_later(doc->filename, second);
    controller->sync_all();  // the editor still runs: a background upload
    editor.join();

    const std::string after_first_pass = server->content(id);
    EXPECT_TRUE(after_first_pass == "original" || after_first_pass == first)
        << "the server holds " << after_first_pass.size() << " bytes of neither version";
    if (after_first_pass == "original") {
        EXPECT_TRUE(shown("notify").empty()) << "\"Document saved\" for a transfer that was cut off";
        EXPECT_FALSE(doc->metadata.contains("uploaded"));
    }
    EXPECT_TRUE(doc->is_modified(/*win32api_check=*/false));
    EXPECT_TRUE(doc->metadata.contains("upload_failed_at") || after_first_pass == first);
    EXPECT_TRUE(shown("alert").empty());
    EXPECT_TRUE(shown("prompt").empty());

    clock.advance(31);
    controller->sync_all();
    EXPECT_TRUE(same_content(server->content(id), second));
    EXPECT_EQ(doc->entry("uploaded"), Json(true));
}

// At the close, the same: the document goes to the retry list without a dialog, and the retry
// sends the new version.
TEST_P(SaveDuringBody, AtTheCloseTheDocumentIsSentAgain) {
    const BodyRouteCase& c = GetParam();
    DocumentPtr doc = doc_in_work(c.profile, "Closing.bin");
    ASSERT_TRUE(doc);
    const std::string first = pattern(16 * MiB, 5), second = pattern(16 * MiB, 6);
    modify(doc, first);
    server->fault(id, Json{{"operation", c.operation}, {"read_bytes_per_second", 2 * MiB}});
    close_editor(doc);
    std::thread editor = save_in_place_later(doc->filename, second);
    controller->sync_all();
    editor.join();
    const std::string after_close = server->content(id);
    ASSERT_TRUE(after_close == "original" || after_close == first)
        << "the server holds " << after_close.size() << " bytes of neither version";
    if (after_close == first) GTEST_SKIP() << "the whole body had been read before the save";
    EXPECT_EQ(controller->retry_sync_docs, std::vector<DocumentPtr>{doc});
    EXPECT_TRUE(adapter->shown.empty()) << adapter->shown[0].title;

    clock.advance(31);
    controller->sync_all();
    EXPECT_TRUE(same_content(server->content(id), second));
    EXPECT_FALSE(in_store(doc));
}

INSTANTIATE_TEST_SUITE_P(Routes, SaveDuringBody,
                         ::testing::Values(BodyRouteCase{"form", Profiles::form(), "upload_form"},
                                           BodyRouteCase{"webdav", Profiles::webdav(), "put"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- a download and a local copy without a record ----------------------------------------------

TEST_F(UploadVersions, ADownloadMovesALocalCopyWithoutARecordToTheDeletedDocumentsFirst) {
    id = server->create_document(Profiles::json_tus(), "server version", "Orphan.txt");
    const std::string link = server->link("checkout", Json::array({id}));
    DocumentPtr doc = edit(link);
    ASSERT_TRUE(doc);
    const fs::path file = doc->filename;
    const fs::path record = file.parent_path() / "metadata.json";
    ASSERT_TRUE(fs::exists(record));
    modify(doc, "edits that never reached the server");
    // The record is lost (a clean-up that stopped half-way, or a record that cannot be read),
    // the copy with its edits stays.
    doc.reset();
    restart();
    fs::remove(record);
    restart();
    ASSERT_TRUE(controller->documents().empty());
    server->set_state(id, Json{{"lock", nullptr}, {"checked_out_by", nullptr}});

    DocumentPtr again = edit(link);
    ASSERT_TRUE(again);
    EXPECT_EQ(local_content(again), "server version");
    fs::path kept = adapter->documents_store_path().parent_path() / DELETED_DOCUMENTS_FOLDER / "Orphan.txt";
    ASSERT_TRUE(fs::exists(kept)) << "the copy without a record was not kept";
    std::ifstream in(kept, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "edits that never reached the server");
}

// ---- the texts after a refused upload -----------------------------------------------------------

TEST_F(UploadVersions, AfterARefusedUploadTheTextsSayTheChangesAreOnlyInTheLocalCopy) {
    DocumentPtr doc = doc_in_work(Profiles::json_tus(), "Refused.txt");
    ASSERT_TRUE(doc);
    // An earlier save reached the server.
    modify(doc, "first save");
    controller->sync_all();
    ASSERT_EQ(server->content(id), "first save");

    // The next one is refused, and the lock service still holds the lock after the unlock.
    modify(doc, "second save");
    server->fault(id, Json{{"operation", "tus_patch"}, {"status", 412}});
    server->fault(id, Json{{"operation", "unlock"}, {"status", 200}, {"body", Json{{"locked", true}}}});
    adapter->prompt_answers = {true};  // check it out again in the browser, keep the copy
    EXPECT_FALSE(controller->put(*doc));

    const std::string path = unicode::path_to_utf8(doc->filename);
    ASSERT_EQ(adapter->shown.size(), 2u);
    EXPECT_EQ(adapter->shown[0].title, "Could not unlock");
    EXPECT_EQ(adapter->shown[0].message,
              "The document \"Refused.txt\" could not be unlocked on the server side, and your changes are not on "
              "the server: their last upload did not go through. They are in the local copy:\n" +
                  path + "\n\nPlease contact your support if this happens more often.");
    EXPECT_EQ(adapter->shown[1].title, "Document not checked out");
    EXPECT_NE(adapter->shown[1].message.find("Your changes are not on the server; they are in the local copy:\n" +
                                             path + "\n\n"),
              std::string::npos)
        << adapter->shown[1].message;
    for (const auto& s : adapter->shown) EXPECT_EQ(s.message.find("saved successfully"), std::string::npos);
    EXPECT_EQ(local_content(doc), "second save");
    EXPECT_EQ(server->content(id), "first save");
}

TEST_F(UploadVersions, CouldNotUnlockSaysSavedOnlyAfterAnUploadThatWentThrough) {
    struct Case {
        const char* name;
        bool upload;   // a save is uploaded before the unlock
        bool saved;    // the text says the changes were saved
    };
    for (const Case& c : {Case{"after an upload", true, true}, Case{"nothing uploaded", false, false}}) {
        SCOPED_TRACE(c.name);
        adapter->shown.clear();
        DocumentPtr doc = doc_in_work(Profiles::json_tus(), std::string("Unlock-") + (c.upload ? "a" : "b") + ".txt");
        ASSERT_TRUE(doc);
        if (c.upload) {
            modify(doc, "saved");
            ASSERT_TRUE(controller->put(*doc));
        }
        server->fault(id, Json{{"operation", "unlock"}, {"status", 200}, {"body", Json{{"locked", true}}}});
        EXPECT_EQ(controller->unlock(*doc), false);
        auto alerts = shown("alert");
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].first, "Could not unlock");
        EXPECT_EQ(alerts[0].second.find("saved successfully") != std::string::npos, c.saved) << alerts[0].second;
    }
}

}  // namespace
}  // namespace tessark::test
