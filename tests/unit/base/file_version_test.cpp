// What tells two saved versions of a document apart, and the reads of one version while an editor
// saves: a same-size save whose modification time is set back to the old one is still another
// version, a read never hands out bytes of another version, and a document being read can be
// renamed away, replaced and deleted at any moment, as editors do when they save.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "support/test_doubles.h"
#include "tessark/base/retrying.h"
#include "tessark/base/util/file_version.h"
#include "tessark/base/version_read.h"

namespace tessark::test {
namespace {

namespace fs = std::filesystem;

class FileVersions : public ::testing::Test {
public:  // the cases' tables reach the helpers through the fixture
    void SetUp() override {
        dir = fs::temp_directory_path() / ("tk-file-version-" + random_id());
        fs::create_directories(dir);
        file = dir / "Report.docx";
        write(file, "first version of the report");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    static void write(const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
    // Overwrites the file's bytes in place (same file, same size when `text` is).
    static void overwrite(const fs::path& path, const std::string& text) {
        std::fstream(path, std::ios::binary | std::ios::in | std::ios::out) << text;
    }
    // An editor's save that leaves the size and the modification time as they were: within the
    // clock's resolution of FAT or HFS+, both are all the old identity had. A change time that
    // happens to fall into the same tick of the system's clock as the one noted cannot tell the
    // versions apart by itself, so the save is made again until it does not (a tick is a few
    // milliseconds at most).
    void save_keeping_time(const FileVersion& noted, const std::function<void()>& save) {
        const auto mtime = fs::last_write_time(file);
        for (int attempt = 0; attempt < 100000; ++attempt) {
            save();
            fs::last_write_time(file, mtime);
            auto now = file_version(file);
            ASSERT_TRUE(now);
            if (now->changed != noted.changed || now->id != noted.id) return;
        }
        FAIL() << "the change time never moved on";
    }
    // The Word way: a new file, the document renamed away, the new file renamed in, the old one
    // deleted.
    void save_as_word(const std::string& text) {
        write(dir / "~WRL0001.tmp", text);
        fs::rename(file, dir / "~WRD0000.tmp");
        fs::rename(dir / "~WRL0001.tmp", file);
        fs::remove(dir / "~WRD0000.tmp");
    }

    fs::path dir;
    fs::path file;
    NoSleeper sleeper;
};

TEST_F(FileVersions, ASameSizeSaveWithTheOldModificationTimeIsAnotherVersion) {
    struct Case {
        const char* name;
        std::function<void(FileVersions&)> save;
    };
    for (const Case& c : {
             Case{"written in place", [](FileVersions& t) { overwrite(t.file, "FIRST VERSION OF THE REPORT"); }},
             Case{"replaced the Word way", [](FileVersions& t) { t.save_as_word("FIRST VERSION OF THE REPORT"); }},
         }) {
        SCOPED_TRACE(c.name);
        write(file, "first version of the report");
        // A whole second, which setting the time gives back exactly on every platform (the C
        // runtime of Windows sets it to the second only).
        fs::last_write_time(file, std::chrono::floor<std::chrono::seconds>(fs::last_write_time(file)));
        auto noted = file_version(file);
        ASSERT_TRUE(noted);
        EXPECT_EQ(file_version(file), noted) << "an untouched file is the same version";
        save_keeping_time(*noted, [&] { c.save(*this); });
        auto now = file_version(file);
        ASSERT_TRUE(now);
        EXPECT_EQ(now->size, noted->size);
        EXPECT_EQ(now->mtime, noted->mtime);
        EXPECT_NE(*now, *noted);
    }
}

TEST_F(FileVersions, AnOpenFileAndItsPathAgreeAndAMissingFileHasNoVersion) {
    RetryingFile open = retrying_open(file, "rb", sleeper);
    EXPECT_EQ(file_version(open.handle()), file_version(file));
    EXPECT_EQ(file_version(file)->size, 27u);
    EXPECT_FALSE(file_version(dir / "missing.docx"));
    EXPECT_FALSE(file_version(dir)) << "a folder is no document";
}

TEST_F(FileVersions, AReadGivesTheVersionsBytesAndNeverAnotherVersions) {
    auto version = file_version(file);
    ASSERT_TRUE(version);
    char buffer[64];
    ASSERT_EQ(read_version_at(file, *version, 6, buffer, 7, sleeper), 7u);
    EXPECT_EQ(std::string(buffer, 7), "version");
    EXPECT_EQ(read_version_at(file, *version, 20, buffer, sizeof buffer, sleeper), 7u) << "up to the version's end";
    EXPECT_EQ(read_version_at(file, *version, 27, buffer, sizeof buffer, sleeper), 0u);

    struct Case {
        const char* name;
        std::function<void(FileVersions&, const FileVersion&)> save;
    };
    for (const Case& c : {
             Case{"same size, same modification time",
                  [](FileVersions& t, const FileVersion& v) {
                      t.save_keeping_time(v, [&] { overwrite(t.file, "FIRST VERSION OF THE REPORT"); });
                  }},
             Case{"replaced the Word way", [](FileVersions& t, const FileVersion&) { t.save_as_word("new"); }},
             Case{"shorter", [](FileVersions& t, const FileVersion&) { write(t.file, "first"); }},
             Case{"gone", [](FileVersions& t, const FileVersion&) { fs::remove(t.file); }},
         }) {
        SCOPED_TRACE(c.name);
        write(file, "first version of the report");
        // A whole second, which setting the time gives back exactly on every platform (the C
        // runtime of Windows sets it to the second only).
        fs::last_write_time(file, std::chrono::floor<std::chrono::seconds>(fs::last_write_time(file)));
        auto noted = file_version(file);
        ASSERT_TRUE(noted);
        c.save(*this, *noted);
        EXPECT_THROW(read_version_at(file, *noted, 0, buffer, 5, sleeper), FileChanged);
        EXPECT_FALSE(is_version(file, *noted));
    }
}

// Editors save by renaming: a document that is being read (read through the open every read of
// a document uses) can still be renamed away, replaced and deleted by another program.
TEST_F(FileVersions, ADocumentOpenForReadingCanBeRenamedAwayReplacedAndDeleted) {
    RetryingFile reading = retrying_open(file, "rb", sleeper);
    char head[5];
    ASSERT_EQ(reading.read(head, sizeof head), sizeof head);
    write(dir / "~WRL0001.tmp", "second version");
    std::error_code ec;
    fs::rename(file, dir / "~WRD0000.tmp", ec);
    ASSERT_FALSE(ec) << "rename the document away: " << ec.message();
    fs::rename(dir / "~WRL0001.tmp", file, ec);
    ASSERT_FALSE(ec) << "rename the temporary file in: " << ec.message();
    fs::remove(dir / "~WRD0000.tmp", ec);
    EXPECT_FALSE(ec) << "delete the old document: " << ec.message();
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "second version");
}

}  // namespace
}  // namespace tessark::test
