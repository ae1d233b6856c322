// The built Tessark executable started as a browser starts its native-messaging host: a real
// child process whose standard input and output are pipes, spoken to in the wire format.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "nmh/nmh.h"
#include "nmh_wire.h"
#include "support/child_process.h"
#include "tessark/base/app_data.h"
#include "tessark/base/osutils.h"
#if defined(__linux__)
#include <atomic>
#include <thread>

#include "linux/instance.h"
#endif

namespace tessark::nmh {
namespace {

using test::ChildOptions;
using test::ChildProcess;
using test::frame;
using test::frame_bytes;
using test::split_replies;

// Seconds that each wait on a child may last before the test gives up on it.
constexpr double TIMEOUT = 30.0;

// The one argument a Chromium-family browser passes; start() uses it by default, and
// VersionExchangeWithTab7 checks that it appears in the log.
std::string chrome_origin() { return "chrome-extension://hbbdkhiebkmclebjkoelmgggmdkkmcoi/"; }

// Reads the whole file in binary mode, so line ends stay as written; if the file cannot be opened,
// the result is empty.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Counts the line feeds that open the text or follow another line feed, which is to say the empty
// lines. Example: "a\n\nb\n" counts only the feed at index 2, so the result is 1.
std::size_t count_empty_lines(const std::string& text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] == '\n')) ++n;
    }
    return n;
}

// Judges by the extension of the executable under test, not by how this test program was built.
bool is_windows_build() { return test::tessark_executable().extension() == ".exe"; }

// Fixture that starts hosts, keeps every one of them for TearDown to check, and notes where
// nmh.log ended before the test, so that new_log_text sees only what this test's hosts wrote.
class HostProcess : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Children inherit the data directory; where the platform ignores the variable the
        // data directory of this user is used, which this process resolves the same way.
        const auto dir = std::filesystem::temp_directory_path() / "tk_nmh_process_data";
        // Does nothing if the folder already exists, so later runs reuse it and its nmh.log keeps
        // growing; SetUp measures the log for that reason.
        std::filesystem::create_directories(dir);
        test::set_environment_variable("TESSARK_DATA_DIR", dir.string());
    }

    void SetUp() override {
        // Remembers the log's current size as the start of this test's lines; a log that is not
        // there yet counts as size 0.
        log_file_ = app_data_dir() / "nmh.log";
        log_start_ = std::filesystem::exists(log_file_) ? std::filesystem::file_size(log_file_) : 0;
    }

    // Every host of a test must leave the browser's pipes closed behind it: a browser reads
    // the host's output until its end, so a process that the host started and that keeps them
    // open (on Wine, the desktop process, when the host started it) stalls the browser.
    void TearDown() override {
        // Runs for every host the test started, including after a failed assertion, so a pipe left
        // open is reported in whichever test caused it.
        for (const auto& host : hosts_) {
            host->wait(TIMEOUT);
            EXPECT_TRUE(host->streams_ended()) << "the host's standard output or error stayed open after it ended";
        }
    }

    // The lines this test's hosts appended to "nmh.log".
    std::string new_log_text() const { return read_file(log_file_).substr(log_start_); }

    // Starts the built executable with the given arguments and keeps a shared owner in hosts_, so
    // the child stays reachable until TearDown has checked its streams.
    std::shared_ptr<ChildProcess> start(std::vector<std::string> arguments = {chrome_origin()},
                                        ChildOptions options = {}) {
        hosts_.push_back(std::make_shared<ChildProcess>(test::tessark_executable(), arguments, options));
        return hosts_.back();
    }

    std::filesystem::path log_file_;
    // Byte offset into nmh.log where this test's lines begin; new_log_text drops everything before
    // it.
    std::uintmax_t log_start_ = 0;
    // Every child this test started, in order of start; TearDown walks all of them.
    std::vector<std::shared_ptr<ChildProcess>> hosts_;
};

