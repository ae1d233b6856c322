// The host's log: "nmh.log" lines and the copy on the error stream.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "nmh/nmh_log.h"

namespace tessark::nmh {
namespace {

// Tests setup_nmh_logging, which sends records of the NMH logger to an optional log file and to
// the error stream of a MemoryStreams object. Each test installs the handlers, logs through
// log::get_logger, and removes the handlers before checking what was written, so later tests are
// not affected. read_file returns a file's bytes unchanged, so line ends can be compared exactly.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(NMHLog, WritesOwnRecordsFromInfoUpToFileAndErrorStream) {
    // The random seed in the folder name keeps runs apart, and the folder is emptied first in case
    // an earlier run left it behind.
    const auto dir = std::filesystem::temp_directory_path() / ("tk_nmh_log_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto file = dir / "nmh.log";
    {
        std::ofstream(file, std::ios::binary) << "earlier line\n";  // appended to, never replaced
    }
    MemoryStreams streams;
    const auto handlers = setup_nmh_logging(streams, file);

    log::get_logger("NMH").info("Received message: %s", std::string("{\"op\":\"x\"}"));
    log::get_logger("NMH").debug("not at debug level");
    log::get_logger("NMH").error("failed\nsecond line");
    log::get_logger("Tessark").error("the program's own record");

    for (const auto& h : handlers) log::remove_handler(h);

    const std::string text = read_file(file);
    // The timestamp takes 23 characters, and with the blank after it the message starts at offset
    // 24, which is why substr(24) is used below.
    const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} )");
    std::istringstream lines(text);
    std::string l;
    std::vector<std::string> all;
    while (std::getline(lines, l)) all.push_back(l);
    // Four lines are expected: the earlier line, the info record, and the error record split over
    // two lines. The debug record and the other logger's record do not appear.
    ASSERT_EQ(all.size(), 4u) << text;
    EXPECT_EQ(all[0], "earlier line");
    EXPECT_TRUE(std::regex_search(all[1], line)) << all[1];
    EXPECT_EQ(all[1].substr(24), "Received message: {\"op\":\"x\"}");
    EXPECT_EQ(all[2].substr(24), "failed");
    EXPECT_EQ(all[3], "second line");

    EXPECT_EQ(streams.error, "INFO:NMH:Received message: {\"op\":\"x\"}\nERROR:NMH:failed\nsecond line\n");
    std::filesystem::remove_all(dir);
}

TEST(NMHLog, WithoutAFileTheErrorStreamStillGetsTheRecords) {
    MemoryStreams streams;
    const auto handlers = setup_nmh_logging(streams, std::nullopt);
    log::get_logger("NMH").info("NMH starting...");
    for (const auto& h : handlers) log::remove_handler(h);
    EXPECT_EQ(streams.error, "INFO:NMH:NMH starting...\n");
}

}  // namespace
}  // namespace tessark::nmh
