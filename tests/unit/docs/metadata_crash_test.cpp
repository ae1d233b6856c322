// A process killed while it saves "metadata.json" leaves a store that loads: the record is the
// old or the new one, never a cut one. The saving process is a real child killed with SIGKILL
// at varying moments of its save loop (POSIX only: it forks; the Windows form of the same
// write, MoveFileExW over the old file, is covered by the replace test below).
#include <gtest/gtest.h>

#include <random>

#include "tessark/document_store.h"
#include "unit/docs/docs_support.h"

#if !defined(_WIN32)
#include <poll.h>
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
    std::string filler(64 * 1024, 'a');
    std::mt19937 rng(std::random_device{}());
    int interrupted_saves = 0;
    for (int round = 0; round < 20; ++round) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            for (int i = 1;; ++i) {
                doc->metadata["filler"] = filler;
                doc->metadata["counter"] = i;
                if (!store->save(*doc)) _exit(3);
                if (i == 1) {
                    char byte = 1;
                    if (write(ready[1], &byte, 1) != 1) _exit(4);
                }
            }
        }
        close(ready[1]);
        // Once the child saves in a loop, let it run a little and kill it wherever it is.
        pollfd wait_for{ready[0], POLLIN, 0};
        ASSERT_EQ(poll(&wait_for, 1, 60000), 1) << "the saving child did not start";
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        usleep(std::uniform_int_distribution<useconds_t>(0, 40000)(rng));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << status;

        auto reloaded = make_store();
        ASSERT_EQ(reloaded->documents().size(), 1u) << "round " << round;
        auto loaded = reloaded->documents()[0];
        EXPECT_EQ(loaded->jwt(), "header.claims.signature");
        EXPECT_EQ(loaded->text("filler"), filler);
        EXPECT_GE(loaded->metadata.value("counter", 0), 1);
        interrupted_saves += loaded->metadata.value("counter", 0) > 1 ? 1 : 0;
    }
    EXPECT_GT(interrupted_saves, 0);
#endif
}

}  // namespace
}  // namespace tessark::test
