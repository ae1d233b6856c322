/*
 * Tests the retrying file helpers with a sleeper that records pauses instead of waiting: a failing
 * system operation is tried six times with pauses growing by half each time, then its last error
 * is thrown, while other exceptions pass at once. It also checks open modes, large binary
 * transfers, remove, rmtree, move and getmtime, each in a fresh temporary directory.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <vector>

#include "tessark/base/clock.h"
#include "tessark/base/util/crypto.h"
#include "tessark/base/retrying.h"

namespace tessark {
namespace {

namespace fs = std::filesystem;

const std::vector<double> ALL_PAUSES = {0.5, 0.75, 1.125, 1.6875, 2.53125};

// Records the pauses instead of sleeping; can change the world before returning.
class RecordingSleeper : public Sleeper {
public:
    void sleep(double seconds) override {
        pauses.push_back(seconds);
        // The count is taken after recording, so the first pause passes 1 and the second 2.
        if (on_sleep) on_sleep(pauses.size());
    }
    std::vector<double> pauses;
    std::function<void(std::size_t)> on_sleep;
};

// SetUp gives each test a new random directory and TearDown removes it, ignoring errors so cleanup
// never fails a test.
class UtilRetrying : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("tk-retrying-" + crypto::random_hex(6));
        fs::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void write(const fs::path& path, std::string_view text) {
        // Writing and reading go through the retrying helpers with the fixture's sleeper, so a
        // helper that had to retry would show up in pauses.
        RetryingFile file = retrying_open(path, "wb", sleeper);
        file.write(text);
        file.close();
    }
    std::string read(const fs::path& path) { return retrying_open(path, "rb", sleeper).read_all(); }

    fs::path dir;
    RecordingSleeper sleeper;
};

TEST_F(UtilRetrying, FailingOpenIsTriedSixTimesWithGrowingPauses) {
    write(dir / "plain", "x");
    // A path below a regular file cannot be opened, whoever runs the test.
    EXPECT_THROW(retrying_open(dir / "plain" / "child", "wb", sleeper), fs::filesystem_error);
    EXPECT_EQ(sleeper.pauses, ALL_PAUSES);
}

TEST_F(UtilRetrying, OpenSucceedsOnceTheCauseGoesAway) {
    fs::path target = dir / "later" / "file.bin";
    // The parent directory appears during the second pause, so the third attempt succeeds and
    // exactly two pauses are recorded.
    sleeper.on_sleep = [&](std::size_t count) {
        if (count == 2) fs::create_directories(target.parent_path());
    };
    RetryingFile file = retrying_open(target, "wb", sleeper);
    EXPECT_TRUE(file.is_open());
    EXPECT_EQ(sleeper.pauses, (std::vector<double>{0.5, 0.75}));
}

TEST_F(UtilRetrying, ErrorsThatAreNotFromTheSystemAreNotRetried) {
    int calls = 0;
    // A logic_error is no system error, so the callable runs once and no pause is recorded.
    EXPECT_THROW(retrying_call("op", dir, [&]() -> int { ++calls; throw std::logic_error("bug"); }, sleeper),
                 std::logic_error);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(sleeper.pauses.empty());
}

TEST_F(UtilRetrying, TheLastErrorReachesTheCaller) {
    int calls = 0;
    try {
        retrying_call(
            "op", dir,
            [&]() -> int {
                ++calls;
                // The error code equals the attempt number, so code 6 proves the caller receives
                // the error of the last attempt, not the first.
                throw std::system_error(calls, std::generic_category(), "attempt");
            },
            sleeper);
        FAIL() << "no error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), 6);
    }
    EXPECT_EQ(calls, 6);
    EXPECT_EQ(sleeper.pauses, ALL_PAUSES);
}

TEST_F(UtilRetrying, FilesAreBinaryAndStreamInLargeChunks) {
    std::string data;
    // 5 << 19 is 2621440 bytes, 2.5 MiB; since 7 is odd, i * 7 % 256 runs through all 256 byte
    // values every 256 steps.
    for (int i = 0; data.size() < (5u << 19); ++i) data += static_cast<char>(i * 7 % 256);  // 2.5 MiB, every byte
    // Bare and CR LF line ends at the end would change length under text-mode translation.
    data += "line\nend\r\n";
    {
        RetryingFile out = retrying_open(dir / "big.bin", "w", sleeper);  // "b" is added: no line-end translation
        // Chunks of 1 << 20 bytes write the data in three calls, the last one short.
        for (std::size_t pos = 0; pos < data.size(); pos += 1 << 20) out.write(std::string_view(data).substr(pos, 1 << 20));
        out.close();
    }
    EXPECT_EQ(fs::file_size(dir / "big.bin"), data.size());
    RetryingFile in = retrying_open(dir / "big.bin", "r", sleeper);
    std::string back, chunk;
    while (!(chunk = in.read(1 << 20)).empty()) back += chunk;
    EXPECT_EQ(back, data);
    EXPECT_TRUE(sleeper.pauses.empty());
}

TEST_F(UtilRetrying, OpenModes) {
    write(dir / "f", "first");
    { retrying_open(dir / "f", "ab", sleeper).write("+more"); }
    EXPECT_EQ(read(dir / "f"), "first+more");
    write(dir / "f", "new");
    EXPECT_EQ(read(dir / "f"), "new");
    // A missing file is an error that is retried like any other before the throw.
    EXPECT_THROW(retrying_open(dir / "missing", "rb", sleeper), fs::filesystem_error);
    try {
        // A second sleeper keeps this attempt's pauses out of the fixture's record.
        RecordingSleeper quiet;
        retrying_open(dir / "missing", "rb", quiet);
    } catch (const fs::filesystem_error& error) {
        // The thrown error keeps the system code and the path that failed.
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
        EXPECT_EQ(error.path1(), dir / "missing");
    }
}

TEST_F(UtilRetrying, WritingToAFileOpenForReadingFails) {
    write(dir / "f", "x");
    RetryingFile file = retrying_open(dir / "f", "rb", sleeper);
    // Writing through a handle opened for reading raises a system_error.
    EXPECT_THROW(file.write("y"), std::system_error);
}

TEST_F(UtilRetrying, RemoveDeletesFilesOnly) {
    write(dir / "f", "x");
    retrying_remove(dir / "f", sleeper);
    EXPECT_FALSE(fs::exists(dir / "f"));
    EXPECT_TRUE(sleeper.pauses.empty());

    // Removing a file that no longer exists fails and goes through all six attempts.
    EXPECT_THROW(retrying_remove(dir / "f", sleeper), fs::filesystem_error);  // gone: an error, retried
    EXPECT_EQ(sleeper.pauses, ALL_PAUSES);

    fs::create_directories(dir / "sub");
    sleeper.pauses.clear();
    EXPECT_THROW(retrying_remove(dir / "sub", sleeper), fs::filesystem_error);
    EXPECT_TRUE(fs::exists(dir / "sub"));
    // A directory is not removed, also after five pauses; only their count is checked here.
    EXPECT_EQ(sleeper.pauses.size(), 5u);
}

TEST_F(UtilRetrying, RmtreeRemovesDirectoryTreesOnly) {
    fs::create_directories(dir / "tree" / "a" / "b");
    write(dir / "tree" / "a" / "b" / "f", "x");
    write(dir / "tree" / "g", "y");
    retrying_rmtree(dir / "tree", sleeper);
    EXPECT_FALSE(fs::exists(dir / "tree"));
    EXPECT_TRUE(sleeper.pauses.empty());

    EXPECT_THROW(retrying_rmtree(dir / "tree", sleeper), fs::filesystem_error);
    EXPECT_EQ(sleeper.pauses, ALL_PAUSES);

    write(dir / "file", "x");
    // rmtree refuses a regular file and leaves it in place, after the usual retries.
    EXPECT_THROW(retrying_rmtree(dir / "file", sleeper), fs::filesystem_error);
    EXPECT_TRUE(fs::exists(dir / "file"));
}

TEST_F(UtilRetrying, MoveRenamesIntoDirectoriesAndOverFiles) {
    write(dir / "a.txt", "A");
    fs::create_directories(dir / "target");
    // Moving into an existing directory keeps the name and returns the new full path.
    EXPECT_EQ(retrying_move(dir / "a.txt", dir / "target", sleeper), dir / "target" / "a.txt");
    EXPECT_EQ(read(dir / "target" / "a.txt"), "A");
    EXPECT_FALSE(fs::exists(dir / "a.txt"));

    write(dir / "b.txt", "B");
    // A file target is replaced, and the returned path is the target itself.
    EXPECT_EQ(retrying_move(dir / "b.txt", dir / "target" / "a.txt", sleeper), dir / "target" / "a.txt");
    EXPECT_EQ(read(dir / "target" / "a.txt"), "B");

    fs::create_directories(dir / "folder" / "inner");
    write(dir / "folder" / "inner" / "c", "C");
    // A whole directory can be renamed with its contents.
    retrying_move(dir / "folder", dir / "moved", sleeper);
    EXPECT_EQ(read(dir / "moved" / "inner" / "c"), "C");
    EXPECT_TRUE(sleeper.pauses.empty());
}

TEST_F(UtilRetrying, MoveFailuresAreRetriedAndReported) {
    write(dir / "a.txt", "A");
    fs::create_directories(dir / "target");
    write(dir / "target" / "a.txt", "old");
    // An entry of the same name in the target directory is not replaced.
    EXPECT_THROW(retrying_move(dir / "a.txt", dir / "target", sleeper), fs::filesystem_error);
    EXPECT_EQ(read(dir / "target" / "a.txt"), "old");
    EXPECT_EQ(sleeper.pauses, ALL_PAUSES);

    sleeper.pauses.clear();
    EXPECT_THROW(retrying_move(dir / "missing", dir / "x", sleeper), fs::filesystem_error);
    EXPECT_EQ(sleeper.pauses, ALL_PAUSES);
    // After the failed moves the source is still present.
    EXPECT_TRUE(fs::exists(dir / "a.txt"));
}

TEST_F(UtilRetrying, GetmtimeGivesEpochSeconds) {
    write(dir / "f", "x");
    double now = system_clock().now();
    // getmtime returns seconds since the epoch, like the clock, within ten seconds of now.
    EXPECT_NEAR(retrying_getmtime(dir / "f", sleeper), now, 10.0);

    // Differences of the file times come back exactly (both set the same way: the standard
    // library's setter keeps whole seconds only on some systems).
    write(dir / "g", "y");
    auto base = fs::last_write_time(dir / "f");
    // Setting f to its own time passes both files through the same setter, so any rounding hits
    // both alike.
    fs::last_write_time(dir / "f", base);
    fs::last_write_time(dir / "g", base - std::chrono::hours(24) - std::chrono::seconds(3));
    // 24 hours and 3 seconds are 86403 seconds, expected to within a millisecond.
    EXPECT_NEAR(retrying_getmtime(dir / "f", sleeper) - retrying_getmtime(dir / "g", sleeper), 86403.0, 1e-3);
    EXPECT_TRUE(sleeper.pauses.empty());

    // A missing file fails after all six attempts with a filesystem_error.
    EXPECT_THROW(retrying_getmtime(dir / "missing", sleeper), fs::filesystem_error);
    EXPECT_EQ(sleeper.pauses, ALL_PAUSES);
}

}  // namespace
}  // namespace tessark
