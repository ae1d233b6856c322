// Error reports end to end: records at error level leave through the real transport to a
// small HTTP listener on the loopback interface, which keeps what it receives.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "support/child_process.h"
#include "tessark/net/error_reports.h"
#include "tessark/net/logging_setup.h"
#include "tessark/base/log.h"
#include "tessark/base/log_file.h"
#include "tessark/base/settings.h"
#include "tessark/base/util/crypto.h"

namespace tessark::test {
namespace {

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket NO_SOCKET = INVALID_SOCKET;
void close_socket(Socket s) { closesocket(s); }
#else
using Socket = int;
constexpr Socket NO_SOCKET = -1;
void close_socket(Socket s) { ::close(s); }
#endif

struct Received {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

// A one-request-per-connection HTTP/1.1 server on 127.0.0.1 that answers every request with
// the configured status.
class LoopbackListener {
public:
    explicit LoopbackListener(int status = 200) : status_(status) {
#ifdef _WIN32
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
#endif
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        EXPECT_EQ(::listen(listener_, 8), 0);
        socklen_t size = sizeof(address);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { _serve(); });
    }
    ~LoopbackListener() {
        stop_ = true;
        thread_.join();
        close_socket(listener_);
    }
    int port() const { return port_; }

    // Waits until count requests came or the time is up; answers what came.
    std::vector<Received> wait_for(std::size_t count, double seconds) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return received_.size() >= count; });
        return received_;
    }

private:
    void _serve() {
        while (!stop_) {
            fd_set set;
            FD_ZERO(&set);
            FD_SET(listener_, &set);
            timeval timeout{0, 50000};
            if (::select(static_cast<int>(listener_) + 1, &set, nullptr, nullptr, &timeout) <= 0) continue;
            Socket client = ::accept(listener_, nullptr, nullptr);
            if (client == NO_SOCKET) continue;
            _handle(client);
            close_socket(client);
        }
    }

    void _handle(Socket client) {
        std::string data;
        char buffer[4096];
        std::size_t header_end = std::string::npos;
        std::size_t length = 0;
        for (;;) {
            int n = static_cast<int>(::recv(client, buffer, sizeof(buffer), 0));
            if (n <= 0) return;
            data.append(buffer, static_cast<std::size_t>(n));
            if (header_end == std::string::npos) {
                header_end = data.find("\r\n\r\n");
                if (header_end == std::string::npos) continue;
                auto lower = data.substr(0, header_end);
                for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                auto pos = lower.find("content-length:");
                if (pos != std::string::npos) length = std::stoul(lower.substr(pos + 15));
            }
            if (data.size() >= header_end + 4 + length) break;
        }
        Received request;
        std::istringstream head(data.substr(0, header_end));
        std::string line;
        std::getline(head, line);
        std::istringstream(line) >> request.method >> request.path;
        while (std::getline(head, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string name = line.substr(0, colon);
            for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            request.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
        }
        request.body = data.substr(header_end + 4, length);
        const std::string answer = "HTTP/1.1 " + std::to_string(status_) +
                                   " Answer\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
        ::send(client, answer.data(), static_cast<int>(answer.size()), 0);
        {
            std::lock_guard lock(mutex_);
            received_.push_back(std::move(request));
        }
        changed_.notify_all();
    }

    int status_;
    Socket listener_ = NO_SOCKET;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Received> received_;
};

std::vector<Json> envelope_lines(const std::string& body) {
    std::vector<Json> lines;
    std::istringstream in(body);
    for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
    return lines;
}

const reports::Identity IDENTITY{"1.2.3.4", "jdoe", "Windows 10.0.19045", "Windows"};

class ErrorReportsTest : public ::testing::Test {
protected:
    ~ErrorReportsTest() override { reports::stop_error_reports(); }

    std::shared_ptr<reports::ErrorReportHandler> start() {
        reports::ReportOptions options;
        options.dsn = "http://0123456789abcdef0123456789abcdef@127.0.0.1:" + std::to_string(listener_.port()) + "/42";
        options.identity = IDENTITY;
        return reports::start_error_reports(options);
    }

    LoopbackListener listener_;
};

