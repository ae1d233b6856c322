#pragma once
// The host's byte channel: the browser connects the process's standard input and output to
// the extension, and may give it a standard error stream that it shows in its own log. The
// host reads and writes raw bytes only, so there is no newline translation anywhere.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tessark::nmh {

// The reader of standard output has gone away (closed pipe): the host ends quietly.
class BrokenPipe : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Streams {
public:
    virtual ~Streams() = default;
    // Reads up to size bytes from the input; answers 0 only at the end of input.
    // Throws std::system_error when the input cannot be read.
    virtual std::size_t read(char* buffer, std::size_t size) = 0;
    // Writes every byte to the output and flushes it. Throws BrokenPipe when the reader has
    // closed its end, std::system_error for any other failure.
    virtual void write_output(std::string_view bytes) = 0;
    // Whether the process has a standard error stream at all.
    virtual bool has_error_stream() const = 0;
    // Writes to the error stream and flushes; failures are ignored (nobody to tell).
    virtual void write_error(std::string_view bytes) = 0;
};

// The process's own standard streams. Construction prepares them for the protocol: binary
// mode on Windows, and on POSIX systems SIGPIPE ignored so a closed reader shows up as a
// failed write (EPIPE) instead of killing the process.
class StandardStreams final : public Streams {
public:
    StandardStreams();
    std::size_t read(char* buffer, std::size_t size) override;
    void write_output(std::string_view bytes) override;
    bool has_error_stream() const override;
    void write_error(std::string_view bytes) override;
};

// In-memory streams for tests and the fuzz target: the input is given up front, output and
// error are collected. With output_closed set, every write to the output is a broken pipe.
class MemoryStreams final : public Streams {
public:
    explicit MemoryStreams(std::string input = {}) : input_(std::move(input)) {}
    std::size_t read(char* buffer, std::size_t size) override;
    void write_output(std::string_view bytes) override;
    bool has_error_stream() const override { return with_error_stream; }
    void write_error(std::string_view bytes) override;

    std::string output;
    std::string error;
    bool output_closed = false;
    bool with_error_stream = true;
    // Largest chunk one read hands out, so tests can show that messages arrive in pieces.
    std::size_t max_chunk = static_cast<std::size_t>(-1);

private:
    std::string input_;
    std::size_t position_ = 0;
};

}  // namespace tessark::nmh
