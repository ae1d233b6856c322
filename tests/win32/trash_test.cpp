// The recycle bin for real (SHFileOperationW under Wine), and the exclusive second reading of
// a file's modification time with which a document held open by another program counts as
// modified.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "tessark/clock.h"
#include "tessark/document.h"
#include "win32/platform/trash.h"

namespace {

namespace fs = std::filesystem;

class RecordingSleeper : public tessark::Sleeper {
public:
    std::vector<double> pauses;
    void sleep(double seconds) override { pauses.push_back(seconds); }
};

fs::path fresh_folder() {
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
    EXPECT_EQ(sleeper.pauses, (std::vector<double>{0.5, 0.75, 1.125, 1.6875, 2.53125, 3.796875, 5.6953125}));
    EXPECT_TRUE(tessark::win32::move_to_trash(file, nullptr, sleeper));
    fs::remove_all(folder);
}

TEST(Trash, MissingFileIsAFailure) {
    RecordingSleeper sleeper;
    EXPECT_FALSE(tessark::win32::move_to_trash(fresh_folder() / "missing.txt", nullptr, sleeper));
}

TEST(ExclusiveMtime, SecondReadingSeesAFileHeldOpen) {
    fs::path folder = fresh_folder();
    fs::path file = folder / "doc.txt";
    write(file, "x");
    auto sys = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000) + std::chrono::milliseconds(250));
    fs::last_write_time(file, std::chrono::file_clock::from_sys(sys));

    auto second = tessark::exclusive_mtime(file);
    ASSERT_TRUE(second);
    EXPECT_NEAR(*second, 1700000000.25, 1e-6);

    tessark::Document doc(file, tessark::Metadata{{"synced_at", 1700000000.25}});
    RecordingSleeper sleeper;
    doc.sleeper = &sleeper;
    EXPECT_FALSE(doc.is_modified(true));
    {
        ExclusiveHold hold(file);
        ASSERT_TRUE(hold.held());
        EXPECT_EQ(tessark::exclusive_mtime(file), 0.0);
        EXPECT_TRUE(doc.is_modified(true));   // another program holds it: modified
        EXPECT_FALSE(doc.is_modified(false));  // the check is off while the editor runs
    }
    EXPECT_EQ(tessark::exclusive_mtime(fresh_folder() / "missing.txt"), 0.0);
    fs::remove_all(folder);
}

}  // namespace
