// The crash log: the block format, the retry and skip when the file cannot be written, and a
// real child process that dies of an uncaught failure.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "log_test_support.h"
#include "settings_test_support.h"
#include "support/child_process.h"
#include "tessark/base/crash.h"
#include "tessark/base/log_file.h"

namespace tessark::test {
namespace {

// Reads the file as raw bytes; a file that cannot be opened gives an empty string, so the checks
// below fail with the text shown instead of throwing.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Records the retry pauses instead of waiting, so the retry test ends at once.
class RecordingSleeper : public Sleeper {
public:
    std::vector<double> pauses;
    void sleep(double seconds) override { pauses.push_back(seconds); }
};

// Every block starts with a dashed separator line, then a timestamp to the second and the heading,
// each on its own line.
const std::regex BLOCK_HEAD(R"(------\n\d{4}-\d\d-\d\d \d\d:\d\d:\d\d Uncaught exception\n)");

// The first call has a stack, so its block lists the frames before "type: message". The second has
// an empty stack, so its block goes straight from the heading to the exception line. The log
// record's exception text puts the message first and the trace after it, without a trailing
// newline.
TEST(CrashLog, EachFailureAppendsOneBlockAndAnErrorRecord) {
    TempDir dir("tk-crash-");
    CaptureLogs capture;
    RecordingSleeper sleeper;
    crash::crash_log(dir.path(), "std::runtime_error", "first", "  #0 main\n", sleeper);
    crash::crash_log(dir.path(), "std::logic_error", "second", "", sleeper);

    const std::string text = read_file(dir.path() / "crash.log");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, BLOCK_HEAD));
    EXPECT_EQ(m.position(0), 0);
    // The first block's body runs from the end of its heading to the next separator.
    const std::string first_block = m.suffix().str().substr(0, m.suffix().str().find("------"));
    EXPECT_EQ(first_block, "Stack (most recent call first):\n  #0 main\nstd::runtime_error: first\n");
    EXPECT_TRUE(text.ends_with(" Uncaught exception\nstd::logic_error: second\n")) << text;
    auto blocks = std::distance(std::sregex_iterator(text.begin(), text.end(), BLOCK_HEAD), std::sregex_iterator());
    EXPECT_EQ(blocks, 2);
    EXPECT_TRUE(sleeper.pauses.empty());

    auto records = capture.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, log::Level::ERROR);
    EXPECT_EQ(records[0].logger, "Tessark");
    EXPECT_EQ(records[0].message, "Uncaught exception.");
    EXPECT_EQ(records[0].extra.exception, "std::runtime_error: first\n  #0 main");
}

// A plain file stands where the folder should be, so crash.log cannot be created. Five tries
// follow, each pause 1.5 times the one before, starting at 0.5 (0.5, 0.75, 1.125, 1.6875,
// 2.53125). Nothing throws, and the error is still logged once.
TEST(CrashLog, UnwritableFileIsRetriedThenSkippedButStillLogged) {
    TempDir dir("tk-crash-");
    const auto not_a_dir = dir.path() / "file";
    { std::ofstream(not_a_dir) << "x"; }
    CaptureLogs capture;
    RecordingSleeper sleeper;
    EXPECT_NO_THROW(crash::crash_log(not_a_dir, "std::runtime_error", "lost", "", sleeper));
    EXPECT_EQ(sleeper.pauses, (std::vector<double>{0.5, 0.75, 1.125, 1.6875, 2.53125}));
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_EQ(capture.records()[0].message, "Uncaught exception.");
}

// Only the presence of the first two frame numbers is checked, not what the frames name.
TEST(CrashLog, StackTraceNamesFrames) {
    auto trace = crash::current_stack_trace();
    EXPECT_NE(trace.find("#0 "), std::string::npos) << trace;
    EXPECT_NE(trace.find("#1 "), std::string::npos) << trace;
}

