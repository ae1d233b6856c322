// The log outputs: the exact line form, the rotation of "debug.log", whole lines from many
// threads, and the level chosen by "DebugLog".
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "log_test_support.h"
#include "settings_test_support.h"
#include "tessark/base/log_file.h"

namespace tessark::test {
namespace {

std::string read_file(const std::filesystem::path& path) {
    // Reading in binary mode keeps the line feeds as written, so the comparisons are byte for
    // byte.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) lines.push_back(line);
    return lines;
}

// tm_isdst of -1 lets mktime decide on daylight saving time, so the result is the given local
// wall-clock time. The fraction is added as part of a second.
double local_time(int year, int month, int day, int hour, int minute, int second, double fraction) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return static_cast<double>(std::mktime(&tm)) + fraction;
}

log::Record record(std::string message, log::Level level = log::Level::INFO, std::string name = "Tessark") {
    // Every record carries the same local time, 2024-01-31 14:25:01.123, so expected lines can
    // spell it out. The last two fields, the attached failure and the stack, stay empty.
    return log::Record{std::move(name), level, std::move(message), local_time(2024, 1, 31, 14, 25, 1, 0.123), {}, {}};
}

TEST(LogFormat, FileAndConsoleLinesHaveTheirExactForm) {
    auto r = record("Controller#sync() -> 100% done", log::Level::WARNING);
    // The file line is time, name, level and message joined by " - ", with milliseconds after a
    // comma. The console line omits the name.
    EXPECT_EQ(log::format_record(log::FILE_FORMAT, r),
              "2024-01-31 14:25:01,123 - Tessark - WARNING - Controller#sync() -> 100% done");
    EXPECT_EQ(log::format_record(log::CONSOLE_FORMAT, r), "2024-01-31 14:25:01,123 - WARNING - Controller#sync() -> 100% done");
    EXPECT_EQ(log::format_time(local_time(2024, 12, 1, 0, 0, 0, 0.0)), "2024-12-01 00:00:00,000");
    // Milliseconds are cut off, not rounded: 0.9999 gives 999, and the second does not move on.
    EXPECT_EQ(log::format_time(local_time(2024, 12, 1, 0, 0, 0, 0.9999)), "2024-12-01 00:00:00,999");
}

TEST(LogFormat, AttachedFailureAndStackFollowOnTheNextLines) {
    auto r = record("Uncaught exception.", log::Level::ERROR);
    // The failure and the stack each lose their final line feed. The stack gets a heading line of
    // its own.
    r.extra.exception = "std::runtime_error: boom\n  #0 frame\n";
    r.stack = "  #0 here\n";
    EXPECT_EQ(log::format_record(log::FILE_FORMAT, r),
              "2024-01-31 14:25:01,123 - Tessark - ERROR - Uncaught exception.\n"
              "std::runtime_error: boom\n  #0 frame\n"
              "Stack (most recent call first):\n  #0 here");
}

TEST(LogFormat, MessageIsNotReadAsPattern) {
    auto r = record("%(levelname)s and %(name)s stay");
    // The message is put in after the pattern is expanded, so its own %(...)s sequences stay as
    // they are.
    EXPECT_EQ(log::format_record("%(name)s: %(message)s", r), "Tessark: %(levelname)s and %(name)s stay");
}

class LogFileTest : public ::testing::Test {
protected:
    TempDir dir_{"tk-log-"};
    std::filesystem::path log_path() const { return dir_.path() / "debug.log"; }
};

TEST_F(LogFileTest, RecordsAreAppendedToAnExistingFile) {
    { std::ofstream(log_path(), std::ios::binary) << "earlier line\n"; }
    log::FileHandler handler(log_path(), log::FILE_FORMAT);
    handler.emit(record("first"));
    handler.emit(record("second", log::Level::DEBUG, "NMH"));
    EXPECT_EQ(read_file(log_path()),
              "earlier line\n"
              "2024-01-31 14:25:01,123 - Tessark - INFO - first\n"
              "2024-01-31 14:25:01,123 - NMH - DEBUG - second\n");
}

TEST_F(LogFileTest, FileThatCannotBeOpenedIsAnError) {
    // A missing parent folder is not created. The constructor throws instead.
    EXPECT_THROW(log::FileHandler(dir_.path() / "missing" / "debug.log", log::FILE_FORMAT), std::system_error);
}

// The line each record gives in the file, with its line feed.
std::size_t line_size(const log::Record& r) { return log::format_record(log::FILE_FORMAT, r).size() + 1; }

TEST_F(LogFileTest, RotatesBeforeARecordWouldReachTheLimit) {
    const auto r = record("x");
    const std::uintmax_t limit = log::DEBUG_LOG_MAX_BYTES;
    ASSERT_EQ(limit, 10383360u);
    // One byte below the limit after the record: written to the same file.
    { std::ofstream(log_path(), std::ios::binary) << "old"; }
    // The file is set to limit - line - 1 bytes, so after this record it holds limit - 1 bytes,
    // one short of the limit.
    std::filesystem::resize_file(log_path(), limit - line_size(r) - 1);
    { std::ofstream(dir_.path() / "debug.log.1", std::ios::binary) << "oldest backup"; }

    log::RotatingFileHandler handler(log_path(), log::FILE_FORMAT);
    handler.emit(r);
    EXPECT_EQ(std::filesystem::file_size(log_path()), limit - 1);
    EXPECT_EQ(read_file(dir_.path() / "debug.log.1"), "oldest backup");

    // The next record would reach the limit: the file becomes the backup, the record starts
    // a fresh file, and the older backup is gone.
    auto next = record("next");
    handler.emit(next);
    // The full file replaced the older backup as debug.log.1, so only one backup is kept.
    EXPECT_EQ(std::filesystem::file_size(dir_.path() / "debug.log.1"), limit - 1);
    EXPECT_EQ(read_file(log_path()), log::format_record(log::FILE_FORMAT, next) + "\n");
    std::size_t files = 0;
    // Counting the folder's entries shows that no second backup was made.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_.path())) ++files;
    EXPECT_EQ(files, 2u);
}

TEST_F(LogFileTest, RecordExactlyReachingTheLimitRotates) {
    const auto r = record("exact");
    { std::ofstream(log_path(), std::ios::binary) << "a"; }
    // With a limit of 1000, this record brings the file to exactly 1000 bytes. Reaching the limit,
    // not only passing it, makes the handler rotate first.
    std::filesystem::resize_file(log_path(), 1000 - line_size(r));
    log::RotatingFileHandler handler(log_path(), log::FILE_FORMAT, 1000);
    handler.emit(r);
    EXPECT_EQ(std::filesystem::file_size(dir_.path() / "debug.log.1"), 1000 - line_size(r));
    EXPECT_EQ(std::filesystem::file_size(log_path()), line_size(r));
}

TEST_F(LogFileTest, OversizedRecordInAFreshFileIsWrittenNotRotatedAway) {
    log::RotatingFileHandler handler(log_path(), log::FILE_FORMAT, 50);
    const auto big = record(std::string(200, 'b'));
    // Rotating an empty file would gain nothing, so a record longer than the limit is written to
    // it. The next record then rotates it.
    handler.emit(big);
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "debug.log.1"));
    EXPECT_EQ(std::filesystem::file_size(log_path()), line_size(big));
    handler.emit(record("small"));
    EXPECT_EQ(std::filesystem::file_size(dir_.path() / "debug.log.1"), line_size(big));
}

