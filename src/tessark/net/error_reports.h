#pragma once
// Error reports: every log record at error level or above becomes an event of the Sentry
// protocol, sent in the background to the destination (DSN) chosen at build time. Started
// only when the program does not run from a console. Written here rather than taken from an
// SDK: the program needs the store-and-forward of one event kind, with its own identity,
// fingerprint, data and masked request fields, over a transport it controls.
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tessark/base/log.h"
#include "tessark/base/util/json.h"
#include "tessark/net/report_dsn.h"
#include "tessark/net/report_transport.h"

namespace tessark::reports {

// Attached to every event.
struct Identity {
    std::string release;   // the program version
    std::string username;  // login name of the current user
    std::string os;        // tag "os": operating system with its version
    std::string os_name;   // tag "os.name"
};

// The identity of this process (version, login name, operating-system strings).
Identity current_identity();

struct ReportOptions {
    std::string dsn;
    Identity identity;
    std::shared_ptr<ReportTransport> transport;  // default: SentryTransport
    std::size_t queue_limit = 100;              // events waiting beyond this are dropped
};

// The log output that turns records into events. One background thread sends them, so a
// record never waits for the network; undeliverable events are dropped.
class ErrorReportHandler final : public log::Handler {
public:
    ErrorReportHandler(Dsn dsn, Identity identity, std::shared_ptr<ReportTransport> transport, std::size_t queue_limit);
    ~ErrorReportHandler() override;

    void emit(const log::Record& record) override;
    void flush(double timeout_seconds) override;
    // Stops the background thread after it has sent what is queued (at most timeout_seconds).
    void stop(double timeout_seconds = 2.0);

    // The event of a record: identity, message, level, logger, failure, fingerprint, data as
    // extra, and the request with credentials masked.
    Json build_event(const log::Record& record) const;
    std::string build_envelope(const Json& event) const;

private:
    // Shared with the background thread, which may outlive the handler when it is stopped in
    // the middle of a slow delivery.
    struct Queue {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<std::string> envelopes;
        bool sending = false;
        bool stopping = false;
    };
    static void _run(std::shared_ptr<Queue> queue, std::shared_ptr<ReportTransport> transport, std::string url,
                     HeaderList headers);

    Dsn dsn_;
    Identity identity_;
    std::size_t queue_limit_;
    std::shared_ptr<Queue> queue_;
    std::thread worker_;
};

// Starts the reports: the handler at error level on the root. Null, and nothing started,
// when the DSN is empty or malformed. A second start replaces the first.
std::shared_ptr<ErrorReportHandler> start_error_reports(ReportOptions options);
// Stops and removes the running reports, if any.
void stop_error_reports();

// The destination recorded by the build ("" turns reports off).
std::string build_dsn();

}  // namespace tessark::reports
