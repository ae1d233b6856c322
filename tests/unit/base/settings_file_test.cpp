// The settings files of the Linux and macOS builds: the format an administrator writes, and
// what happens with a damaged file.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "settings_test_support.h"
#include "tessark/base/settings.h"
#include "tessark/base/util/json.h"

namespace tessark::test {
namespace {

// Both files live under the sandbox's dir(), and each holds one JSON object keyed by key path.
class SettingsFileTest : public SettingsSandbox {
protected:
    void SetUp() override {
        if (on_windows()) GTEST_SKIP() << "Windows keeps its settings in the registry";
    }
    std::filesystem::path machine_file() const { return dir() / "machine" / "settings.json"; }
    std::filesystem::path user_file() const { return dir() / "user" / "settings.json"; }
    void write(const std::filesystem::path& path, const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    std::string read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(SettingsFileTest, AdministratorWrittenMachineFileIsReadWithTypes) {
    Json content = Json::object();
    // Each value name maps to a JSON value. A string, a uint32 number, and an object with base64
    // "bytes" are the forms that read back.
    content[key_path()] = Json{{"DebugLog", "1"},
                               {"SSLSecurityLevel", 2},
                               {"Blob", {{"bytes", "AAH/"}}},
                               {"Negative", -1},
                               {"TooLarge", 4294967296ull},
                               {"Fraction", 1.5},
                               {"Flag", true},
                               {"BadBase64", {{"bytes", "***"}}}};
    write(machine_file(), content.dump());
    auto machine = SystemSettings(key_path());
    EXPECT_EQ(machine->get("DebugLog"), SettingValue(std::string("1")));
    EXPECT_EQ(machine->get("SSLSecurityLevel"), SettingValue(std::uint32_t{2}));
    // The {"bytes": base64} form becomes a byte value.
    EXPECT_EQ(machine->get("Blob"), SettingValue(std::vector<std::uint8_t>{0, 1, 0xff}));
    // Rejected as absent: a negative number, 4294967296 (one past the uint32 range), a fraction, a
    // boolean, and undecodable base64.
    for (const char* name : {"Negative", "TooLarge", "Fraction", "Flag", "BadBase64"}) {
        EXPECT_EQ(machine->get(name), std::nullopt) << name;
    }
    // Key paths match without regard to case.
    std::string other_case = key_path();
    for (auto& c : other_case) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(SystemSettings(other_case)->get("DebugLog"), SettingValue(std::string("1")));
}

TEST_F(SettingsFileTest, DamagedFileReadsAsNoKeyAndIsNeverOverwritten) {
    write(user_file(), "{ not json");
    // A read-only open of the damaged file reports no key, and the combined lookup finds nothing.
    EXPECT_FALSE(UserSettings(key_path(), true)->has_key());
    EXPECT_EQ(UserSystemSettings(key_path()).get("DebugLog"), std::nullopt);
    // A writable open throws rather than replace the file; the read below shows its bytes are
    // untouched.
    EXPECT_ANY_THROW(UserSettings(key_path()));
    EXPECT_EQ(read(user_file()), "{ not json");
}

TEST_F(SettingsFileTest, WritesKeepOtherKeysAndLeaveNoTemporaryFiles) {
    // A key path with a backslash is stored as a single top-level member named "Other\\Key".
    UserSettings("Other\\Key")->set("Keep", "me");
    UserSettings(key_path())->set_encrypted("Secret", "u:p");
    UserSettings(key_path())->set("Plain", "x");

    Json content = Json::parse(read(user_file()));
    EXPECT_EQ(content["Other\\Key"]["Keep"], "me");
    // Encrypted values are stored as an object with a base64 "bytes" string.
    EXPECT_TRUE(content[key_path()]["Secret"]["bytes"].is_string());
    EXPECT_EQ(content[key_path()]["Plain"], "x");
    // Only settings.json and the key file may remain; a temporary file left by a write would fail
    // this check.
    for (const auto& entry : std::filesystem::directory_iterator(user_file().parent_path())) {
        const auto name = entry.path().filename().string();
        EXPECT_TRUE(name == "settings.json" || name == "key") << name;
    }
    // Neither group nor others may have any permission bit on the file.
    auto perms = std::filesystem::status(user_file()).permissions();
    EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
}

}  // namespace
}  // namespace tessark::test
