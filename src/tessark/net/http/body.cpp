// The byte sources of request bodies: a stream, or a local file read through the retrying
// file operations.
#include "tessark/net/http/body.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <istream>
#include <system_error>

#include "tessark/base/retrying.h"

namespace tessark {

ByteSource ByteSource::from_istream(std::istream& in) {
    ByteSource source;
    std::istream* stream = &in;
    // tellg gives -1 on a stream that cannot seek. Neither length nor rewind is then set, so the
    // body goes out chunked and cannot be sent again.
    auto start = in.tellg();
    if (start != std::streampos(-1)) {
        in.seekg(0, std::ios::end);
        auto end = in.tellg();
        in.seekg(start);
        // The length is counted from the current position, so a 1000-byte stream at position 100
        // gives 900.
        if (end != std::streampos(-1) && end >= start) source.length = static_cast<std::uint64_t>(end - start);
        source.rewind = [stream, start] {
            // clear() resets the eof and fail flags left by reading to the end; without it the
            // seekg would fail.
            stream->clear();
            stream->seekg(start);
            return !stream->fail();
        };
    }
    source.read = [stream](char* buffer, std::size_t size) -> std::size_t {
        stream->read(buffer, static_cast<std::streamsize>(size));
        // A short read at the end sets eof and fail but not bad, so it returns gcount; only bad
        // raises an error.
        if (stream->bad()) throw std::system_error(EIO, std::generic_category(), "read failed");
        return static_cast<std::size_t>(stream->gcount());
    };
    return source;
}

ByteSource ByteSource::from_file(RetryingFile& file) {
    ByteSource source;
    RetryingFile* f = &file;
    std::error_code ec;
    auto size = std::filesystem::file_size(file.path(), ec);
    if (!ec) source.length = size;
    source.read = [f](char* buffer, std::size_t size) { return f->read(buffer, size); };
    // Rewinding goes to byte 0 of the file, while the length is the file's whole size.
    source.rewind = [f] { return std::fseek(f->handle(), 0, SEEK_SET) == 0; };
    return source;
}

}  // namespace tessark
