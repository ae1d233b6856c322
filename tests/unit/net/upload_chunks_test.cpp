// The chunks of a resumable upload, read from a real local file while they go out, and the
// snapshot of the rest of a version after a lost connection: what they send is always the version
// noted at the start, and a file that changes is caught before its last bytes go out.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>

#include "support/test_doubles.h"
#include "tessark/base/clock.h"
#include "tessark/net/upload_chunks.h"

namespace tessark::test {
namespace {

namespace fs = std::filesystem;

class UploadChunks : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("tk-upload-chunks-" + random_id());
        fs::create_directories(dir);
        file = dir / "Report.bin";
        content = "0123456789abcdefghijklmnopqrstuvwxyz";  // 36 bytes: chunks of 16, 16 and 4
        write(content);
    }
    void write(const std::string& text) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    }
    // A save: new content, and a modification time that differs from the one noted whatever
    // the file system's clock resolution.
    void save(const std::string& text) {
        auto before = fs::last_write_time(file);
        write(text);
        fs::last_write_time(file, before + std::chrono::seconds(2));
    }
    // Reads a body in pieces of `piece` bytes, calling `between` after each piece.
    static std::string drain(ByteSource& body, std::size_t piece, const std::function<void()>& between = {}) {
        std::string out;
        std::string buffer(piece, '\0');
        for (;;) {
            std::size_t n = body.read(buffer.data(), buffer.size());
            if (n == 0) break;
            out.append(buffer.data(), n);
            if (between) between();
        }
        return out;
    }

    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    fs::path dir;
    fs::path file;
    std::string content;
    NoSleeper sleeper;
};

TEST_F(UploadChunks, AnUnchangedFileGoesOutChunkByChunk) {
    DocumentChunks chunks(file, sleeper);
    EXPECT_EQ(chunks.size(), content.size());
    std::string sent;
    for (std::uint64_t at = 0; at < chunks.size(); at += 16) {
        auto body = chunks.chunk(at, std::min<std::uint64_t>(16, chunks.size() - at));
        ASSERT_TRUE(body.has_value());
        EXPECT_EQ(body->length, std::min<std::uint64_t>(16, chunks.size() - at));
        sent += drain(*body, 5);
    }
    EXPECT_EQ(sent, content);
}

TEST_F(UploadChunks, AChunkGoesOutAgainFromItsStartOnlyWhileNothingOfItWent) {
    DocumentChunks chunks(file, sleeper);
    auto body = chunks.chunk(16, 16);
    ASSERT_TRUE(body.has_value());
    EXPECT_TRUE(body->rewind());
    EXPECT_EQ(drain(*body, 16), content.substr(16, 16));
    EXPECT_FALSE(body->rewind());
}

// Where a save falls decides how it is caught; never does the last byte of a changed file go out.
TEST_F(UploadChunks, ASaveIsCaughtBeforeTheLastBytesGoOut) {
    struct Case {
        const char* name;
        std::uint64_t start, length;  // the chunk being sent
        std::size_t save_after;       // bytes of it read before the save
        std::string saved;
        bool caught_in_chunk;  // FileChanged while it goes out; otherwise it goes out whole
    };
    const std::string same_size(content.size(), '#');
    for (const Case& c : {
             // Every read checks the version: the rest of a middle chunk is not sent either.
             Case{"middle chunk, same size", 16, 16, 8, same_size, true},
             Case{"middle chunk, shrunk", 16, 16, 8, "short", true},
             // The last chunk: the version is checked once more before its last bytes.
             Case{"last chunk, same size", 32, 4, 2, same_size, true},
             Case{"last chunk, grown", 32, 4, 2, content + "more", true},
             Case{"last chunk, shrunk", 32, 4, 2, content.substr(0, 34), true},
         }) {
        SCOPED_TRACE(c.name);
        write(content);
        DocumentChunks chunks(file, sleeper);
        auto body = chunks.chunk(c.start, c.length);
        ASSERT_TRUE(body.has_value());
        std::string sent;
        bool caught = false;
        try {
            sent = drain(*body, 2, [&, read = std::size_t{0}]() mutable {
                read += 2;
                if (read == c.save_after) save(c.saved);
            });
        } catch (const FileChanged&) {
            caught = true;
        }
        EXPECT_EQ(caught, c.caught_in_chunk);
        if (!caught) {
            EXPECT_EQ(sent.size(), c.length);
        }
        // Whatever comes next is refused.
        if (c.start + c.length < content.size()) {
            EXPECT_FALSE(chunks.chunk(c.start + c.length, 4).has_value());
        }
    }
}

TEST_F(UploadChunks, AFileChangedBeforeAChunkIsAskedForGivesNoChunk) {
    DocumentChunks chunks(file, sleeper);
    save(content);  // the same bytes, saved again: another version
    EXPECT_FALSE(chunks.chunk(0, 16).has_value());
}

TEST_F(UploadChunks, AMissingFileCannotBeUploaded) {
    fs::remove(file);
    EXPECT_THROW(DocumentChunks(file, sleeper), std::system_error);
}

TEST_F(UploadChunks, TheSnapshotKeepsTheRestOfTheVersionAfterTheFileChanges) {
    DocumentChunks chunks(file, sleeper);
    UploadSnapshot snapshot(file, 10, chunks.version(), sleeper);
    EXPECT_TRUE(snapshot.intact());
    EXPECT_EQ(snapshot.start(), 10u);
    save("a new version");
    ByteSource rest = snapshot.chunk(20, 16);
    EXPECT_EQ(drain(rest, 7), content.substr(20, 16));
    ByteSource from_start = snapshot.chunk(10, 26);
    EXPECT_EQ(drain(from_start, 26), content.substr(10));
    EXPECT_THROW(snapshot.chunk(9, 1), std::system_error);  // before what it holds
}

TEST_F(UploadChunks, ASnapshotOfAFileThatIsNoLongerTheVersionIsNotIntact) {
    DocumentChunks chunks(file, sleeper);
    for (const std::string& saved : {std::string(content.size(), '#'), content + "more", content.substr(0, 20)}) {
        SCOPED_TRACE(saved);
        write(content);
        DocumentChunks noted(file, sleeper);
        save(saved);
        EXPECT_FALSE(UploadSnapshot(file, 10, noted.version(), sleeper).intact());
    }
}

}  // namespace
}  // namespace tessark::test
