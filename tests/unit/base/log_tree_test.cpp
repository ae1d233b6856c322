// The logger tree: names, level inheritance, handler levels, extras and failing outputs.
#include <gtest/gtest.h>

#include <stdexcept>

#include "log_test_support.h"
#include "tessark/base/log.h"

namespace tessark::test {
namespace {

// A logger with no level of its own takes its nearest ancestor's. With the root at WARNING the
// child rejects INFO until its parent "Tessark" gets DEBUG. Setting the parent back to nullopt
// hands the child the root's WARNING again. "NMH" is not below "Tessark", so it keeps the root's
// level.
TEST(LogTree, LoggersAreSharedByNameAndInheritTheirParentsLevel) {
    CaptureLogs capture;
    // Asking for the same name twice gives the same object, and the empty name gives the root.
    EXPECT_EQ(&log::get_logger("Tessark"), &logger());
    EXPECT_EQ(&log::get_logger(""), &log::root());

    auto& child = log::get_logger("Tessark.child");
    log::set_root_level(log::Level::WARNING);
    EXPECT_FALSE(child.is_enabled_for(log::Level::INFO));
    logger().set_level(log::Level::DEBUG);
    EXPECT_TRUE(child.is_enabled_for(log::Level::DEBUG));
    EXPECT_FALSE(log::get_logger("NMH").is_enabled_for(log::Level::INFO));
    logger().set_level(std::nullopt);
    EXPECT_FALSE(child.is_enabled_for(log::Level::INFO));
}

TEST(LogTree, EveryLoggerReachesTheRootOutputsAboveTheirLevel) {
    CaptureLogs capture;
    auto errors_only = std::make_shared<CapturingHandler>();
    // This output has its own ERROR threshold on top of the root level, so it keeps only the one
    // error record while the capture keeps all three.
    errors_only->level = log::Level::ERROR;
    log::add_handler(errors_only);
    log::set_root_level(log::Level::DEBUG);

    logger().debug("debug %d", 1);
    log::get_logger("NMH").error("nmh %s", "failed");
    // With no arguments the text must come out unchanged, the lone percent sign included.
    logger().info("no arguments: 100%");
    // Removed before the checks so that later tests do not emit into this output.
    log::remove_handler(errors_only);

    auto all = capture.records();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].message, "debug 1");
    EXPECT_EQ(all[1].logger, "NMH");
    EXPECT_EQ(all[1].level, log::Level::ERROR);
    EXPECT_EQ(all[2].message, "no arguments: 100%");
    auto errors = errors_only->records();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].message, "nmh failed");
}

TEST(LogTree, FormatMismatchNeverThrows) {
    CaptureLogs capture;
    // A string given for %d must not throw; the record keeps the unformatted template, as the
    // check below expects.
    logger().info("%d items", "not a number");
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_EQ(capture.records()[0].message, "%d items");
}

TEST(LogTree, ExtrasTravelWithTheRecordAndStackIsTakenOnRequest) {
    CaptureLogs capture;
    log::Extra extra;
    extra.fingerprint = {"Controller#sync", "upload"};
    extra.data = Json{{"tessark", {{"osinfo", "linux"}}}};
    extra.request = Json{{"method", "PUT"}};
    // Setting stack asks for a stack trace to be taken with the record, so the record's stack must
    // not be empty.
    extra.stack = true;
    logger().error_extra(extra, "Upload failed: %s", "x.docx");
    auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "Upload failed: x.docx");
    EXPECT_EQ(records[0].extra.fingerprint, extra.fingerprint);
    EXPECT_EQ(records[0].extra.data, extra.data);
    EXPECT_EQ(records[0].extra.request, extra.request);
    EXPECT_FALSE(records[0].stack.empty());
}

class ThrowingHandler : public log::Handler {
public:
    void emit(const log::Record&) override { throw std::runtime_error("disk full"); }
};

TEST(LogTree, BrokenOutputDoesNotStopTheOthersOrTheCaller) {
    // Attached for the whole logging call. Its exception must stay inside the logger, so the
    // caller sees no throw and the capture still gets its one record.
    auto broken = std::make_shared<ThrowingHandler>();
    log::add_handler(broken);
    CaptureLogs capture;
    EXPECT_NO_THROW(logger().error("still logged"));
    log::remove_handler(broken);
    EXPECT_EQ(capture.records().size(), 1u);
}

class RecursiveHandler : public log::Handler {
public:
    int calls = 0;
    void emit(const log::Record&) override {
        ++calls;
        // Logging from inside emit feeds straight back into this handler, so the logger has to
        // break the loop.
        logger().error("logged from inside an output");
    }
};

TEST(LogTree, OutputThatLogsCannotRecurseWithoutEnd) {
    auto recursive = std::make_shared<RecursiveHandler>();
    log::add_handler(recursive);
    logger().error("start");
    log::remove_handler(recursive);
    // At least one call shows the handler ran, and at most three shows the nested logging was cut
    // off.
    EXPECT_GT(recursive->calls, 0);
    EXPECT_LE(recursive->calls, 3);
}

TEST(LogTree, DescribesFailuresWithTheirType) {
    EXPECT_EQ(log::describe_exception(std::make_exception_ptr(std::runtime_error("boom"))), "std::runtime_error: boom");
    // A thrown value that is not a std::exception gets the generic text, and a null pointer gets a
    // text of its own.
    EXPECT_EQ(log::describe_exception(std::make_exception_ptr(42)), "unknown failure");
    EXPECT_EQ(log::describe_exception(nullptr), "no failure");
}

}  // namespace
}  // namespace tessark::test