TEST_F(HostProcess, VersionExchangeWithTab7) {
    auto host = start();
    // The input stays open here: the test waits for the 4-byte length, then for that many more
    // bytes, and only then closes the input, so the reply has to come before the end of input.
    ASSERT_TRUE(host->write_input(frame(R"({"protocolVersion":1,"op":"getVersionInfo","tabID":7})")));
    const std::string out = host->wait_for_output(4, TIMEOUT);
    ASSERT_GE(out.size(), 4u);
    std::uint32_t length;
    // The prefix is in the machine's byte order, as nmh_wire.h writes it; memcpy reads it without
    // needing an aligned pointer.
    std::memcpy(&length, out.data(), 4);
    const std::string whole = host->wait_for_output(4 + length, TIMEOUT);
    host->close_input();
    EXPECT_EQ(host->wait(TIMEOUT), 0);

    std::string problem;
    // problem is filled only when the output ends in a partial frame, and it is printed if the
    // reply count is wrong.
    const auto replies = split_replies(host->output(), &problem);
    ASSERT_EQ(replies.size(), 1u) << problem;
    const auto& r = replies[0].json;
    EXPECT_EQ(r["protocolVersion"], 1);
    EXPECT_EQ(r["responseOp"], "getVersionInfo");
    EXPECT_EQ(r["tabID"], 7);
    EXPECT_EQ(r["status"], "ok");
    const auto& info = r["payload"]["versionInfo"];
    std::vector<std::string> keys;
    for (const auto& [k, v] : info.items()) keys.push_back(k);
    // Order matters here: the reply is parsed as ordered_json, which keeps the keys in the order
    // the host wrote them.
    EXPECT_EQ(keys, (std::vector<std::string>{"tessarkVersion", "osinfo", "osinfoVersion", "osinfoName", "platform"}));
    EXPECT_EQ(info["tessarkVersion"], version());
    EXPECT_EQ(info["osinfo"], osinfo());
    EXPECT_EQ(info["osinfoVersion"], osinfo_version());
    EXPECT_EQ(info["osinfoName"], osinfo_name());
    EXPECT_EQ(info["platform"], TESSARK_PLATFORM);

    // The error stream: the log records and one empty line (the line feed) after the reply.
    const std::string err = host->error();
    EXPECT_NE(err.find("INFO:NMH:NMH starting..."), std::string::npos) << err;
    EXPECT_EQ(count_empty_lines(err), 1u) << err;

    const std::string log = new_log_text();
    // One phrase for each stage of a run: starting, ready, the request, the reply, and the end
    // caused by closing the input.
    for (const char* expected : {" NMH starting...", " NMH started.", " Received message: ", " Sending message: ",
                                 " NMH received EOF, terminating"}) {
        EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log;
    }
    EXPECT_NE(log.find(chrome_origin()), std::string::npos) << "argument list not logged:\n" << log;
}

TEST_F(HostProcess, UnknownOpWithoutTabIsAnsweredAndTheHostKeepsReading) {
    auto host = start();
    const std::string unknown = R"({"op":"makeCoffee","payload":{"sugar":2}})";
    ASSERT_TRUE(host->write_input(frame(unknown)));
    // The reply comes while the input is still open: the host answers each message at once.
    const std::string first = host->wait_for_output(4, TIMEOUT);
    ASSERT_GE(first.size(), 4u) << "no reply before the next message";
    // This second message is written only after the first reply has been read, so the host must
    // still be reading its input.
    ASSERT_TRUE(host->write_input(frame(R"({"op":"getVersionInfo","tabID":2})")));
    host->close_input();
    EXPECT_EQ(host->wait(TIMEOUT), 0);

    const auto replies = split_replies(host->output());
    ASSERT_EQ(replies.size(), 2u);
    // The reply turns op into responseOp, gives null for the missing tabID, and embeds the
    // received message after receivedMessage exactly as it was sent, so its key order and spelling
    // are compared character by character.
    EXPECT_EQ(replies[0].text, R"({"protocolVersion":1,"responseOp":"makeCoffee","tabID":null,"status":"error",)"
                               R"("payload":{"errorType":"unknownOp","receivedMessage":)" + unknown + "}}");
    EXPECT_EQ(replies[1].json["status"], "ok");
    EXPECT_EQ(replies[1].json["tabID"], 2);
    // Each reply is followed by one empty line on the error stream, so two replies give two.
    EXPECT_EQ(count_empty_lines(host->error()), 2u);
}

