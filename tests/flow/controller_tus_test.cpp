// The resumable route when the local file changes under an upload: a writer that saves while the
// chunks go out, and a save between a lost connection and the next attempt. What the server takes
// is always one whole version, and an upload of a version that is no longer the local file's is
// not recorded as the document's state.
#include <atomic>
#include <chrono>
#include <thread>

#include "flow/flow_support.h"

namespace tessark::test {
namespace {

class TusChange : public FlowTest {
protected:
    DocumentPtr doc_in_work(const std::string& name) { return edit_new_document(Profiles::json_tus(), name, id); }
    std::size_t patches() { return server->requests(id, "tus_patch").size(); }
    // The editor saving `content` as soon as the server has the first chunk's PATCH, or `later`
    // after that (it gives up after a minute); `saved` tells whether it did.
    std::thread save_after_first_chunk(const DocumentPtr& doc, std::string content, std::atomic<bool>& saved,
                                       std::chrono::milliseconds later = std::chrono::milliseconds(0)) {
        return std::thread([this, doc, content = std::move(content), &saved, later] {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (std::chrono::steady_clock::now() < deadline) {
                if (patches() >= 1) {
                    std::this_thread::sleep_for(later);
                    modify(doc, content);
                    saved = true;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    std::string id;
};

// Large contents compared without printing them.
::testing::AssertionResult same_content(const std::string& actual, const std::string& expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
    return ::testing::AssertionFailure() << "contents differ: " << actual.size() << " bytes, expected "
                                         << expected.size() << ", first difference at " << at;
}

struct WriterCase {
    const char* name;
    std::size_t new_size;
};

// A writer saves a new version once the first of three chunks has arrived (the server holds the
// second PATCH for a while before reading it).
class TusWriter : public TusChange, public ::testing::WithParamInterface<WriterCase> {};

TEST_P(TusWriter, TheChangedUploadIsNotCompletedAndTheNextPassSendsTheNewVersion) {
    const std::size_t MiB = 1024 * 1024;
    DocumentPtr doc = doc_in_work("Written.bin");
    ASSERT_TRUE(doc);
    std::string first = pattern(12 * MiB, 1);
    std::string second = pattern(GetParam().new_size, 2);
    modify(doc, first);
    server->fault(id, Json{{"operation", "tus_patch"}, {"delay_ms", 3000}, {"skip", 1}});

    std::atomic<bool> written{false};
    std::thread writer = save_after_first_chunk(doc, second, written);
    controller->sync_all();  // the editor still runs: a background upload
    writer.join();
    ASSERT_TRUE(written) << "the first chunk never arrived";

    // The server has one whole version or nothing new: the first version when every chunk of it
    // had been read before the save (the next chunk is read while one goes out), otherwise the
    // upload was never completed. Never a mixture.
    const std::string after_first_pass = server->content(id);
    EXPECT_TRUE(after_first_pass == "original" || after_first_pass == first)
        << "the server holds " << after_first_pass.size() << " bytes of neither version";
    if (after_first_pass == first)
        EXPECT_EQ(patches(), 3u);
    else
        EXPECT_LE(patches(), 2u);
    EXPECT_FALSE(doc->metadata.contains("uploaded"));
    EXPECT_TRUE(doc->metadata.contains("upload_failed_at"));
    EXPECT_TRUE(adapter->shown.empty());
    bool logged = false;
    for (const auto& r : capture->records)
        if (r.message == "Controller#upload_via_api() -> Written.bin changed while it was uploaded; it is uploaded "
                         "again later.")
            logged = true;
    EXPECT_TRUE(logged);

    clock.advance(31);
    controller->sync_all();
    EXPECT_TRUE(same_content(server->content(id), second));
    EXPECT_EQ(doc->entry("uploaded"), Json(true));
    EXPECT_EQ(server->requests(id, "tus_create").size(), 2u);
    EXPECT_TRUE(adapter->shown.empty());
}

INSTANTIATE_TEST_SUITE_P(Saves, TusWriter,
                         ::testing::Values(WriterCase{"same_size", 12 * 1024 * 1024},
                                           WriterCase{"shrunk", 6 * 1024 * 1024 + 17},
                                           WriterCase{"grown", 14 * 1024 * 1024}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TusChange, AtTheCloseAChangeDuringTheUploadQueuesTheDocumentWithoutADialog) {
    const std::size_t MiB = 1024 * 1024;
    DocumentPtr doc = doc_in_work("Closing.bin");
    ASSERT_TRUE(doc);
    std::string first = pattern(11 * MiB, 3);
    std::string second = pattern(11 * MiB, 4);
    modify(doc, first);
    server->fault(id, Json{{"operation", "tus_patch"}, {"delay_ms", 3000}, {"skip", 1}});
    close_editor(doc);
    std::atomic<bool> written{false};
    std::thread writer = save_after_first_chunk(doc, second, written);
    controller->sync_all();  // the final upload, with dialogs
    writer.join();
    ASSERT_TRUE(written) << "the first chunk never arrived";
    EXPECT_TRUE(adapter->shown.empty());
    EXPECT_EQ(adapter->checkin_dialog_calls, 0);
    EXPECT_EQ(controller->retry_sync_docs, std::vector<DocumentPtr>{doc});
    // Nothing new, or the whole first version read before the save; either is not checked in.
    const std::string at_close = server->content(id);
    EXPECT_TRUE(at_close == "original" || at_close == first) << at_close.size() << " bytes of neither version";
    EXPECT_TRUE(doc->is_locked());

    clock.advance(31);
    controller->sync_all();  // the retry uploads the version now on disk, then checks it in
    EXPECT_EQ(adapter->checkin_dialog_calls, 1);
    EXPECT_TRUE(same_content(server->content(id, 1), second));
    EXPECT_TRUE(controller->documents().empty());
}

// The connection is lost in the middle of the second chunk; the editor then saves a new version.
// The next attempt finishes the version the server has the start of, from the snapshot, sending
// only what the server lacks, and does not count it as the document's state; the one after sends
// the new version.
TEST_F(TusChange, AfterALostConnectionTheRetryFinishesTheSnapshotThenTheNewVersionFollows) {
    const std::size_t MiB = 1024 * 1024;
    DocumentPtr doc = doc_in_work("Dropped.bin");
    ASSERT_TRUE(doc);
    std::string first = pattern(12 * MiB, 5);
    std::string second = pattern(9 * MiB, 6);
    modify(doc, first);
    server->fault(id, Json{{"operation", "tus_patch"}, {"drop_after_bytes", 524288}, {"skip", 1}});
    controller->sync_all();
    EXPECT_TRUE(doc->metadata.contains("upload_failed_at"));
    EXPECT_EQ(server->content(id), "original");

    modify(doc, second);
    clock.advance(31);
    controller->sync_all();
    EXPECT_TRUE(same_content(server->content(id), first));  // the whole first version, not a mixture
    EXPECT_FALSE(doc->metadata.contains("uploaded"));
    EXPECT_EQ(server->requests(id, "tus_create").size(), 1u);
    auto heads = server->requests(id, "tus_head");
    ASSERT_EQ(heads.size(), 1u);
    std::uint64_t resent = 0;
    for (const auto& p : server->requests(id, "tus_patch"))
        if (p["seq"].get<std::uint64_t>() > heads[0]["seq"].get<std::uint64_t>())
            resent += p["body_size"].get<std::uint64_t>();
    EXPECT_EQ(resent, first.size() - (5 * MiB + 524288));

    clock.advance(31);
    controller->sync_all();
    EXPECT_TRUE(same_content(server->content(id), second));
    EXPECT_EQ(doc->entry("uploaded"), Json(true));
    EXPECT_EQ(server->requests(id, "tus_create").size(), 2u);
    EXPECT_TRUE(adapter->shown.empty());
}

// The editor saves while the second chunk is on its way, and then the connection is lost. What
// the server lacks of the first version cannot be had any more, so nothing is kept for a resume:
// the next attempt starts a new upload with the version now on disk.
TEST_F(TusChange, AConnectionLostAfterASaveIsNotResumed) {
    const std::size_t MiB = 1024 * 1024;
    DocumentPtr doc = doc_in_work("SavedThenDropped.bin");
    ASSERT_TRUE(doc);
    std::string first = pattern(12 * MiB, 8);
    std::string second = pattern(8 * MiB, 9);
    modify(doc, first);
    // The server holds the second PATCH for 3 s before it reads it, then cuts it off.
    server->fault(id, Json{{"operation", "tus_patch"}, {"delay_ms", 3000}, {"drop_after_bytes", 524288}, {"skip", 1}});
    // The second chunk is on its way well before the save.
    std::atomic<bool> saved{false};
    std::thread writer = save_after_first_chunk(doc, second, saved, std::chrono::milliseconds(500));
    controller->sync_all();
    writer.join();
    ASSERT_TRUE(saved);
    EXPECT_TRUE(doc->metadata.contains("upload_failed_at"));
    EXPECT_EQ(server->content(id), "original");

    clock.advance(31);
    controller->sync_all();
    EXPECT_TRUE(same_content(server->content(id), second));
    EXPECT_EQ(doc->entry("uploaded"), Json(true));
    EXPECT_EQ(server->requests(id, "tus_create").size(), 2u);
    EXPECT_TRUE(server->requests(id, "tus_head").empty());
    EXPECT_TRUE(adapter->shown.empty());
}

// An upload the server no longer knows (expired, or removed with the checkout) is not resumed:
// the next attempt starts a new one.
TEST_F(TusChange, AnUploadTheServerNoLongerKnowsStartsAnew) {
    const std::size_t MiB = 1024 * 1024;
    DocumentPtr doc = doc_in_work("Gone.bin");
    ASSERT_TRUE(doc);
    std::string content = pattern(7 * MiB, 7);
    modify(doc, content);
    server->fault(id, Json{{"operation", "tus_patch"}, {"drop_after_bytes", 524288}, {"skip", 1}});
    controller->sync_all();
    server->fault(id, Json{{"operation", "tus_head"}, {"status", 404}});
    clock.advance(31);
    controller->sync_all();
    EXPECT_TRUE(same_content(server->content(id), content));
    EXPECT_EQ(doc->entry("uploaded"), Json(true));
    EXPECT_EQ(server->requests(id, "tus_create").size(), 2u);
    EXPECT_TRUE(adapter->shown.empty());
}

}  // namespace
}  // namespace tessark::test
