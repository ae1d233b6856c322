/*
 * Reads and writes native-messaging messages over a Streams: receive reads the 4-byte length, then
 * the body in chunks, then checks UTF-8 and nesting depth before parsing the JSON; send frames
 * compact ASCII JSON with its length. Request picks op, tabID, protocolVersion and payload out of
 * a received object, and Response builds the answer object that send carries back.
 */
#include "nmh/message.h"

#include <cstring>

#include "tessark/base/log.h"
#include "tessark/base/util/unicode.h"
#include "tessark/base/util/json_reader.h"

namespace tessark::nmh {

namespace {

log::Logger& _log() { return log::get_logger("NMH"); }

// Reads until size bytes have arrived or the input ends; answers how many arrived.
std::size_t _read_full(Streams& streams, char* buffer, std::size_t size) {
    // A short read is not an end; only a read of 0 is, so the result falls below size only when
    // the input has ended.
    std::size_t have = 0;
    while (have < size) {
        const std::size_t got = streams.read(buffer + have, size - have);
        if (got == 0) break;
        have += got;
    }
    return have;
}

// The body grows with the bytes that arrive, never to the declared length up front.
std::string _read_body(Streams& streams, std::uint32_t length) {
    // Example: a declared length of 200000 grows the body by 65536, 65536, 65536 and 3392 bytes;
    // if the input ends during the second chunk, the error names how many bytes came.
    std::string body;
    while (body.size() < length) {
        const std::size_t old = body.size();
        const std::size_t want = std::min<std::size_t>(READ_CHUNK_SIZE, length - old);
        body.resize(old + want);
        const std::size_t got = _read_full(streams, body.data() + old, want);
        body.resize(old + got);
        if (got < want) {
            throw MalformedMessage("input ended after " + std::to_string(body.size()) + " of " +
                                   std::to_string(length) + " message bytes");
        }
    }
    return body;
}

}  // namespace

Message Message::receive(Streams& streams) {
    char prefix[4];
    const std::size_t got = _read_full(streams, prefix, sizeof prefix);
    // No byte before a prefix is a clean end; one to three bytes make a truncated message.
    if (got == 0) {
        _log().info("NMH received EOF, terminating");
        throw EndOfInput("end of input");
    }
    if (got < sizeof prefix) {
        throw MalformedMessage("truncated length prefix: " + std::to_string(got) + " of 4 bytes");
    }
    std::uint32_t length;
    std::memcpy(&length, prefix, sizeof length);  // the machine's own byte order
    if (length > MAX_MESSAGE_SIZE) {
        throw MalformedMessage("message of " + std::to_string(length) + " bytes exceeds the limit of " +
                               std::to_string(MAX_MESSAGE_SIZE) + " bytes");
    }

    // The parser is reached only by valid UTF-8 nested no deeper than MAX_JSON_DEPTH.
    const std::string body = _read_body(streams, length);
    if (!unicode::is_valid_utf8(body)) throw MalformedMessage("message is not valid UTF-8");
    if (json_nesting_depth(body) > MAX_JSON_DEPTH) {
        throw MalformedMessage("message nests deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
    }
    Json data;
    try {
        data = Json::parse(body);
    } catch (const Json::parse_error& e) {
        throw MalformedMessage(std::string("message is not valid JSON: ") + e.what());
    }
    _log().info("Received message: %s", data.dump());
    return Message(std::move(data));
}

std::string Message::to_json(const Json& data) { return dump_compact_ascii(data); }

std::string Message::encode() const {
    const std::string text = to_json(data_);
    const auto length = static_cast<std::uint32_t>(text.size());
    std::string framed(sizeof length, '\0');
    // The prefix is written in the machine's byte order, as receive reads it.
    std::memcpy(framed.data(), &length, sizeof length);
    framed += text;
    return framed;
}

void Message::send(Streams& streams) const {
    const std::string framed = encode();
    // substr(4) skips the length prefix, so the log shows only the JSON.
    _log().info("Sending message: %s", framed.substr(4));
    streams.write_output(framed);
    // A line feed on the error stream after every answer.
    if (streams.has_error_stream()) streams.write_error("\n");
}

Request::Request(const Message& message) : received(message.data()) {
    const Json& data = message.data();
    if (!data.is_object()) throw MalformedMessage("request is not a JSON object");
    const auto op_it = data.find("op");
    if (op_it == data.end()) throw MalformedMessage("request has no \"op\"");
    // op must be present but may be any JSON value; process_request answers non-strings as unknown
    // operations.
    op = *op_it;
    protocol_version = data.value("protocolVersion", Json());
    tab_id = data.value("tabID", Json());
    payload = data.value("payload", Json::object());
}

Json Response::asdict() const {
    Json d = Json::object();
    d["protocolVersion"] = CURRENT_PROTOCOL_VERSION;
    d["responseOp"] = op;
    d["tabID"] = tab_id;
    d["status"] = status;
    d["payload"] = payload;
    return d;
}

}  // namespace tessark::nmh
