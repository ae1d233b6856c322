// The platform pieces of the host on Windows: the process's standard handles as its byte
// channel (binary, no line-end translation) and the program's arguments from the wide command
// line.
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <windows.h>
#include <shellapi.h>

#include <system_error>

#include "nmh/nmh.h"
#include "nmh/streams.h"
#include "tessark/base/util/unicode.h"

namespace tessark::nmh {

namespace {
HANDLE _std_handle(DWORD which) {
    HANDLE h = GetStdHandle(which);
    return h == INVALID_HANDLE_VALUE ? nullptr : h;
}
}  // namespace

StandardStreams::StandardStreams() {
    // The C runtime must not translate line ends either, should anything go through it.
    if (_fileno(stdin) >= 0) _setmode(_fileno(stdin), _O_BINARY);
    if (_fileno(stdout) >= 0) _setmode(_fileno(stdout), _O_BINARY);
}

std::size_t StandardStreams::read(char* buffer, std::size_t size) {
    HANDLE in = _std_handle(STD_INPUT_HANDLE);
    if (!in) return 0;
    DWORD got = 0;
    const DWORD want = size > 0x10000000u ? 0x10000000u : static_cast<DWORD>(size);
    if (!ReadFile(in, buffer, want, &got, nullptr)) {
        const DWORD err = GetLastError();
        // A pipe whose writer has closed ends like a file.
        if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) return 0;
        throw std::system_error(static_cast<int>(err), std::system_category(), "reading standard input");
    }
    return got;
}

void StandardStreams::write_output(std::string_view bytes) {
    HANDLE out = _std_handle(STD_OUTPUT_HANDLE);
    if (!out) throw BrokenPipe("no standard output");
    while (!bytes.empty()) {
        DWORD written = 0;
        const DWORD want = bytes.size() > 0x10000000u ? 0x10000000u : static_cast<DWORD>(bytes.size());
        if (!WriteFile(out, bytes.data(), want, &written, nullptr)) {
            const DWORD err = GetLastError();
            // ERROR_NO_DATA: the pipe is being closed; ERROR_BROKEN_PIPE: it is closed.
            if (err == ERROR_NO_DATA || err == ERROR_BROKEN_PIPE) throw BrokenPipe("standard output closed");
            throw std::system_error(static_cast<int>(err), std::system_category(), "writing standard output");
        }
        bytes.remove_prefix(written);
    }
}

bool StandardStreams::has_error_stream() const { return _std_handle(STD_ERROR_HANDLE) != nullptr; }

std::vector<std::string> program_arguments(int argc, char** argv) {
    // argv of main() is in the ANSI code page; the wide command line has every character.
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return std::vector<std::string>(argv, argv + (argv ? argc : 0));
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(unicode::narrow(wide[i]));
    LocalFree(wide);
    return out;
}

void StandardStreams::write_error(std::string_view bytes) {
    HANDLE err = _std_handle(STD_ERROR_HANDLE);
    if (!err) return;
    while (!bytes.empty()) {
        DWORD written = 0;
        const DWORD want = bytes.size() > 0x10000000u ? 0x10000000u : static_cast<DWORD>(bytes.size());
        if (!WriteFile(err, bytes.data(), want, &written, nullptr) || written == 0) return;
        bytes.remove_prefix(written);
    }
}

}  // namespace tessark::nmh
