// The hostile answers of the fault table: built on demand from the fault, nothing stored.
#include "hostile_answers.h"

#include "crypto.h"
#include "faults.h"
#include "repository.h"

namespace tessark::devserver {

namespace {

// The padding is whatever length remains after head and tail, so the body is exactly
// OVERSIZED_JSON_BYTES long and still parses as JSON.
Response _oversized_json() {
    std::string head = R"([{"title": "Oversized answer", "padding": ")";
    std::string tail = "\"}]";
    std::string body;
    body.reserve(OVERSIZED_JSON_BYTES);
    body += head;
    body.append(OVERSIZED_JSON_BYTES - head.size() - tail.size(), 'x');
    body += tail;
    return Response::text(200, std::move(body), "application/json");
}

// All opening brackets come before the closing ones, so the nesting is DEEP_JSON_LEVELS deep and
// the text is still well-formed.
Response _deep_json() {
    std::string body = R"([{"title": "Deep answer", "nested": )";
    body.append(DEEP_JSON_LEVELS, '[');
    body.append(DEEP_JSON_LEVELS, ']');
    body += "}]";
    return Response::text(200, std::move(body), "application/json");
}

// The client's own query is kept and the signed parameters follow it: target "/d?x=1" gives base +
// "/d?x=1&X-Tk-Expires=…". The expiry is 300 seconds from now.
Response _signed_redirect(const Fault& fault, const Request& req, const std::string& base) {
    std::string signature = fault.signature.empty() ? random_hex(32) : fault.signature;
    std::string location = base + req.target.substr(0, req.target.find('?')) + "?";
    if (!req.query.empty()) location += req.query + "&";
    location += "X-Tk-Expires=" + std::to_string(static_cast<long long>(now_seconds()) + 300) +
                "&X-Tk-Credential=devserver%2Fdownload&X-Tk-Signature=" + signature;
    return Response::redirect(302, location);
}

}  // namespace

bool is_hostile_answer(const std::string& name) {
    return name == "oversized_json" || name == "deep_json" || name == "signed_redirect";
}

// Any name other than the first two gives the redirect; from_json admits only the three known
// names.
Response hostile_answer(const Fault& fault, const Request& req, const std::string& base) {
    if (fault.answer == "oversized_json") return _oversized_json();
    if (fault.answer == "deep_json") return _deep_json();
    return _signed_redirect(fault, req, base);
}

}  // namespace tessark::devserver