TEST_F(HostProcess, NonAsciiIsEscapedAndTheLengthCountsTheBytes) {
    auto host = start();
    // Grüße, €, a character outside the BMP, and a quote and backslash.
    const std::string request = "{\"op\":\"echo\",\"tabID\":1,\"text\":\"Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xf0\x9f\x98\x80 \\\" \\\\\"}";
    ASSERT_TRUE(host->write_input(frame(request)));
    host->close_input();
    EXPECT_EQ(host->wait(TIMEOUT), 0);
    const std::string out = host->output();
    std::string problem;
    const auto replies = split_replies(out, &problem);
    ASSERT_EQ(replies.size(), 1u) << problem;
    // With a single reply, the declared length has to equal everything after the 4-byte prefix, a
    // count of bytes rather than of characters.
    EXPECT_EQ(replies[0].length, out.size() - 4);
    for (unsigned char c : replies[0].text) EXPECT_LT(c, 0x80);
    // A character outside the BMP appears as a pair of surrogate escapes, while the quote and the
    // backslash keep their two-character escapes.
    EXPECT_NE(replies[0].text.find(R"("text":"Gr\u00fc\u00dfe \u20ac \ud83d\ude00 \" \\")"), std::string::npos)
        << replies[0].text;
}

TEST_F(HostProcess, AMessageLargerThanThePipeArrivesWhole) {
    auto host = start();
    // 3 MiB, which is more than a pipe buffers at once, so the host must put the body together
    // from several reads.
    const std::string big(3 * 1024 * 1024, 'x');
    const std::string request = R"({"op":"bulk","blob":")" + big + R"("})";
    // Both frames go in one write, so the host must find the boundary right after the large body.
    ASSERT_TRUE(host->write_input(frame(request) + frame(R"({"op":"getVersionInfo"})")));
    host->close_input();
    EXPECT_EQ(host->wait(TIMEOUT), 0);
    const auto replies = split_replies(host->output());
    ASSERT_EQ(replies.size(), 2u);
    // The host echoes the whole request, so a blob of 3,145,728 characters in the reply shows that
    // nothing was lost.
    EXPECT_EQ(replies[0].json["payload"]["receivedMessage"]["blob"].get<std::string>().size(), big.size());
    EXPECT_EQ(replies[1].json["status"], "ok");
}

// Closing the input before any byte is a normal end: exit code 0, no reply, and the end is still
// logged.
TEST_F(HostProcess, EndOfInputBeforeAnyByteEndsWithZeroAndNoOutput) {
    auto host = start();
    host->close_input();
    EXPECT_EQ(host->wait(TIMEOUT), 0);
    EXPECT_EQ(host->output(), "");
    EXPECT_NE(new_log_text().find("NMH received EOF, terminating"), std::string::npos);
}

// One malformed input; name becomes the suffix of the generated test name.
struct BadInput {
    const char* name;
    std::string bytes;
};

class HostProcessBadInput : public HostProcess, public ::testing::WithParamInterface<BadInput> {};

// Every bad input makes the host fail: exit code 1, nothing on standard output, the failure line
// on the error stream and a stack trace in the log.
TEST_P(HostProcessBadInput, EndsWithOneWithoutReplyAndLogsTheTrace) {
    auto host = start();
    host->write_input(GetParam().bytes);
    host->close_input();
    EXPECT_EQ(host->wait(TIMEOUT), 1);
    EXPECT_EQ(host->output(), "");
    EXPECT_NE(host->error().find("ERROR:NMH:NMH terminating after failure"), std::string::npos) << host->error();
    EXPECT_NE(new_log_text().find("Stack (most recent call first):"), std::string::npos);
}

// TruncatedLength sends 2 of the 4 prefix bytes; TruncatedBody declares 100 bytes but sends 23;
// BadUtf8 holds text that is not valid UTF-8; BadJson has a trailing comma; MissingOp has no op;
// NotAnObject is a JSON string.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostProcessBadInput,
    ::testing::Values(BadInput{"TruncatedLength", std::string("\x10\x00", 2)},
                      BadInput{"TruncatedBody", frame_bytes(R"({"op":"getVersionInfo"})", 100)},
                      BadInput{"BadUtf8", frame("{\"op\":\"getVersionInfo\",\"x\":\"\xc3\x28\"}")},
                      BadInput{"BadJson", frame(R"({"op":"getVersionInfo",})")},
                      BadInput{"MissingOp", frame(R"({"protocolVersion":1,"tabID":3})")},
                      BadInput{"NotAnObject", frame(R"("getVersionInfo")")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostProcess, AReaderThatClosesEarlyEndsTheHostWithZero) {
    ChildOptions options;
    // The test closes its end of the host's standard output, so the host's first reply write
    // fails.
    options.close_output_reader = true;
    auto host = start({chrome_origin()}, options);
    host->write_input(frame(R"({"op":"getVersionInfo","tabID":1})"));
    // The host must end by itself on the failed write, with the input still open.
    EXPECT_EQ(host->wait(TIMEOUT), 0);
    EXPECT_NE(host->error().find("NMH output closed"), std::string::npos) << host->error();
}

TEST_F(HostProcess, WithoutAnErrorStreamTheHostStillAnswers) {
    ChildOptions options;
    // The host starts with no standard error, so its log records have nowhere to go on that
    // stream, yet the reply must still come.
    options.with_error_stream = false;
    auto host = start({chrome_origin()}, options);
    host->write_input(frame(R"({"op":"getVersionInfo","tabID":5})"));
    host->close_input();
    EXPECT_EQ(host->wait(TIMEOUT), 0);
    const auto replies = split_replies(host->output());
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].json["tabID"], 5);
}

// One argument list as a browser passes it, named for the generated test name.
struct StartCase {
    const char* name;
    std::vector<std::string> arguments;
};

class HostProcessStart : public HostProcess, public ::testing::WithParamInterface<StartCase> {};