// Runs only inside the child started by the tests below.
TEST(CrashChild, DiesOfItsFailure) {
    // Both variables are set by run_crashing_child; in a normal test run they are unset and this
    // test skips.
    const char* dir = std::getenv("TK_CRASH_CHILD_DIR");
    const char* kind = std::getenv("TK_CRASH_CHILD_KIND");
    if (!dir || !*dir) GTEST_SKIP() << "started only as a child";
    std::filesystem::path data_dir(dir);
    // File logging is set up before the handler is installed, so the handler's error record
    // reaches debug.log, which the parent reads.
    log::setup_file_logging(data_dir, UserSystemSettings("Software\\Morvane AG\\Tessark Test\\none"), false);
    crash::install_crash_handler(data_dir);
    const std::string which = kind ? kind : "";
    // "thread" throws inside a worker thread, "access" writes through a null pointer, and any
    // other kind throws on the main thread.
    if (which == "thread") {
        std::thread([] { throw std::runtime_error("failure in a worker"); }).join();
    } else if (which == "access") {
        *static_cast<volatile int*>(nullptr) = 1;
    } else {
        throw std::invalid_argument("failure on the main thread");
    }
}

struct ChildRun {
    std::optional<int> status;
    std::string crash_log;
    std::string debug_log;
    std::string output;
};

ChildRun run_crashing_child(const std::filesystem::path& dir, const std::string& kind) {
    ChildOptions options;
    options.environment = {{"TK_CRASH_CHILD_DIR", dir.string()}, {"TK_CRASH_CHILD_KIND", kind}};
    // Starts this same test program again, filtered to the child test. With
    // gtest_catch_exceptions=0, gtest does not catch the exception, so it reaches the crash
    // handler.
    ChildProcess child(current_executable(), {"--gtest_filter=CrashChild.DiesOfItsFailure", "--gtest_catch_exceptions=0"}, options);
    child.close_input();
    ChildRun run;
    // The status stays absent when the wait gives up before the child has ended.
    run.status = child.wait(60);
    run.output = child.output() + child.error();
    run.crash_log = read_file(dir / "crash.log");
    run.debug_log = read_file(dir / "debug.log");
    return run;
}

TEST(CrashLog, UncaughtExceptionInAChildProcessIsWrittenAndLogged) {
    TempDir dir("tk-crash-child-");
    auto run = run_crashing_child(dir.path(), "main");
    ASSERT_TRUE(run.status.has_value()) << "the child did not end";
    EXPECT_NE(*run.status, 0);
    // The parent checks what the child left on disk: a block header, the exception line, a second
    // stack frame, and the error record with its exception in debug.log.
    EXPECT_TRUE(std::regex_search(run.crash_log, BLOCK_HEAD)) << run.crash_log << run.output;
    EXPECT_NE(run.crash_log.find("std::invalid_argument: failure on the main thread\n"), std::string::npos) << run.crash_log;
    EXPECT_NE(run.crash_log.find("#1 "), std::string::npos) << run.crash_log;
    EXPECT_NE(run.debug_log.find(" - Tessark - ERROR - Uncaught exception.\nstd::invalid_argument: failure on the main thread\n"),
              std::string::npos)
        << run.debug_log;
}

TEST(CrashLog, UncaughtExceptionInAWorkerThreadIsWritten) {
    TempDir dir("tk-crash-child-");
    auto run = run_crashing_child(dir.path(), "thread");
    ASSERT_TRUE(run.status.has_value());
    EXPECT_NE(*run.status, 0);
    EXPECT_NE(run.crash_log.find("std::runtime_error: failure in a worker\n"), std::string::npos) << run.crash_log << run.output;
}

TEST(CrashLog, AccessViolationOnWindowsIsWrittenWithCodeAndAddress) {
    if (!on_windows()) GTEST_SKIP() << "signals keep their default handling outside Windows";
    TempDir dir("tk-crash-child-");
    const auto started = std::chrono::steady_clock::now();
    auto run = run_crashing_child(dir.path(), "access");
    // The child ends with the exception code as its exit status, which the child-process
    // helper reports like a killed child; what counts is that it ended by itself, quickly.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(50));
    // The status may be absent because the helper reports the exception-code exit like a killed
    // child.
    if (run.status) {
        EXPECT_NE(*run.status, 0);
    }
    EXPECT_TRUE(std::regex_search(run.crash_log, BLOCK_HEAD)) << run.crash_log << run.output;
    // The block must carry the access-violation exception code and the faulting address.
    EXPECT_NE(run.crash_log.find("0xC0000005"), std::string::npos) << run.crash_log;
    EXPECT_NE(run.crash_log.find("address 0x"), std::string::npos) << run.crash_log;
    EXPECT_NE(run.debug_log.find("ERROR - Uncaught exception."), std::string::npos) << run.debug_log;
}

}  // namespace
}  // namespace tessark::test
