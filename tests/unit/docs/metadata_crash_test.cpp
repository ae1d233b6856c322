// A process killed while it saves "metadata.json" leaves a store that loads: the record is the
// old or the new one, never a cut one. The saving process is a real child (this test program
// started again with only the save loop below selected), killed (SIGKILL, TerminateProcess)
// at random moments of its save loop or as soon as a save has started its new file. A temporary
// file left beside the record shows that a kill landed inside a save, between the start of the
// new file and its rename over the old one; the test goes on until that happened a few times.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "support/child_process.h"
#include "support/scripted_adapter.h"
#include "tessark/docs/document_store.h"
#include "tessark/base/util/durable_write.h"
#include "unit/docs/docs_support.h"

namespace tessark::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* STORE_VARIABLE = "TK_SAVE_LOOP_STORE";
// The child's stdout is in text mode on Windows, so the marker carries no line end.
constexpr const char* SAVING = "TK-SAVING";
// Large enough that writing and flushing one record takes a good part of the loop.
constexpr std::size_t FILLER_BYTES = 64 * 1024;

std::string filler() { return std::string(FILLER_BYTES, 'f'); }

bool is_temporary_record(const fs::path& path) {
    std::string name = path.filename().string();
    return name.rfind("metadata.json.", 0) == 0 && name.size() > 18 && name.substr(name.size() - 4) == ".tmp";
}

int temporary_records(const fs::path& folder) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(folder)) count += is_temporary_record(entry.path()) ? 1 : 0;
    return count;
}

class MetadataWriteTest : public StoreTest {};

TEST_F(MetadataWriteTest, ReplaceLeavesNoTemporaryFile) {
    fs::path target = root / "metadata.json";
    write_file(target, "old");
    replace_file_durably(target, "new content");
    EXPECT_EQ(read_file(target), "new content");
    int files = 0;
    for (const auto& entry : fs::directory_iterator(root)) files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1);
}

// The child's part: saves the store's one document over and over until it is killed.
TEST(MetadataSaveChild, SaveLoop) {
    const char* directory = std::getenv(STORE_VARIABLE);
    if (!directory || !*directory) GTEST_SKIP() << "runs only as the child of KillDuringSaveLeavesALoadableStore";
    fs::path store_dir(directory);
    ScriptedAdapter adapter(store_dir.parent_path());
    SetClock clock;
    NoSleeper sleeper;
    DocumentStore store(store_dir, adapter, clock, sleeper);
    store.load();
    ASSERT_EQ(store.documents().size(), 1u);
    auto doc = store.documents()[0];
    const std::string text = filler();
    for (long i = doc->metadata.value("counter", 0L) + 1;; ++i) {
        doc->metadata["filler"] = text;
        doc->metadata["counter"] = i;
        ASSERT_TRUE(store.save(*doc));
        if (i % 2 == 1) {
            std::puts(SAVING);
            std::fflush(stdout);
        }
    }
}

TEST_F(MetadataWriteTest, KillDuringSaveLeavesALoadableStore) {
    auto store = make_store();
    auto doc = add_saved_document(*store, "big.txt", "x", Metadata{{"filler", filler()}, {"counter", 0}});
    ASSERT_TRUE(doc);
    const fs::path folder = doc->filename.parent_path();
    std::mt19937 rng(std::random_device{}());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int rounds = 0, inside_a_save = 0;
    long last_counter = 0;
    while (rounds < 10 || (inside_a_save < 3 && rounds < 150 && std::chrono::steady_clock::now() < deadline)) {
        ++rounds;
        ChildOptions options;
        options.environment[STORE_VARIABLE] = store_dir().string();
        ChildProcess child(current_executable(), {"--gtest_filter=MetadataSaveChild.SaveLoop", "--gtest_color=no"},
                           options);
        // Wait until it saves in a loop, then let it run a little and kill it wherever it is.
        std::string out;
        const auto started = std::chrono::steady_clock::now();
        while (out.find(SAVING) == std::string::npos &&
               std::chrono::steady_clock::now() - started < std::chrono::seconds(60)) {
            std::string next = child.wait_for_output(out.size() + 1, 60);
            if (next.size() == out.size()) break;  // closed or timed out
            out = std::move(next);
        }
        ASSERT_NE(out.find(SAVING), std::string::npos) << "the saving child did not start\n" << out << child.error();
        if (rounds % 2 == 0) {
            // At a random moment.
            std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 60000)(rng)));
        } else {
            // As soon as a save has begun its new file (it may have been renamed by the time the
            // kill arrives).
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (temporary_records(folder) == 0 && std::chrono::steady_clock::now() < give_up) {
            }
        }
        ASSERT_FALSE(child.wait(0).has_value()) << "the child ended by itself\n" << child.output() << child.error();

        inside_a_save += temporary_records(folder) > 0 ? 1 : 0;
        auto reloaded = make_store();
        ASSERT_EQ(reloaded->documents().size(), 1u) << "round " << rounds;
        auto loaded = reloaded->documents()[0];
        EXPECT_EQ(loaded->jwt(), "header.claims.signature");
        EXPECT_EQ(loaded->text("filler"), filler());
        long counter = loaded->metadata.value("counter", -1L);
        EXPECT_GE(counter, last_counter) << "round " << rounds;
        last_counter = counter;
        EXPECT_EQ(temporary_records(folder), 0) << "the reload removes what a cut save left";
    }
    std::printf("%d rounds, %d kills inside a save, %ld saves\n", rounds, inside_a_save, last_counter);
    EXPECT_GE(inside_a_save, 1) << "no kill landed inside a save in " << rounds << " rounds";
    EXPECT_GT(last_counter, 0);
}

}  // namespace
}  // namespace tessark::test
