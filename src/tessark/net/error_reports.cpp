/*
 * Turns log records at error level or above into events, each wrapped in an envelope and queued
 * for one background thread to send. emit builds the envelope on the logging thread and appends it
 * to a bounded queue that it shares with the worker through a mutex and a condition variable. _run
 * takes one envelope at a time and sends it with the lock released, setting `sending` so that
 * flush and stop can tell a delivery is under way. start_error_reports adds a handler to the log
 * and keeps it in a process-wide slot; stop_error_reports takes it out of the log first, then
 * stops it.
 */
#include "tessark/net/error_reports.h"

#include <chrono>
#include <cmath>
#include <ctime>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "tessark/base/crash.h"
#include "tessark/base/log_env.h"
#include "tessark/base/log_file.h"
#include "tessark/base/app_data.h"
#include "tessark/base/osutils.h"
#include "tessark/base/util/crypto.h"
#include "tessark/net/masking.h"

namespace tessark::reports {
namespace {

constexpr const char* CLIENT_NAME = "tessark";

std::string _iso_time(double seconds) {
    double whole = std::floor(seconds);
    // The fraction is cut to microseconds, so 1.5 gives "1970-01-01T00:00:01.500000Z"; the clamp
    // stops a fraction that comes out as 1e6 from printing seven digits.
    auto micros = static_cast<int>((seconds - whole) * 1e6);
    if (micros > 999999) micros = 999999;
    std::tm tm = fmt::gmtime(static_cast<std::time_t>(whole));
    return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:06d}Z", tm, micros);
}

double _now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Maps the levels to the event format's names, with CRITICAL becoming "fatal"; a value outside the
// enum falls back to "error".
const char* _sentry_level(log::Level level) {
    switch (level) {
        case log::Level::DEBUG: return "debug";
        case log::Level::INFO: return "info";
        case log::Level::WARNING: return "warning";
        case log::Level::ERROR: return "error";
        case log::Level::CRITICAL: return "fatal";
    }
    return "error";
}

// Texts from file names and server answers need not be valid UTF-8; the report must still go.
std::string _dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The request field as it may leave the machine: method, URL and headers, credentials masked,
// never a body.
Json _masked_request(const Json& request) {
    Json out = Json::object();
    // A request that is not an object gives an empty object, and only method, url and headers are
    // copied over.
    if (!request.is_object()) return out;
    if (request.contains("method")) out["method"] = request["method"];
    if (request.contains("url")) {
        // Only a string URL can be masked, so any other value is passed through unchanged.
        out["url"] = request["url"].is_string() ? Json(masking::mask_url(request["url"].get<std::string>())) : request["url"];
    }
    if (request.contains("headers")) out["headers"] = masking::mask_headers(request["headers"]);
    return out;
}

}  // namespace

Identity current_identity() {
    return Identity{version(), log::login_name(), osinfo_version(), osinfo_name()};
}

ErrorReportHandler::ErrorReportHandler(Dsn dsn, Identity identity, std::shared_ptr<ReportTransport> transport,
                                       std::size_t queue_limit)
    : dsn_(std::move(dsn)), identity_(std::move(identity)), queue_limit_(queue_limit), queue_(std::make_shared<Queue>()) {
    // Sets the handler's level filter to error; emit also checks the level itself.
    level = log::Level::ERROR;
    // Gives "tessark/<release>", which is used both as the User-Agent and in the auth header.
    const std::string client = std::string(CLIENT_NAME) + "/" + identity_.release;
    HeaderList headers = {{"Content-Type", "application/x-sentry-envelope"},
                          {"X-Sentry-Auth", dsn_.auth_header(client)},
                          {"User-Agent", client}};
    // The worker receives the shared queue, the transport, the URL and the headers, but not
    // `this`, so it can keep running after a detach even once the handler is gone.
    worker_ = std::thread(&ErrorReportHandler::_run, queue_, std::move(transport), dsn_.envelope_url(), std::move(headers));
}

// With a timeout of zero nothing is flushed, so envelopes still queued are discarded.
ErrorReportHandler::~ErrorReportHandler() { stop(0.0); }

Json ErrorReportHandler::build_event(const log::Record& record) const {
    Json event = Json::object();
    // Each event gets a fresh random id, which build_envelope repeats in the envelope header.
    event["event_id"] = crypto::random_hex(16);
    event["timestamp"] = _iso_time(record.created);
    event["platform"] = "native";
    event["level"] = _sentry_level(record.level);
    event["logger"] = record.logger;
    event["release"] = identity_.release;
    event["user"] = Json{{"username", identity_.username}};
    event["tags"] = Json{{"os", identity_.os}, {"os.name", identity_.os_name}};
    event["logentry"] = Json{{"formatted", record.message}};

    Json extra = Json::object();
    // An object of extra data is spread into separate extra keys; any other non-null value is kept
    // under "data".
    if (record.extra.data.is_object()) {
        for (auto it = record.extra.data.begin(); it != record.extra.data.end(); ++it) extra[it.key()] = it.value();
    } else if (!record.extra.data.is_null()) {
        extra["data"] = record.extra.data;
    }
    if (record.extra.exception) {
        const std::string& text = *record.extra.exception;
        // "ValueError: bad size\n..." gives type "ValueError" and value "bad size"; a first line
        // without ": " gives type "failure" with the whole line as its value. The full text goes
        // into extra either way.
        auto first_line = text.substr(0, text.find('\n'));
        auto colon = first_line.find(": ");
        Json value = Json::object();
        value["type"] = colon == std::string::npos ? std::string("failure") : first_line.substr(0, colon);
        value["value"] = colon == std::string::npos ? first_line : first_line.substr(colon + 2);
        event["exception"] = Json{{"values", Json::array({value})}};
        extra["exception"] = text;
    }
    if (!record.stack.empty()) extra["stack"] = record.stack;
    event["extra"] = std::move(extra);
    if (!record.extra.fingerprint.empty()) event["fingerprint"] = record.extra.fingerprint;
    if (record.extra.request) event["request"] = _masked_request(*record.extra.request);
    event["sdk"] = Json{{"name", CLIENT_NAME}, {"version", identity_.release}};
    return event;
}

