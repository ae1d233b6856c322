// The data directory and known folders. On Windows (under Wine) the tests set
// "AppDataDirFolderId" in the real registry and put the earlier values back afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "settings_test_support.h"
#include "tessark/base/app_data.h"
#include "tessark/base/settings.h"

namespace tessark::test {
namespace {

namespace fs = std::filesystem;

// Folder identifiers used below. UNKNOWN is well formed but resolves to no folder.
constexpr const char* ROAMING = "{3EB685DB-65F9-4CF6-A03A-E3EF65729F3D}";
constexpr const char* LOCAL = "{F1B32785-6FBA-4FCF-9D55-7B8E7F157091}";
constexpr const char* DOCUMENTS = "{FDD39AD0-238F-46AF-ADB4-6C85480369C7}";
constexpr const char* MUSIC = "{4BD8D571-6D19-48D3-BE97-422220080E43}";
constexpr const char* UNKNOWN = "{00000000-0000-0000-0000-000000000001}";

TEST(KnownFolders, MalformedAndUnknownIdentifiersAreAbsent) {
    // Must all be absent: the empty string, a non-identifier, each missing brace, a non-hex digit
    // G, and a well-formed unknown identifier.
    for (const char* id : {"", "not a guid", "{3EB685DB-65F9-4CF6-A03A-E3EF65729F3D", "3EB685DB-65F9-4CF6-A03A-E3EF65729F3D}",
                           "{3EB685DB-65F9-4CF6-A03A-E3EF65729F3G}", UNKNOWN}) {
        EXPECT_EQ(get_known_folder_path(id), std::nullopt) << id;
    }
}

TEST(KnownFolders, DocumentsAndApplicationDataResolve) {
    for (const char* id : {DOCUMENTS, ROAMING, LOCAL}) {
        auto path = get_known_folder_path(id);
        ASSERT_TRUE(path) << id;
        // Each resolved folder must be an absolute path.
        EXPECT_TRUE(path->is_absolute()) << path->string();
    }
    // Either case of the hexadecimal digits names the same folder.
    EXPECT_EQ(get_known_folder_path("{fdd39ad0-238f-46af-adb4-6c85480369c7}"), get_known_folder_path(DOCUMENTS));
}

class PosixDataDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp skips every test of this fixture on Windows.
        if (on_windows()) GTEST_SKIP() << "Windows takes the data directory from the registry";
    }
    TempDir dir_{"tk-datadir-"};
};

TEST_F(PosixDataDirTest, EnvironmentChoosesTheFolderAndItIsCreated) {
    {
        // TESSARK_DATA_DIR names the folder directly, and the missing parents a and b are created
        // with it.
        ScopedEnv data("TESSARK_DATA_DIR", (dir_.path() / "a" / "b").string());
        EXPECT_EQ(app_data_dir(), dir_.path() / "a" / "b");
        EXPECT_TRUE(fs::is_directory(dir_.path() / "a" / "b"));
    }
    // An empty TESSARK_DATA_DIR does not count, so XDG_DATA_HOME with "Tessark" appended takes
    // over.
    ScopedEnv data("TESSARK_DATA_DIR", "");
    ScopedEnv xdg("XDG_DATA_HOME", (dir_.path() / "xdg").string());
    EXPECT_EQ(app_data_dir(), dir_.path() / "xdg" / "Tessark");
    EXPECT_TRUE(fs::is_directory(dir_.path() / "xdg" / "Tessark"));
}

// Sets the user and machine "AppDataDirFolderId" for one test and restores them afterwards.
class WindowsDataDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!on_windows()) GTEST_SKIP() << "only Windows reads AppDataDirFolderId";
        // The current user and machine values are saved before both are cleared, so TearDown can
        // restore them, including their absence.
        user_before_ = UserSettings()->get(NAME);
        machine_before_ = SystemSettings()->get(NAME);
        set(std::nullopt, std::nullopt);
    }
    void TearDown() override {
        if (!on_windows()) return;
        set(user_before_, machine_before_);
        for (const auto& path : created_) {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    }
    void set(const std::optional<SettingValue>& user, const std::optional<SettingValue>& machine) {
        auto user_key = UserSettings();
        // nullopt removes the value instead of writing empty text.
        user ? user_key->set_value(NAME, *user) : user_key->remove(NAME);
        // Machine values are written through WritableSystemSettings, since SystemSettings rejects
        // writes.
        auto machine_key = WritableSystemSettings();
        machine ? machine_key->set_value(NAME, *machine) : machine_key->remove(NAME);
    }
    // Removes the folder after the test when the test is the one that made it.
    void remove_later_if_new(const fs::path& path) {
        // Checked before app_data_dir runs, so a folder that already existed is never deleted.
        if (!fs::exists(path)) created_.push_back(path);
    }
    fs::path folder(const char* id) {
        auto path = get_known_folder_path(id);
        EXPECT_TRUE(path) << id;
        // A failed lookup is recorded as a test failure and an empty path is returned, so the test
        // goes on to a failing comparison instead of crashing.
        return path.value_or(fs::path());
    }

    static constexpr const char* NAME = "AppDataDirFolderId";
    std::optional<SettingValue> user_before_, machine_before_;
    std::vector<fs::path> created_;
};

