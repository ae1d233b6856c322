// The recycle bin for real (SHFileOperationW under Wine), and the exclusive second reading of
// a file's modification time with which a document held open by another program counts as
// modified.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "support/scripted_adapter.h"
#include "tessark/base/clock.h"
#include "tessark/docs/document.h"
#include "tessark/docs/document_store.h"
#include "tessark/base/util/exclusive_mtime.h"
#include "win32/platform/trash.h"

namespace {

namespace fs = std::filesystem;

// Tests the recycle-bin move and the exclusive modification-time reading against the real file
// system. Each test makes its own randomly named folder under the temporary directory and writes
// files into it. ExclusiveHold opens a file with no sharing, so that move_to_trash, the store's
// delete and exclusive_mtime all meet a file another program holds. RecordingSleeper is passed
// wherever a retry would pause, so the pause schedule can be asserted without waiting. The
// DocumentStore test routes the ScriptedAdapter's trash callback to the real move_to_trash and
// counts the adapter's trashed entries for each removal mode.
class RecordingSleeper : public tessark::Sleeper {
public:
    std::vector<double> pauses;
    // Records each pause instead of sleeping, so retry schedules are checked without any wait.
    void sleep(double seconds) override { pauses.push_back(seconds); }
};

fs::path fresh_folder() {
    // Each call seeds anew and appends a 64-bit random number to the folder name.
    std::mt19937_64 rng(std::random_device{}());
    fs::path folder = fs::temp_directory_path() / ("tk-trash-" + std::to_string(rng()));
    fs::create_directories(folder);
    return folder;
}

void write(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Holds a file open with no sharing, as an editor does.
class ExclusiveHold {
public:
    // Share mode 0 denies other opens of the file until the destructor closes the handle.
    explicit ExclusiveHold(const fs::path& path)
        : handle_(CreateFileW(path.wstring().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr)) {}
    ~ExclusiveHold() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    bool held() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

TEST(Trash, MovesAFileToTheRecycleBin) {
    fs::path folder = fresh_folder();
    fs::path file = folder / "report to trash.txt";
    write(file, "x");
    RecordingSleeper sleeper;
    EXPECT_TRUE(tessark::win32::move_to_trash(file, nullptr, sleeper));
    EXPECT_FALSE(fs::exists(file));
    // A file that is not held moves on the first attempt, so no pause is recorded.
    EXPECT_TRUE(sleeper.pauses.empty());
    fs::remove_all(folder);
}

TEST(Trash, FileHeldOpenFailsAfterEightAttempts) {
    fs::path folder = fresh_folder();
    fs::path file = folder / "held.txt";
    write(file, "x");
    RecordingSleeper sleeper;
    {
        ExclusiveHold hold(file);
        ASSERT_TRUE(hold.held());
        EXPECT_FALSE(tessark::win32::move_to_trash(file, nullptr, sleeper));
        EXPECT_TRUE(fs::exists(file));
    }
    // Seven pauses fall between eight attempts, each 1.5 times the last: 0.5, 0.75, 1.125 and so
    // on up to 5.6953125.
    EXPECT_EQ(sleeper.pauses, (std::vector<double>{0.5, 0.75, 1.125, 1.6875, 2.53125, 3.796875, 5.6953125}));
    // Once the closing scope has released the handle, the same file moves.
    EXPECT_TRUE(tessark::win32::move_to_trash(file, nullptr, sleeper));
    fs::remove_all(folder);
}

TEST(Trash, MissingFileIsAFailure) {
    RecordingSleeper sleeper;
    EXPECT_FALSE(tessark::win32::move_to_trash(fresh_folder() / "missing.txt", nullptr, sleeper));
}

// The store's three removal modes with the real recycle bin behind the adapter.
TEST(Trash, StoreRemovalModesWithTheRecycleBin) {
    fs::path root = fresh_folder();
    tessark::test::ScriptedAdapter adapter(root);
    RecordingSleeper sleeper;
    // Sends the adapter's trash callback to the real recycle bin, using the recording sleeper.
    adapter.on_move_to_trash = [&](const fs::path& path) { return tessark::win32::move_to_trash(path, nullptr, sleeper); };
    tessark::DocumentStore store(root / "Documents", adapter, tessark::system_clock(), sleeper);
    store.load();
    struct Mode {
        bool trash;
        bool keep;
        const char* setting;
    };
    int n = 0;
    for (const Mode& mode : {Mode{true, false, "0"}, Mode{false, false, "1"}, Mode{false, false, "0"}, Mode{false, true, "1"}}) {
        adapter.settings_values.user["AlwaysMoveToTrash"] = std::string(mode.setting);
        // n++ gives each mode its own 32-character checksum and folder, ending in 0 to 3; the
        // messages below print n, which is the mode's 1-based position.
        std::string checksum = std::string(31, 'a') + std::to_string(n++);
        fs::path folder = root / "Documents" / checksum;
        fs::create_directories(folder);
        write(folder / "doc.txt", "x");
        tessark::Document doc(folder / "doc.txt",
                              tessark::Metadata{{"checksum", checksum}, {"basename", "doc.txt"}, {"jwt", "t"}, {"action", "checkout"}});
        ASSERT_TRUE(store.save(doc));
        store.load();
        auto registered = store.get_document(checksum);
        ASSERT_TRUE(registered);
        std::size_t trashed_before = adapter.trashed.size();
        store.delete_document(*registered, mode.trash, mode.keep);
        EXPECT_FALSE(fs::exists(folder)) << n;
        // Keep never trashes; otherwise either the trash argument or the setting "1" does. The
        // four modes therefore expect 1, 1, 0 and 0 moves.
        bool to_trash = !mode.keep && (mode.trash || std::string(mode.setting) == "1");
        EXPECT_EQ(adapter.trashed.size(), trashed_before + (to_trash ? 1 : 0)) << n;
    }
    // After the four modes, the test expects a doc.txt in the Deleted Documents folder beside
    // Documents.
    EXPECT_TRUE(fs::exists(root / "Deleted Documents" / "doc.txt"));
    // A file held open cannot go to the recycle bin: the marker is left and the record stays.
    fs::path folder = root / "Documents" / std::string(32, 'b');
    fs::create_directories(folder);
    write(folder / "held.txt", "x");
    tessark::Document held(folder / "held.txt", tessark::Metadata{{"checksum", std::string(32, 'b')}, {"basename", "held.txt"},
                                                                  {"jwt", "t"}, {"action", "checkout"}});
    ASSERT_TRUE(store.save(held));
    store.load();
    {
        ExclusiveHold hold(folder / "held.txt");
        // Deletes with trash while the file is held open, so the move inside the adapter's
        // callback fails.
        store.delete_document(*store.get_document(std::string(32, 'b')), true, false);
    }
    EXPECT_TRUE(fs::exists(folder / "held.txt.tkdelete"));
    EXPECT_TRUE(fs::exists(folder / "metadata.json"));
    fs::remove_all(root);
}

TEST(ExclusiveMtime, SecondReadingSeesAFileHeldOpen) {
    fs::path folder = fresh_folder();
    fs::path file = folder / "doc.txt";
    write(file, "x");
    // 1700000000.25 s as a file time (100 ns since 1601).
    unsigned long long ticks = 1700000000ULL * 10000000ULL + 2500000ULL + 116444736000000000ULL;
    // Splits the 64-bit tick count into FILETIME's low and high 32-bit halves. 116444736000000000
    // is the number of ticks from 1601 to 1970, and 2500000 ticks are 0.25 s.
    FILETIME time{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
    {
        HANDLE handle = CreateFileW(file.wstring().c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(SetFileTime(handle, nullptr, nullptr, &time));
        CloseHandle(handle);
    }

    // With no other handle open, the exclusive reading answers the time just set, in seconds.
    auto second = tessark::exclusive_mtime(file);
    ASSERT_TRUE(second);
    EXPECT_NEAR(*second, 1700000000.25, 1e-6);

    tessark::Document doc(file, tessark::Metadata{{"synced_at", 1700000000.25}});
    RecordingSleeper sleeper;
    doc.sleeper = &sleeper;
    // synced_at equals the file's time, so the file counts as unmodified.
    EXPECT_FALSE(doc.is_modified(true));
    {
        ExclusiveHold hold(file);
        ASSERT_TRUE(hold.held());
        // While another handle holds the file, the reading answers 0.0.
        EXPECT_EQ(tessark::exclusive_mtime(file), 0.0);
        EXPECT_TRUE(doc.is_modified(true));   // another program holds it: modified
        EXPECT_FALSE(doc.is_modified(false));  // the check is off while the editor runs
    }
    // A missing file also answers 0.0.
    EXPECT_EQ(tessark::exclusive_mtime(fresh_folder() / "missing.txt"), 0.0);
    fs::remove_all(folder);
}

}  // namespace