// Every one of these argument lists must make the executable act as a host: one request, exactly
// one reply.
TEST_P(HostProcessStart, BrowserArgumentsStartTheHost) {
    auto host = start(GetParam().arguments);
    host->write_input(frame(R"({"op":"getVersionInfo"})"));
    host->close_input();
    EXPECT_EQ(host->wait(TIMEOUT), 0);
    EXPECT_EQ(split_replies(host->output()).size(), 1u);
}

std::string upper(std::string s) {
    // The cast to unsigned char keeps bytes above 0x7F from reaching toupper as negative values;
    // only ASCII letters change.
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// ChromeOnWindows adds the parent-window option; the Firefox cases pass a manifest path and the
// add-on id; ManifestUpperCaseJson expects an upper-case .JSON ending to count;
// AddonIdUpperCaseOnly gives the id alone, in capitals; NonAsciiArgumentBeside puts a non-ASCII
// path before the origin.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostProcessStart,
    ::testing::Values(
        StartCase{"Chrome", {chrome_origin()}},
        StartCase{"ChromeOnWindows", {chrome_origin(), "--parent-window=132456"}},
        StartCase{"Firefox",
                  {std::string("/home/u/.mozilla/native-messaging-hosts/") + NMH_NAME + ".json", FIREFOX_ADDON_ID}},
        StartCase{"FirefoxOnWindows",
                  {std::string("C:\\Users\\J\xc3\xbcrg M\\AppData\\Local\\Programs\\Tessark\\nmh\\firefox\\") +
                       NMH_NAME + ".json",
                   FIREFOX_ADDON_ID}},
        StartCase{"ManifestUpperCaseJson", {std::string("C:\\Program Files\\Tessark\\") + NMH_NAME + ".JSON"}},
        StartCase{"AddonIdUpperCaseOnly", {upper(FIREFOX_ADDON_ID)}},
        StartCase{"NonAsciiArgumentBeside", {"C:\\Users\\J\xc3\xbcrg\\x", chrome_origin()}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostProcess, DesktopArgumentsDoNotStartTheHost) {
    if (is_windows_build()) GTEST_SKIP() << "a desktop start on Windows opens the tray application";
    ChildOptions options;
#if defined(__linux__)
    // On Linux a desktop start is the tray program: each start here is a second instance that
    // hands its argument to the first one, played by this test, and ends.
    const auto runtime = std::filesystem::temp_directory_path() / ("tk_nmh_desktop_" + std::to_string(::getpid()));
    std::filesystem::create_directories(runtime / "tessark");
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    std::filesystem::permissions(runtime / "tessark", std::filesystem::perms::owner_all);
    // Holding the instance lock makes this test the first instance, so every start below finds the
    // lock taken and hands its argument over.
    auto lock = linux::InstanceLock::acquire(runtime / "tessark" / "instance.lock");
    ASSERT_TRUE(lock);
    linux::HandoverServer first(runtime / "tessark" / "handover");
    std::vector<std::string> handed;
    std::atomic<bool> done{false};
    // Drains the handover every 10 ms while the children run, collecting what each of them sent.
    std::thread answering([&] {
        while (!done) {
            for (auto& text : first.take()) handed.push_back(text);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    // Points the children at this runtime folder, so they find the lock and the handover set up
    // above.
    options.environment["XDG_RUNTIME_DIR"] = runtime.string();
#endif
    // Four desktop argument lists: none, a plain word, a file path and a tk: link. None of them
    // may produce a reply or any error text.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {}, {"x"}, {"/home/u/Vertrag.doz"}, {std::string("tk:") + "abc.def.ghi"}}) {
        auto program = start(args, options);
        // A framed request is written anyway; a desktop start must not answer it.
        program->write_input(frame(R"({"op":"getVersionInfo"})"));
        program->close_input();
        EXPECT_EQ(program->wait(TIMEOUT), 0);
        EXPECT_EQ(program->output(), "") << (args.empty() ? "" : args[0]);
        EXPECT_EQ(program->error(), "");
    }
#if defined(__linux__)
    // Stops the polling thread before handed is read, since that thread is the one filling it.
    done = true;
    answering.join();
    // Four starts give three handovers; entries 1 and 2 are the file path and the link, each with
    // tk-open: in front.
    EXPECT_EQ(handed.size(), 3u);
    // Guards the indexing, so a wrong count fails the check above rather than reading past the
    // end.
    if (handed.size() == 3) {
        EXPECT_EQ(handed[1], "tk-open:/home/u/Vertrag.doz");
        EXPECT_EQ(handed[2], "tk-open:tk:abc.def.ghi");
    }
    std::filesystem::remove_all(runtime);
#endif
}

}  // namespace
}  // namespace tessark::nmh
