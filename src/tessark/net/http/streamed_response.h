#pragma once
// A response whose body is read by the caller in chunks, and the flag that asks for one.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "tessark/net/client_result.h"

namespace tessark {

// The answer of a streamed request: status line and headers are read, the body is not. The
// caller reads the body in chunks and closes the response (the destructor closes it too).
class StreamedResponse {
public:
    static constexpr std::size_t CHUNK_SIZE = 1024 * 1024;

    ~StreamedResponse();
    StreamedResponse(const StreamedResponse&) = delete;
    StreamedResponse& operator=(const StreamedResponse&) = delete;

    int status() const;
    const std::string& reason() const;
    const HeaderMap& headers() const;
    std::optional<std::string> header(const std::string& name) const;
    // Status, reason, headers, final URL and the sent request; `body` stays empty.
    const Response& response() const;

    // Up to `max` bytes of the body; an empty string at its end. Raises TransportError when the
    // transfer fails midway (connection lost, read time-out). Never holds more than about one
    // chunk in memory.
    std::string read(std::size_t max = CHUNK_SIZE);
    // The same into a buffer; answers the number of bytes written, 0 at the end.
    std::size_t read_into(char* buffer, std::size_t size);
    // Ends the transfer (the rest of the body is not read) and gives back the connection.
    void close();
    bool closed() const;

    struct Impl;
    explicit StreamedResponse(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

// Selects the streamed form of `get`: client.get(url, headers, STREAM).
struct StreamFlag {};
inline constexpr StreamFlag STREAM{};

}  // namespace tessark
