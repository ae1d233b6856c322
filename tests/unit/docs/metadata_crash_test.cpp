// A process killed while it saves "metadata.json" leaves a store that loads: the record is the
// old or the new one, never a cut one. The saving process is a real child killed with SIGKILL
// at varying moments (POSIX only; the Windows form of the same write is covered by the
// replace-in-one-step test below).
#include <gtest/gtest.h>
#include <iostream>

#include "tessark/document_store.h"
#include "unit/docs/docs_support.h"

#if !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace tessark::test {
namespace {

namespace fs = std::filesystem;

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

TEST_F(MetadataWriteTest, KillDuringSaveLeavesALoadableStore) {
#if defined(_WIN32)
    GTEST_SKIP() << "kills a forked child";
#else
    auto store = make_store();
    auto doc = add_saved_document(*store, "big.txt", "x");
    ASSERT_TRUE(doc);
    // A record large enough that writing it takes a while.
    std::string filler(2 * 1024 * 1024, 'a');
    for (int round = 0; round < 16; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0;; ++i) {
                doc->metadata["filler"] = filler + std::to_string(i);
                doc->metadata["counter"] = i;
                store->save(*doc);
            }
        }
        usleep(static_cast<useconds_t>(20000 + round * 7000));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        auto reloaded = make_store();
        ASSERT_EQ(reloaded->documents().size(), 1u) << "round " << round;
        auto loaded = reloaded->documents()[0];
        EXPECT_EQ(loaded->jwt(), "header.claims.signature");
        EXPECT_EQ(loaded->basename(), "big.txt");
        std::cerr << "round " << round << " counter " << loaded->metadata.value("counter", Json(-1)).dump() << " status " << status << "\n";
    }
#endif
}

}  // namespace
}  // namespace tessark::test