TEST_F(LogFileTest, RecordsFromManyThreadsStayWholeLines) {
    // About 1600 lines of roughly 88 bytes each come to around 141 KB. That is more than the two
    // files of 64 KiB can hold, so older records rotate away, and only count > 0 is checked.
    auto handler = std::make_shared<log::RotatingFileHandler>(log_path(), log::FILE_FORMAT, 64 * 1024);
    constexpr int THREADS = 4, RECORDS = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // t is captured by value, so each thread writes its own index. The handler is shared
        // through the reference.
        threads.emplace_back([&, t] {
            for (int i = 0; i < RECORDS; ++i) {
                handler->emit(record("thread " + std::to_string(t) + " record " + std::to_string(i) + " " +
                                     std::string(static_cast<std::size_t>(i % 50), '.')));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // regex_match needs the whole line to match, so a line torn apart or mixed with another fails.
    const std::regex line_form(R"(2024-01-31 14:25:01,123 - Tessark - INFO - thread \d record \d+ \.*)");
    std::size_t count = 0;
    for (const auto& file : {dir_.path() / "debug.log.1", log_path()}) {
        for (const auto& line : lines_of(read_file(file))) {
            EXPECT_TRUE(std::regex_match(line, line_form)) << line;
            ++count;
        }
        // Each file stays below the limit because rotation happens before a record would reach it.
        EXPECT_LT(std::filesystem::file_size(file), 64u * 1024u);
    }
    // Only the newest two files are kept; every record in them is whole.
    EXPECT_GT(count, 0u);
}

class LogSetupTest : public SettingsSandbox {
protected:
    // Removing the handlers and restoring the root level keeps later tests from logging into this
    // test's folder or at its level.
    ~LogSetupTest() override {
        if (result_.file) log::remove_handler(result_.file);
        if (result_.console) log::remove_handler(result_.console);
        log::set_root_level(level_);
    }
    log::FileLogging setup(bool interactive) {
        result_ = log::setup_file_logging(data_.path(), settings_, interactive);
        return result_;
    }
    TempDir data_{"tk-data-"};
    UserSystemSettings settings_{key_path()};
    log::FileLogging result_;
    // level_ is taken when the fixture is built, before any setup changes the root level.
    log::Level level_ = log::root_level();
};

TEST_F(LogSetupTest, DebugLogChoosesTheLevel) {
    struct Case {
        std::optional<std::string> user, machine;
        log::Level level;
    };
    // Only the text "1" selects DEBUG. A user value, even an empty one, takes precedence over the
    // machine's, so ""/"1" gives INFO, while "1"/"0" gives DEBUG. "true" and "01" give INFO.
    const Case cases[] = {
        {std::nullopt, std::nullopt, log::Level::INFO},  {std::nullopt, "1", log::Level::DEBUG},
        {std::nullopt, "true", log::Level::INFO},        {"", "1", log::Level::INFO},
        {"1", "0", log::Level::DEBUG},                   {"01", std::nullopt, log::Level::INFO},
    };
    for (const auto& c : cases) {
        // Both keys are removed each round, so no value carries over from the case before.
        remove_settings_key(key_path(), false);
        remove_settings_key(key_path(), true);
        if (c.user) set_user("DebugLog", *c.user);
        if (c.machine) set_machine("DebugLog", *c.machine);
        EXPECT_EQ(setup(false).level, c.level) << c.user.value_or("-") << "/" << c.machine.value_or("-");
        EXPECT_EQ(log::root_level(), c.level);
    }
    // The number 1, stored instead of the text "1", also gives INFO.
    set_user("DebugLog", std::uint32_t{1});
    EXPECT_EQ(setup(false).level, log::Level::INFO);
}

TEST_F(LogSetupTest, EveryLoggerReachesDebugLogAtTheChosenLevel) {
    set_machine("DebugLog", std::string("1"));
    auto result = setup(false);
    EXPECT_EQ(result.console, nullptr);
    // Loggers of any name, not only the default one, reach debug.log at the chosen level.
    logger().debug("Controller#sync() -> %s", "[]");
    log::get_logger("NMH").info("NMH starting...");
    log::get_logger("Tessark.http").warning("retry %d", 2);
    auto lines = lines_of(read_file(data_.path() / "debug.log"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].ends_with(" - Tessark - DEBUG - Controller#sync() -> []")) << lines[0];
    EXPECT_TRUE(lines[1].ends_with(" - NMH - INFO - NMH starting...")) << lines[1];
    EXPECT_TRUE(lines[2].ends_with(" - Tessark.http - WARNING - retry 2")) << lines[2];
}

TEST_F(LogSetupTest, InfoLevelDropsDebugRecords) {
    auto result = setup(false);
    EXPECT_EQ(result.level, log::Level::INFO);
    logger().debug("invisible");
    logger().info("visible");
    auto lines = lines_of(read_file(data_.path() / "debug.log"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("visible"));
}

TEST_F(LogSetupTest, ConsoleGetsItsOwnLineFormWhenInteractive) {
    auto result = setup(true);
    ASSERT_NE(result.console, nullptr);
    ::testing::internal::CaptureStderr();
    logger().info("to the console");
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The console line leaves out the name and is exactly one line. The same record also goes to
    // the file.
    EXPECT_TRUE(std::regex_match(err, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - INFO - to the console\n)"))) << err;
    EXPECT_TRUE(read_file(data_.path() / "debug.log").ends_with(" - Tessark - INFO - to the console\n"));
}

TEST_F(LogSetupTest, SecondSetupReplacesTheOutputs) {
    setup(true);
    auto second = setup(false);
    logger().info("once");
    auto lines = lines_of(read_file(data_.path() / "debug.log"));
    // A handler left from the first setup would write the line a second time.
    EXPECT_EQ(lines.size(), 1u);
}

}  // namespace
}  // namespace tessark::test
