/*
 * Runs the native-messaging host: launch_nmh builds a NativeMessagingHost over the streams, and
 * its main loop reads one request at a time, looks up a handler by the "op" string and sends back
 * a Response. An unknown op gets an "unknownOp" error answer and the loop goes on. A handler that
 * throws gets a "requestHandlerException" answer carrying its failure chain and stack, and the
 * failure then ends the loop with exit code 1, while end of input and a closed output end it with
 * 0.
 */
#include "nmh/native_messaging_host.h"

#include <vector>

#include "tessark/base/crash.h"
#include "tessark/base/osutils.h"

namespace tessark::nmh {

namespace {

log::Logger& _log() { return log::get_logger("NMH"); }

// The failure and every failure nested in it, outermost first.
std::vector<std::exception_ptr> _chain(const std::exception_ptr& failure) {
    // Walks std::nested_exception links by rethrowing each failure; a failure that is not a
    // std::exception or nests none ends the chain, and at most 16 links are taken.
    std::vector<std::exception_ptr> chain;
    std::exception_ptr current = failure;
    while (current && chain.size() < 16) {
        chain.push_back(current);
        std::exception_ptr next;
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            try {
                std::rethrow_if_nested(e);
            } catch (...) {
                next = std::current_exception();
            }
        } catch (...) {
        }
        current = next;
    }
    return chain;
}

}  // namespace

std::string describe_failure(const std::exception_ptr& failure) { return log::describe_exception(failure); }

std::string format_trace(const std::exception_ptr& failure, const std::string& where) {
    std::string text = "Failure in " + where + ":\n";
    bool first = true;
    for (const auto& link : _chain(failure)) {
        text += first ? "  " : "  caused by ";
        text += log::describe_exception(link) + "\n";
        first = false;
    }
    // Where the failure was caught; the frames below it show how the host got there.
    text += "Stack (most recent call first):\n" + crash::current_stack_trace(1);
    return text;
}

// The request is not looked at; the answer is status "ok" with the payload {"versionInfo": {...}}.
OperationResult get_version_info(const Request&) {
    Json info = Json::object();
    info["tessarkVersion"] = version();
    info["osinfo"] = osinfo();
    info["osinfoVersion"] = osinfo_version();
    info["osinfoName"] = osinfo_name();
    info["platform"] = TESSARK_PLATFORM;
    Json payload = Json::object();
    payload["versionInfo"] = std::move(info);
    return {"ok", std::move(payload)};
}

Operations default_operations() { return Operations{{"getVersionInfo", &get_version_info}}; }

NativeMessagingHost::NativeMessagingHost(Operations operations, Streams& streams)
    : operations_(std::move(operations)), streams_(streams) {}

int NativeMessagingHost::run_main_loop() {
    try {
        for (;;) process_next_message();
    } catch (const EndOfInput&) {
        return 0;
    } catch (const BrokenPipe&) {
        _log().info("NMH output closed, terminating");
        return 0;
    } catch (...) {
        // The description and trace are built only when error logging is on.
        if (_log().is_enabled_for(log::Level::ERROR)) {
            const auto failure = std::current_exception();
            _log().error("NMH terminating after failure: %s\n%s", describe_failure(failure),
                         format_trace(failure, "NativeMessagingHost#run_main_loop()"));
        }
        return 1;
    }
}

void NativeMessagingHost::process_next_message() {
    const Request request(Message::receive(streams_));
    const Response response = process_request(request);
    Message(response.asdict()).send(streams_);
}

Response NativeMessagingHost::process_request(const Request& request) {
    // A non-string op takes the same path as an unlisted name, and its value is echoed back as
    // responseOp.
    const auto handler = request.op.is_string() ? operations_.find(request.op.get<std::string>()) : operations_.end();
    if (handler == operations_.end()) {
        Json payload = Json::object();
        payload["errorType"] = "unknownOp";
        payload["receivedMessage"] = request.received;
        return Response(request.op, request.tab_id, "error", std::move(payload));
    }
    OperationResult result;
    try {
        result = handler->second(request);
    } catch (...) {
        const auto failure = std::current_exception();
        // The error answer goes out before the rethrow, so the extension hears of the failure
        // before run_main_loop ends the host; a BrokenPipe thrown by this send takes the place of
        // the failure and ends the loop with 0.
        send_exception_response(request.op, failure, request);
        throw;
    }
    return Response(request.op, request.tab_id, std::move(result.first), std::move(result.second));
}

void NativeMessagingHost::send_exception_response(const Json& op, const std::exception_ptr& failure,
                                                  const Request& request) {
    Json payload = Json::object();
    payload["errorType"] = "requestHandlerException";
    payload["exception"] = describe_failure(failure);
    payload["traceback"] = format_trace(failure, "NativeMessagingHost#process_request() op " + op.dump());
    payload["receivedMessage"] = request.received;
    // Sent straight to the streams, since process_next_message never reaches its own send for this
    // request.
    Message(Response(op, request.tab_id, "error", std::move(payload)).asdict()).send(streams_);
}

int launch_nmh(Operations operations, log::Logger& logger, Streams& streams) {
    NativeMessagingHost host(std::move(operations), streams);
    logger.info("NMH started.");
    return host.run_main_loop();
}

}  // namespace tessark::nmh
