#pragma once
// The host loop: read a request, answer it through the operations table, repeat until the
// input ends (status 0), the reader goes away (status 0) or something fails (status 1).
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "nmh/message.h"
#include "nmh/streams.h"
#include "tessark/base/log.h"
#include "tessark/base/util/json.h"

namespace tessark::nmh {

// What a handler answers: the status ("ok" or "error") and the payload.
using OperationResult = std::pair<std::string, Json>;
using RequestHandler = std::function<OperationResult(const Request&)>;
// Operation name to handler.
using Operations = std::map<std::string, RequestHandler>;

// "getVersionInfo": the program's version and operating-system strings.
OperationResult get_version_info(const Request& request);
// The operations this host offers.
Operations default_operations();

class NativeMessagingHost {
public:
    NativeMessagingHost(Operations operations, Streams& streams);

    // Runs until the end; answers the process's exit status.
    int run_main_loop();
    // Reads, answers and sends one request. Failures pass to the caller.
    void process_next_message();
    // The answer to a request. A failing handler gets its error answer sent here, and the
    // failure then continues to the caller.
    Response process_request(const Request& request);
    void send_exception_response(const Json& op, const std::exception_ptr& failure, const Request& request);

private:
    Operations operations_;
    Streams& streams_;
};

// Logs the start and runs the host; answers the exit status.
int launch_nmh(Operations operations, log::Logger& logger, Streams& streams);

// "Type: message" of a failure, and a trace text of it with every failure nested inside it.
std::string describe_failure(const std::exception_ptr& failure);
std::string format_trace(const std::exception_ptr& failure, const std::string& where);

}  // namespace tessark::nmh