TEST(ErrorReportsDsn, ParsesTheDestination) {
    auto dsn = reports::Dsn::parse("https://0123456789abcdef0123456789abcdef@o1.ingest.example.com/42");
    ASSERT_TRUE(dsn);
    EXPECT_EQ(dsn->public_key, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(dsn->envelope_url(), "https://o1.ingest.example.com/api/42/envelope/");
    EXPECT_EQ(dsn->auth_header("tessark/1.0"),
              "Sentry sentry_key=0123456789abcdef0123456789abcdef, sentry_version=7, sentry_client=tessark/1.0");

    auto with_prefix = reports::Dsn::parse("https://key:oldsecret@reports.example.com:9000/sentry/7");
    ASSERT_TRUE(with_prefix);
    EXPECT_EQ(with_prefix->public_key, "key");
    EXPECT_EQ(with_prefix->envelope_url(), "https://reports.example.com:9000/sentry/api/7/envelope/");

    for (const char* bad : {"", "not a dsn", "ftp://key@host/1", "https://host/1", "https://key@host", "https://key@host/",
                            "https://@host/1"}) {
        EXPECT_FALSE(reports::Dsn::parse(bad)) << bad;
    }
}

TEST(ErrorReportsDsn, EmptyOrMalformedDestinationStartsNothing) {
    reports::ReportOptions options;
    EXPECT_EQ(reports::start_error_reports(options), nullptr);
    options.dsn = "nonsense";
    EXPECT_EQ(reports::start_error_reports(options), nullptr);
}

TEST_F(ErrorReportsTest, ErrorRecordBecomesAnEventWithIdentityExtrasAndMaskedRequest) {
    ASSERT_NE(start(), nullptr);
    log::Extra extra;
    extra.fingerprint = {"Controller#_unexpected_response"};
    extra.data = Json{{"tessark", {{"osinfo", "Windows 10 SP0 64bit"}, {"url", "https://dms.example.com/doc-1"}}}};
    extra.request = Json{{"method", "POST"},
                         {"url", "https://dms.example.com/doc-1/@checkin?_authenticator=secret-auth-value"},
                         {"headers", {{"Authorization", "Bearer secret-token-value"},
                                      {"Cookie", "__ac=secret-cookie-value"},
                                      {"Accept", "application/json"}}}};
    extra.exception = "std::runtime_error: server said no\n  #0 frame";
    logger().info("not reported");
    logger().warning("not reported either");
    logger().error_extra(extra, "Controller#_unexpected_response -> [document=%s, resp=%s]", "Report.docx", "500");

    auto received = listener_.wait_for(1, 20);
    ASSERT_EQ(received.size(), 1u);
    const auto& request = received[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/42/envelope/");
    EXPECT_EQ(request.headers.at("content-type"), "application/x-sentry-envelope");
    EXPECT_EQ(request.headers.at("x-sentry-auth").rfind(
                  "Sentry sentry_key=0123456789abcdef0123456789abcdef, sentry_version=7", 0),
              0u)
        << request.headers.at("x-sentry-auth");

    for (const char* secret : {"secret-auth-value", "secret-token-value", "secret-cookie-value"}) {
        EXPECT_EQ(request.body.find(secret), std::string::npos) << secret;
    }
    auto lines = envelope_lines(request.body);
    ASSERT_EQ(lines.size(), 3u);
    const Json& event = lines[2];
    EXPECT_EQ(lines[0]["event_id"], event["event_id"]);
    EXPECT_EQ(lines[1]["type"], "event");
    EXPECT_EQ(std::string(event["event_id"]).size(), 32u);
    EXPECT_EQ(event["release"], "1.2.3.4");
    EXPECT_EQ(event["user"], (Json{{"username", "jdoe"}}));
    EXPECT_EQ(event["tags"], (Json{{"os", "Windows 10.0.19045"}, {"os.name", "Windows"}}));
    EXPECT_EQ(event["level"], "error");
    EXPECT_EQ(event["logger"], "Tessark");
    EXPECT_EQ(event["logentry"]["formatted"], "Controller#_unexpected_response -> [document=Report.docx, resp=500]");
    EXPECT_EQ(event["fingerprint"], (Json{"Controller#_unexpected_response"}));
    EXPECT_EQ(event["extra"]["tessark"]["osinfo"], "Windows 10 SP0 64bit");
    EXPECT_EQ(event["exception"]["values"][0]["type"], "std::runtime_error");
    EXPECT_EQ(event["exception"]["values"][0]["value"], "server said no");
    EXPECT_EQ(event["request"]["method"], "POST");
    EXPECT_NE(event["request"]["headers"]["Authorization"], "Bearer secret-token-value");
    EXPECT_EQ(event["request"]["headers"]["Accept"], "application/json");
    EXPECT_NE(std::string(event["request"]["url"]).find("_authenticator="), std::string::npos);
}

TEST_F(ErrorReportsTest, EnvelopeItemLengthIsTheEventsByteLength) {
    ASSERT_NE(start(), nullptr);
    logger().error("Gr\u00fcezi %s", "\xff not UTF-8");
    auto received = listener_.wait_for(1, 20);
    ASSERT_EQ(received.size(), 1u);
    const std::string& body = received[0].body;
    auto first = body.find('\n'), second = body.find('\n', first + 1);
    auto item = Json::parse(body.substr(first + 1, second - first - 1));
    const std::string event = body.substr(second + 1, body.size() - second - 2);
    EXPECT_EQ(item["length"], event.size());
    EXPECT_NO_THROW(Json::parse(event));
}

TEST_F(ErrorReportsTest, EveryLoggerAndCriticalRecordsAreReported) {
    ASSERT_NE(start(), nullptr);
    log::get_logger("NMH").error("nmh failure");
    logger().log(log::Level::CRITICAL, "fatal failure");
    auto received = listener_.wait_for(2, 20);
    ASSERT_EQ(received.size(), 2u);
    auto first = envelope_lines(received[0].body)[2];
    auto second = envelope_lines(received[1].body)[2];
    EXPECT_EQ(first["logger"], "NMH");
    EXPECT_EQ(second["level"], "fatal");
}

TEST_F(ErrorReportsTest, UnreachableServerNeitherBlocksNorBreaksLogging) {
    reports::ReportOptions options;
    options.dsn = "http://key@127.0.0.1:1/1";  // nothing listens on port 1
    options.identity = IDENTITY;
    auto handler = reports::start_error_reports(options);
    ASSERT_NE(handler, nullptr);
    auto before = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) logger().error("lost %d", i);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
    handler->flush(20);
}

// The development server's HTTPS certificate is its own, not one the system trusts: the
// reports' transport must refuse it. Wine's Schannel checks no certificate unless it is given
// a root set, so this runs natively only.
TEST(SentryTransportTls, ServerCertificateIsCheckedAgainstTheSystemStore) {
    const char* tls_url = std::getenv("TESSARK_DEVSERVER_TLS_URL");
    const char* plain_url = std::getenv("TESSARK_DEVSERVER_URL");
    if (!tls_url || !*tls_url || !plain_url || !*plain_url) GTEST_SKIP() << "no development server";
    if (std::string(TESSARK_PLATFORM) == "win32") GTEST_SKIP() << "Wine's Schannel does not check certificates";
    reports::SentryTransport transport;
    const reports::HeaderList headers = {{"Content-Type", "application/x-sentry-envelope"}};
    EXPECT_TRUE(transport.send(std::string(plain_url) + "/api/1/envelope/", headers, "{}\n").has_value());
    EXPECT_EQ(transport.send(std::string(tls_url) + "/api/1/envelope/", headers, "{}\n"), std::nullopt);
}

class LoggingSetupTest : public ErrorReportsTest {
protected:
    LoggingSetupTest() {
        // The settings files of the Linux and macOS builds go to the temporary folder too.
        set_environment_variable("TESSARK_USER_SETTINGS", (dir_ / "user.json").string());
        set_environment_variable("TESSARK_SYSTEM_SETTINGS", (dir_ / "machine.json").string());
    }
    ~LoggingSetupTest() override {
        reports::stop_error_reports();
        log::clear_handlers();
        log::set_root_level(log::Level::INFO);
        remove_settings_key(key_path_);
        set_environment_variable("TESSARK_USER_SETTINGS", "");
        set_environment_variable("TESSARK_SYSTEM_SETTINGS", "");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    LoggingState setup(bool interactive) {
        LoggingSetup setup;
        setup.data_dir = dir_;
        setup.settings = &settings_;
        setup.interactive = interactive;
        setup.dsn = "http://publickey@127.0.0.1:" + std::to_string(listener_.port()) + "/5";
        return setup_logging(setup);
    }
    std::string read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::filesystem::path dir_ = std::filesystem::temp_directory_path() / ("tk-setup-" + crypto::random_hex(6));
    std::string key_path_ = "Software\\Morvane AG\\Tessark Test\\" + crypto::random_hex(6);
    UserSystemSettings settings_{key_path_};
};

TEST_F(LoggingSetupTest, DesktopStartSendsReportsAndWritesDebugLog) {
    std::filesystem::create_directories(dir_);
    auto state = setup(false);
    EXPECT_TRUE(state.reports_on);
    EXPECT_EQ(state.level, log::Level::INFO);
    logger().error("Exception in WindowProc callback function");
    auto received = listener_.wait_for(1, 20);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].path, "/api/5/envelope/");
    EXPECT_NE(read(dir_ / "debug.log").find(" - Tessark - ERROR - Exception in WindowProc callback function\n"),
              std::string::npos);
}

TEST_F(LoggingSetupTest, ConsoleStartSendsNoReports) {
    std::filesystem::create_directories(dir_);
    UserSettings(key_path_)->set("DebugLog", "1");
    ::testing::internal::CaptureStderr();
    auto state = setup(true);
    logger().error("only local");
    const std::string console = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(state.reports_on);
    EXPECT_EQ(state.level, log::Level::DEBUG);
    EXPECT_NE(console.find(" - ERROR - only local"), std::string::npos) << console;
    EXPECT_TRUE(listener_.wait_for(1, 1).empty());
}

}  // namespace
}  // namespace tessark::test
