// The platform pieces of the host on POSIX systems: the standard file descriptors as its byte
// channel (a closed reader is an error of the write, not a signal) and the program's arguments.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "nmh/nmh.h"
#include "nmh/streams.h"

namespace tessark::nmh {

StandardStreams::StandardStreams() { ::signal(SIGPIPE, SIG_IGN); }

std::size_t StandardStreams::read(char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, size);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno == EINTR) continue;
        throw std::system_error(errno, std::generic_category(), "reading standard input");
    }
}

void StandardStreams::write_output(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            if (errno == EPIPE) throw BrokenPipe("standard output closed");
            throw std::system_error(errno, std::generic_category(), "writing standard output");
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

bool StandardStreams::has_error_stream() const { return ::fcntl(STDERR_FILENO, F_GETFD) != -1; }

std::vector<std::string> program_arguments(int argc, char** argv) {
    if (!argv) return {};
    return std::vector<std::string>(argv, argv + argc);
}

void StandardStreams::write_error(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace tessark::nmh
