// The user-scope registration: the desktop entry, the DOZ type, the default handlers in
// mimeapps.list (others' entries untouched) and the browsers' host manifests, written into a
// temporary home and removed again.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "linux/registration.h"
#include "support/test_doubles.h"

namespace tessark::linux {
namespace {

namespace fs = std::filesystem;

// A file that does not exist reads as an empty string rather than failing the test.
std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each case runs set_default_application on a mimeapps.list text. before is the input, type is the
// MIME type, entry is the desktop file to set, only_if is the entry a removal must find, and after
// is the expected text. A case with an empty entry removes the line, and only when its value is
// only_if.
TEST(LinuxRegistration, DefaultApplicationsAreSetAndRemovedWithoutTouchingOthers) {
    struct Case {
        std::string before, type, entry, only_if, after;
    };
    // Worked through: with only [Added Associations] present, a blank line and a new [Default
    // Applications] group are appended. A tk line naming other.desktop is rewritten in place. A
    // missing line is added at the end of the default group, before the next group header. Removal
    // from an empty text leaves it empty.
    const Case cases[] = {
        {"", "x-scheme-handler/tk", "tessark.desktop", "",
         "[Default Applications]\nx-scheme-handler/tk=tessark.desktop;\n"},
        {"[Added Associations]\ntext/plain=gedit.desktop;\n", "x-scheme-handler/tk", "tessark.desktop", "",
         "[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\nx-scheme-handler/tk=tessark.desktop;\n"},
        {"[Default Applications]\ntext/plain=gedit.desktop;\nx-scheme-handler/tk=other.desktop;\n[Added Associations]\n",
         "x-scheme-handler/tk", "tessark.desktop", "",
         "[Default Applications]\ntext/plain=gedit.desktop;\nx-scheme-handler/tk=tessark.desktop;\n[Added Associations]\n"},
        {"[Default Applications]\ntext/plain=gedit.desktop;\n[Added Associations]\n", "x-scheme-handler/tk",
         "tessark.desktop", "",
         "[Default Applications]\ntext/plain=gedit.desktop;\nx-scheme-handler/tk=tessark.desktop;\n[Added Associations]\n"},
        // Removal: only an entry that is ours goes.
        {"[Default Applications]\nx-scheme-handler/tk=tessark.desktop;\ntext/plain=gedit.desktop;\n",
         "x-scheme-handler/tk", "", "tessark.desktop", "[Default Applications]\ntext/plain=gedit.desktop;\n"},
        {"[Default Applications]\nx-scheme-handler/tk=other.desktop;\n", "x-scheme-handler/tk", "", "tessark.desktop",
         "[Default Applications]\nx-scheme-handler/tk=other.desktop;\n"},
        {"", "x-scheme-handler/tk", "", "tessark.desktop", ""},
    };
    // The input text goes into each failure message, so the failing case can be told apart.
    for (const auto& c : cases)
        EXPECT_EQ(set_default_application(c.before, c.type, c.entry, c.only_if), c.after) << c.before;
}

// The path has a space and a dollar sign. The Exec value is quoted, and the dollar sign stands
// behind two backslashes: one level escapes it inside the quoted argument and one is the desktop
// file's string escaping. %u hands one link to the program.
TEST(LinuxRegistration, TheExecLineQuotesThePath) {
    const std::string entry = desktop_entry("/opt/My Apps/$x/Tessark");
    EXPECT_NE(entry.find("Exec=\"/opt/My Apps/\\\\$x/Tessark\" %u\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("MimeType=x-scheme-handler/tk;application/x-tessark-doz;\n"), std::string::npos);
}

TEST(LinuxRegistration, RegisterAndUnregisterInAHome) {
    const fs::path root = fs::temp_directory_path() / ("tk-linux-reg-" + tessark::test::random_id());
    // All three folders, for data, config and home, lie inside the temporary root, so nothing of
    // the real user is touched.
    const UserFolders folders{root / "data", root / "config", root / "home"};
    const fs::path manifests = root / "bin" / "nmh";
    // Each browser's manifest source holds its own browser name, which shows after registration
    // which source was copied into which browser's folder.
    for (const char* browser : {"chrome", "chromium", "edge", "firefox"}) {
        fs::create_directories(manifests / browser);
        std::ofstream(manifests / browser / "ch.morvane.tessark.json") << "{\"browser\": \"" << browser << "\"}";
    }
    fs::create_directories(folders.config_home);
    // Another program's default exists beforehand and must still be there after registering and
    // after unregistering.
    std::ofstream(folders.config_home / "mimeapps.list") << "[Default Applications]\ntext/plain=gedit.desktop;\n";

    register_handlers(root / "bin" / "Tessark", manifests, folders);
    EXPECT_NE(read(folders.data_home / "applications" / "tessark.desktop").find("Exec=\"" + (root / "bin" / "Tessark").string()),
              std::string::npos);
    EXPECT_NE(read(folders.data_home / "mime" / "packages" / "tessark.xml").find("*.doz"), std::string::npos);
    EXPECT_EQ(read(folders.config_home / "mimeapps.list"),
              "[Default Applications]\ntext/plain=gedit.desktop;\nx-scheme-handler/tk=tessark.desktop;\n"
              "application/x-tessark-doz=tessark.desktop;\n");
    EXPECT_EQ(read(folders.home / ".mozilla" / "native-messaging-hosts" / "ch.morvane.tessark.json"),
              "{\"browser\": \"firefox\"}");
    EXPECT_EQ(read(folders.config_home / "google-chrome" / "NativeMessagingHosts" / "ch.morvane.tessark.json"),
              "{\"browser\": \"chrome\"}");

    // Unregistering needs no executable path. It removes the entry and the manifests, Edge's among
    // them, and our two lines from mimeapps.list, while gedit's line stays.
    unregister_handlers(manifests, folders);
    EXPECT_FALSE(fs::exists(folders.data_home / "applications" / "tessark.desktop"));
    EXPECT_FALSE(fs::exists(folders.home / ".mozilla" / "native-messaging-hosts" / "ch.morvane.tessark.json"));
    EXPECT_FALSE(fs::exists(folders.config_home / "microsoft-edge" / "NativeMessagingHosts" / "ch.morvane.tessark.json"));
    EXPECT_EQ(read(folders.config_home / "mimeapps.list"), "[Default Applications]\ntext/plain=gedit.desktop;\n");
    fs::remove_all(root);
}

// At the first start: nothing when a handler of "tk:" links is chosen; the defaults alone when a
// desktop entry is installed; the whole registration otherwise.
TEST(LinuxRegistration, TheFirstStartRegistersOnlyWhenNoHandlerIsChosen) {
    // Each case gives the mimeapps.list text before, whether a system copy of the desktop entry
    // exists, the expected return of register_on_first_start, the mimeapps.list text afterwards
    // and whether a user desktop entry was written.
    struct Case {
        const char* name;
        std::string mimeapps;
        bool installed;  // tessark.desktop in a system data folder
        bool written;
        std::string mimeapps_after;
        bool user_entry_after;
    };
    const std::string ours = "x-scheme-handler/tk=tessark.desktop;\napplication/x-tessark-doz=tessark.desktop;\n";
    // Read with the header: with nothing chosen and no system entry, the whole registration runs.
    // With the package's entry, only the defaults are added and no user entry is written. An
    // existing DOZ default is kept and only the tk line is added. A tk default in [Default
    // Applications], ours or another's, means nothing is written.
    const Case cases[] = {
        {"nothing yet", "", false, true, "[Default Applications]\n" + ours, true},
        {"the package's entry", "", true, true, "[Default Applications]\n" + ours, false},
        {"the package's entry, DOZ files with another program",
         "[Default Applications]\napplication/x-tessark-doz=viewer.desktop;\n", true, true,
         "[Default Applications]\napplication/x-tessark-doz=viewer.desktop;\nx-scheme-handler/tk=tessark.desktop;\n",
         false},
        {"another program chosen for tk: links", "[Default Applications]\nx-scheme-handler/tk=other.desktop;\n", false,
         false, "[Default Applications]\nx-scheme-handler/tk=other.desktop;\n", false},
        {"registered before", "[Default Applications]\n" + ours, true, false, "[Default Applications]\n" + ours, false},
        // A tk: line in another group chooses nothing.
        {"tk: only among the added associations", "[Added Associations]\nx-scheme-handler/tk=other.desktop;\n", true,
         true,
         "[Added Associations]\nx-scheme-handler/tk=other.desktop;\n\n[Default Applications]\n" + ours, false},
    };
    for (const Case& c : cases) {
        const fs::path root = fs::temp_directory_path() / ("tk-linux-first-" + tessark::test::random_id());
        // The fourth member lists the system data folders; the package's entry is put into the
        // second of them.
        const UserFolders folders{root / "data", root / "config", root / "home", {root / "local", root / "system"}};
        const fs::path manifests = root / "bin" / "nmh";
        for (const char* browser : {"chrome", "chromium", "edge", "firefox"}) fs::create_directories(manifests / browser);
        fs::create_directories(folders.config_home);
        // With an empty text no mimeapps.list is created at all.
        if (!c.mimeapps.empty()) std::ofstream(folders.config_home / "mimeapps.list") << c.mimeapps;
        if (c.installed) {
            fs::create_directories(root / "system" / "applications");
            std::ofstream(root / "system" / "applications" / "tessark.desktop") << desktop_entry("/usr/lib/tessark/Tessark");
        }
        EXPECT_EQ(register_on_first_start(root / "bin" / "Tessark", manifests, folders), c.written) << c.name;
        EXPECT_EQ(read(folders.config_home / "mimeapps.list"), c.mimeapps_after) << c.name;
        EXPECT_EQ(fs::exists(folders.data_home / "applications" / "tessark.desktop"), c.user_entry_after) << c.name;
        fs::remove_all(root);
    }
}

}  // namespace
}  // namespace tessark::linux
