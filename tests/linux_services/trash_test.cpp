// The freedesktop trash through the real GIO: a fresh process (desktop_probe) moves a local copy
// to the trash of a throw-away XDG_DATA_HOME through the Linux OS adapter, as the document store
// does, and the test finds it there the way a file manager would.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/child_process.h"
#include "tessark/base/util/crypto.h"

namespace tessark::test {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class Trash : public ::testing::Test {
protected:
    Trash() { fs::create_directories(documents); }
    ~Trash() override {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    fs::path document(const std::string& folder, const std::string& name, const std::string& text) {
        const fs::path file = documents / folder / name;
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }

    // "trashed" or "refused", then the pauses between the adapter's attempts.
    std::string trash(const fs::path& path, const fs::path& data_home) {
        ChildProcess probe(current_executable().parent_path() / "desktop_probe", {"trash", path.string()},
                           ChildOptions{{{"XDG_DATA_HOME", data_home.string()},
                                         {"HOME", root.string()},
                                         {"DBUS_SESSION_BUS_ADDRESS", ""}}});
        EXPECT_EQ(probe.wait(30), 0) << probe.error();
        std::string out = probe.output();
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    // The trash info's "Key=value" lines.
    static std::map<std::string, std::string> info(const fs::path& file) {
        std::map<std::string, std::string> lines;
        std::istringstream in(read(file));
        for (std::string line; std::getline(in, line);) {
            const auto eq = line.find('=');
            if (eq != std::string::npos) lines[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return lines;
    }

    const fs::path root = fs::temp_directory_path() / ("tk-trash-" + crypto::random_hex(6));
    const fs::path data_home = root / "data";
    const fs::path documents = data_home / "tessark" / "Documents";
};

TEST_F(Trash, TheLocalCopyLiesInTheTrashWithWhereItCameFrom) {
    const fs::path first = document("5f0c", "Bericht Q3 (Entwurf) 100%.docx", "first");
    const fs::path second = document("9a1e", "Bericht Q3 (Entwurf) 100%.docx", "second");
    EXPECT_EQ(trash(first, data_home), "trashed");
    EXPECT_EQ(trash(second, data_home), "trashed");
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(second));

    // Two copies of one name: both kept, each with its own info naming its origin.
    std::map<std::string, std::string> origins;  // contents by original path
    for (const auto& entry : fs::directory_iterator(data_home / "Trash" / "files")) {
        const fs::path info_file = data_home / "Trash" / "info" / (entry.path().filename().string() + ".trashinfo");
        ASSERT_TRUE(fs::exists(info_file)) << entry.path();
        const auto lines = info(info_file);
        EXPECT_EQ(read(info_file).rfind("[Trash Info]\n", 0), 0u);
        ASSERT_TRUE(lines.count("Path") && lines.count("DeletionDate")) << read(info_file);
        EXPECT_EQ(lines.at("DeletionDate").size(), 19u) << lines.at("DeletionDate");  // YYYY-MM-DDThh:mm:ss
        origins[lines.at("Path")] = read(entry.path());
    }
    // The path is percent-encoded in the info (blanks, brackets and "%" at least).
    const std::string folder = documents.string();
    EXPECT_EQ(origins, (std::map<std::string, std::string>{
                           {folder + "/5f0c/Bericht%20Q3%20%28Entwurf%29%20100%25.docx", "first"},
                           {folder + "/9a1e/Bericht%20Q3%20%28Entwurf%29%20100%25.docx", "second"}}));
}

// A trash that cannot be made (the data folder is a plain file): the adapter tries ten times,
// half a second apart, then answers false, and the file stays where it was, whole.
TEST_F(Trash, ARefusedTrashLeavesTheFileInPlace) {
    const fs::path file = document("5f0c", "report.odt", "unsaved work");
    std::ofstream(root / "not-a-folder") << "x";
    EXPECT_EQ(trash(file, root / "not-a-folder"), "refused 0.50 0.50 0.50 0.50 0.50 0.50 0.50 0.50 0.50");
    EXPECT_EQ(read(file), "unsaved work");
}

}  // namespace
}  // namespace tessark::test
