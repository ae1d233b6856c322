#pragma once
// The body of a request: nothing, raw bytes, a stream read in pieces (an open file), or form
// fields (form-urlencoded, or multipart together with files).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tessark {

class RetryingFile;

// Form fields in the order they are sent.
using FormFields = std::vector<std::pair<std::string, std::string>>;

// A source of bytes read in pieces. `read` fills up to `size` bytes and answers how many it
// wrote (0 at the end); it raises std::system_error for an operating-system error. `length` is
// the total size when known (sent as Content-Length; otherwise the body is sent chunked).
// `rewind` goes back to the start (needed when a request must be sent again); absent when the
// source cannot go back.
struct ByteSource {
    std::function<std::size_t(char* buffer, std::size_t size)> read;
    std::optional<std::uint64_t> length;
    std::function<bool()> rewind;

    // Reads from an open stream (not owned: it must outlive the request, and for a
    // streaming_request the StreamedResponse). The length is taken from the stream when it can
    // seek; a read error of the stream raises std::system_error.
    static ByteSource from_istream(std::istream& in);
    // Reads from a file opened with retrying_open (not owned; same lifetime rule). The length
    // is the file's size from its current position.
    static ByteSource from_file(RetryingFile& file);
};

// The raw body or the form fields of a request (the `data` argument).
//  - none
//  - raw bytes/text, sent unchanged
//  - a stream (an open file), sent unchanged as it is read
//  - form fields: form-urlencoded, or multipart/form-data together with files
class Body {
public:
    Body() = default;
    Body(std::string raw) : value_(std::move(raw)) {}          // NOLINT(google-explicit-constructor)
    Body(const char* raw) : value_(std::string(raw)) {}        // NOLINT(google-explicit-constructor)
    Body(FormFields fields) : value_(std::move(fields)) {}     // NOLINT(google-explicit-constructor)
    Body(ByteSource source) : value_(std::move(source)) {}     // NOLINT(google-explicit-constructor)
    Body(std::istream& in) : value_(ByteSource::from_istream(in)) {}  // NOLINT(google-explicit-constructor)

    bool empty() const { return std::holds_alternative<std::monostate>(value_); }
    const std::string* raw() const { return std::get_if<std::string>(&value_); }
    const FormFields* fields() const { return std::get_if<FormFields>(&value_); }
    const ByteSource* stream() const { return std::get_if<ByteSource>(&value_); }

private:
    std::variant<std::monostate, std::string, FormFields, ByteSource> value_;
};

}  // namespace tessark
