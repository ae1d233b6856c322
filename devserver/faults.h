#pragma once
// The test hooks of the admin interface: faults injected into the next calls of an operation
// (a status, a dropped connection, a delay) and the log of received requests.
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessark::devserver {

using Json = nlohmann::ordered_json;

// The operation names that requests are filed under (request log and faults).
const std::vector<std::string>& operation_names();

struct Fault {
    std::string operation;     // an operation name, or "*" for every document operation
    std::optional<int> status; // answer with this status instead of doing the operation
    bool drop = false;         // close the connection without an answer
    // Let the operation take the first N bytes of the request body, then close the connection
    // in the middle of the body (what a network failure during an upload looks like).
    std::optional<uint64_t> drop_after_bytes;
    // A slow-reading server: take the request body at no more than this many bytes per second.
    std::optional<uint64_t> read_bytes_per_second;
    // A short-storing server: let the operation keep only the first N bytes of the body (the rest
    // is read and dropped) and answer for what it kept.
    std::optional<uint64_t> store_at_most;
    double delay = 0;          // seconds to wait before answering (or doing the operation)
    int count = 1;             // how many calls it affects
    int skip = 0;              // calls to let pass untouched first
    std::string document;      // only calls for this document ("" any)
    std::string user;          // only calls by this user ("" any)
    std::string body;          // body of an injected status
    Json headers = Json::object();  // extra headers of an injected status
    std::string answer;        // a hostile answer instead of the operation (hostile_answers.h)
    std::string signature;     // the signature of a "signed_redirect" ("" a random one)

    // Reads {"operation", "status"|"drop"|"drop_after_bytes"|"answer"|"delay_ms"|"read_bytes_per_second"|
    // "store_at_most", "count", "skip", "document", "user", "body" (text or JSON), "headers",
    // "signature"}; an error text when invalid.
    static std::optional<Fault> from_json(const Json& value, std::string& error);
    Json to_json() const;
};

class FaultTable {
public:
    void add(Fault fault);
    // The fault that applies to this call, if any (counts it).
    std::optional<Fault> take(const std::string& operation, const std::string& document, const std::string& user);
    Json to_json() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<Fault> faults_;
};

class RequestLog {
public:
    static constexpr size_t CAPACITY = 20000;
    // Adds an entry and gives it the next sequence number.
    void add(Json entry);
    // Entries with a sequence number above `after`.
    Json since(uint64_t after) const;
    uint64_t last_seq() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::deque<Json> entries_;
    uint64_t seq_ = 0;
};

// Header values that are credentials, as the request log shows them: the scheme word is
// kept, the secret replaced by a mask with a short digest (to tell tokens apart).
bool is_credential_header(const std::string& name);
std::string mask_credential(const std::string& value);

}  // namespace tessark::devserver