std::string ErrorReportHandler::build_envelope(const Json& event) const {
    const std::string body = _dump(event);
    // The header carries the event id and the DSN; the item header gives the body's byte length.
    Json header = Json{{"event_id", event.value("event_id", "")}, {"sent_at", _iso_time(_now())}, {"dsn", dsn_.text}};
    Json item = Json{{"type", "event"}, {"length", body.size()}, {"content_type", "application/json"}};
    return _dump(header) + "\n" + _dump(item) + "\n" + body + "\n";
}

void ErrorReportHandler::emit(const log::Record& record) {
    // Records below error are ignored even if the handler's level filter has been lowered.
    if (record.level < log::Level::ERROR) return;
    // The envelope is built before the lock is taken, so building it never holds up the worker.
    std::string envelope = build_envelope(build_event(record));
    {
        std::lock_guard lock(queue_->mutex);
        // Once stopping has begun, or when the queue is full, the event is dropped without any
        // notice.
        if (queue_->stopping || queue_->envelopes.size() >= queue_limit_) return;
        queue_->envelopes.push_back(std::move(envelope));
    }
    queue_->changed.notify_all();
}

void ErrorReportHandler::flush(double timeout_seconds) {
    std::unique_lock lock(queue_->mutex);
    // Returns once the queue is empty and no delivery is under way, or when the timeout ends; the
    // caller is not told which happened.
    queue_->changed.wait_for(lock, std::chrono::duration<double>(timeout_seconds),
                             [this] { return queue_->envelopes.empty() && !queue_->sending; });
}

void ErrorReportHandler::stop(double timeout_seconds) {
    if (timeout_seconds > 0) flush(timeout_seconds);
    bool busy;
    {
        std::lock_guard lock(queue_->mutex);
        queue_->stopping = true;
        // Anything that flush did not get sent is discarded, and the worker sees `stopping` before
        // it takes another envelope.
        queue_->envelopes.clear();
        busy = queue_->sending;
    }
    queue_->changed.notify_all();
    if (!worker_.joinable()) return;
    // A delivery still under way may take until its time-out; nobody waits for it.
    if (busy || worker_.get_id() == std::this_thread::get_id()) {
        worker_.detach();
    } else {
        worker_.join();
    }
}

void ErrorReportHandler::_run(std::shared_ptr<Queue> queue, std::shared_ptr<ReportTransport> transport, std::string url,
                              HeaderList headers) {
    std::unique_lock lock(queue->mutex);
    for (;;) {
        queue->changed.wait(lock, [&] { return queue->stopping || !queue->envelopes.empty(); });
        if (queue->stopping) return;
        std::string envelope = std::move(queue->envelopes.front());
        queue->envelopes.pop_front();
        queue->sending = true;
        // The lock is released during the send so that emit and flush are not held up by the
        // network.
        lock.unlock();
        try {
            transport->send(url, headers, envelope);
        } catch (...) {
            // Delivery is best effort; the record is already in the log file.
        }
        lock.lock();
        queue->sending = false;
        // Wakes any flush that is waiting for the queue to drain.
        queue->changed.notify_all();
    }
}

namespace {
std::mutex running_mutex;
// Never destroyed: the reports stay on until the process ends, without a wait at exit.
std::shared_ptr<ErrorReportHandler>& running = *new std::shared_ptr<ErrorReportHandler>;
}  // namespace

std::shared_ptr<ErrorReportHandler> start_error_reports(ReportOptions options) {
    // Stopping first is what lets a second start replace the first one.
    stop_error_reports();
    auto dsn = Dsn::parse(options.dsn);
    // With an empty or malformed DSN, nothing is started and nothing from an earlier start is left
    // running.
    if (!dsn) return nullptr;
    auto transport = options.transport ? options.transport : std::make_shared<SentryTransport>();
    auto handler = std::make_shared<ErrorReportHandler>(std::move(*dsn), std::move(options.identity), std::move(transport),
                                                        options.queue_limit);
    log::add_handler(handler);
    std::lock_guard lock(running_mutex);
    running = handler;
    return handler;
}

void stop_error_reports() {
    std::shared_ptr<ErrorReportHandler> handler;
    {
        std::lock_guard lock(running_mutex);
        // The handler is taken out of the slot under the lock but stopped outside it, so its wait
        // of up to two seconds never holds the mutex.
        handler = std::move(running);
        running.reset();
    }
    if (!handler) return;
    log::remove_handler(handler);
    handler->stop();
}

// The value is fixed at build time by a macro.
std::string build_dsn() { return TESSARK_SENTRY_DSN; }

}  // namespace tessark::reports