TEST_F(WindowsDataDirTest, WithoutSettingsItIsTessarkInTheRoamingFolder) {
    const fs::path expected = folder(ROAMING) / "Tessark";
    EXPECT_EQ(app_data_dir(), expected);
    EXPECT_TRUE(fs::is_directory(expected));
    set(std::string(""), std::string(""));
    // Empty text in both places acts like no setting at all and still gives the roaming folder.
    EXPECT_EQ(app_data_dir(), expected);
}

TEST_F(WindowsDataDirTest, EmptyUserValueFallsThroughToTheMachineValue) {
    const fs::path expected = folder(LOCAL) / "Tessark";
    remove_later_if_new(expected);
    set(std::string(""), std::string(LOCAL));
    // Empty user text is passed over here, so the machine's LOCAL identifier chooses the folder.
    EXPECT_EQ(app_data_dir(), expected);
    EXPECT_TRUE(fs::is_directory(expected));
}

TEST_F(WindowsDataDirTest, UserValueWinsOverMachineValue) {
    const fs::path expected = folder(MUSIC) / "Tessark";
    remove_later_if_new(expected);
    set(std::string(MUSIC), std::string(LOCAL));
    // With both set, the user's MUSIC beats the machine's LOCAL.
    EXPECT_EQ(app_data_dir(), expected);
}

TEST_F(WindowsDataDirTest, UnresolvableFolderFallsBackToTheWindowsTempFolder) {
    const fs::path expected = fs::path(L"C:\\WINDOWS\\Temp") / "Tessark";
    remove_later_if_new(expected);
    set(std::string(UNKNOWN), std::nullopt);
    // A well-formed identifier that resolves to nothing falls back to Tessark under the Windows
    // temp folder.
    EXPECT_EQ(app_data_dir(), expected);
    EXPECT_TRUE(fs::is_directory(expected));
}

TEST_F(WindowsDataDirTest, DataOfEarlierVersionsIsMovedOnceWithTimestamps) {
    const fs::path old_dir = folder(LOCAL) / "Tessark";
    const fs::path new_dir = folder(MUSIC) / "Tessark";
    // Skipped rather than touching folders that may hold real data.
    if (fs::exists(old_dir) || fs::exists(new_dir)) GTEST_SKIP() << "the folders of this test are in use";
    // Both folders are registered so TearDown removes them.
    created_ = {old_dir, new_dir};
    fs::create_directories(old_dir / "Documents" / "abc123");
    { std::ofstream(old_dir / "Documents" / "abc123" / "metadata.json") << "{\"url\": \"x\"}"; }
    { std::ofstream(old_dir / "debug.log") << "old log\n"; }
    // Two days back, so a copy that stamps the current time would clearly differ.
    const auto two_days_ago = fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::last_write_time(old_dir / "debug.log", two_days_ago);
    // Read back rather than reusing two_days_ago, since the file system may round the time it
    // stores.
    const auto stored_time = fs::last_write_time(old_dir / "debug.log");  // at the file system's precision

    set(std::string(MUSIC), std::nullopt);
    // Pointing the setting at MUSIC while the new folder is missing moves the old contents there
    // with their times kept, and removes the old folder.
    EXPECT_EQ(app_data_dir(), new_dir);
    EXPECT_TRUE(fs::exists(new_dir / "Documents" / "abc123" / "metadata.json"));
    EXPECT_TRUE(fs::exists(new_dir / "debug.log"));
    EXPECT_EQ(fs::last_write_time(new_dir / "debug.log"), stored_time);
    EXPECT_FALSE(fs::exists(old_dir));

    // Only while the new folder is missing: a later old folder stays where it is.
    fs::create_directories(old_dir);
    { std::ofstream(old_dir / "late.txt") << "late"; }
    // The new folder now exists, so no move happens and late.txt stays in the old folder.
    EXPECT_EQ(app_data_dir(), new_dir);
    EXPECT_TRUE(fs::exists(old_dir / "late.txt"));
    EXPECT_FALSE(fs::exists(new_dir / "late.txt"));
}

}  // namespace
}  // namespace tessark::test
