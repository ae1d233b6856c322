/*
 * In-memory Streams: read hands out the stored input from position_ in pieces of at most max_chunk
 * bytes, written output is gathered until output_closed is set, and error text is kept only when
 * with_error_stream is on.
 */
#include "nmh/streams.h"

#include <algorithm>
#include <cstring>

namespace tessark::nmh {

// Returns 0 once the input is used up, which the message reader takes as the end of input.
std::size_t MemoryStreams::read(char* buffer, std::size_t size) {
    const std::size_t n = std::min({size, max_chunk, input_.size() - position_});
    std::memcpy(buffer, input_.data() + position_, n);
    position_ += n;
    return n;
}

void MemoryStreams::write_output(std::string_view bytes) {
    if (output_closed) throw BrokenPipe("output closed");
    output.append(bytes);
}

void MemoryStreams::write_error(std::string_view bytes) {
    if (with_error_stream) error.append(bytes);
}

}  // namespace tessark::nmh
