#pragma once
// The native-messaging wire format, both directions: a 4-byte unsigned length in the machine's
// byte order, then exactly that many bytes of UTF-8 JSON. Outgoing JSON is compact and pure
// ASCII (everything else as \u escapes), so the length is also its character count.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "nmh/streams.h"
#include "tessark/base/util/json.h"

namespace tessark::nmh {

// The protocol version of every answer.
inline constexpr int CURRENT_PROTOCOL_VERSION = 1;
// Bytes asked of the input at a time while a message body arrives: a message's declared length
// is trusted only as far as its bytes actually come in.
inline constexpr std::size_t READ_CHUNK_SIZE = 64 * 1024;
// The longest message body read: a longer declared length ends the host before a byte of the
// body is read.
inline constexpr std::uint32_t MAX_MESSAGE_SIZE = 16 * 1024 * 1024;

// The input ended cleanly before the first byte of a message.
class EndOfInput : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The input is not a well-formed request: truncated length or body, a length above
// MAX_MESSAGE_SIZE, bad UTF-8, bad JSON or JSON nested deeper than MAX_JSON_DEPTH, not an
// object, no "op".
class MalformedMessage : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Message {
public:
    explicit Message(Json data) : data_(std::move(data)) {}

    // Reads one message from the input (blocking until it has arrived whole) and logs it.
    // Throws EndOfInput, MalformedMessage or the stream's own failure.
    static Message receive(Streams& streams);

    // Logs the message, writes the framed bytes to the output and then one line feed to the
    // error stream when there is one. Throws BrokenPipe when the reader has gone.
    void send(Streams& streams) const;

    // The framed bytes: length prefix and JSON text.
    std::string encode() const;
    // Compact, ASCII-only JSON text of a value.
    static std::string to_json(const Json& data);

    const Json& data() const { return data_; }

private:
    Json data_;
};

// A request of the extension, read from a message.
class Request {
public:
    // Throws MalformedMessage when the message is not an object or has no "op".
    explicit Request(const Message& message);

    Json protocol_version;  // the extension's protocol version (not used), null when absent
    Json op;                // the requested operation, normally a string
    Json tab_id;            // echoed back, null when absent
    Json payload;           // an empty object when absent
    Json received;          // the whole request object
};

// An answer to the extension.
class Response {
public:
    Response(Json op, Json tab_id, std::string status, Json payload)
        : op(std::move(op)), tab_id(std::move(tab_id)), status(std::move(status)), payload(std::move(payload)) {}

    // {"protocolVersion", "responseOp", "tabID", "status", "payload"} in this order.
    Json asdict() const;

    Json op;
    Json tab_id;
    std::string status;  // "ok" or "error"
    Json payload;
};

}  // namespace tessark::nmh
