// Child processes with pipes: posix_spawn on Linux and macOS, CreateProcessW on Windows (the
// tests run under Wine there). The platform split is local to this helper.
#include "support/child_process.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
// The POSIX environment of this process, copied into each child before the overrides are applied.
extern char** environ;
#endif

#include "tessark/base/util/unicode.h"

namespace tessark::test {

namespace {
using Clock = std::chrono::steady_clock;

// Converts seconds to whole milliseconds by truncation, e.g. 10 gives 10000 ms and 0.0015 gives 1
// ms.
Clock::time_point _deadline(double seconds) {
    return Clock::now() + std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

// How long the streams may stay open after the child has ended: its writes are in the pipes
// by then, so only another process holding the pipes open delays their end.
constexpr int STREAM_END_BOUND_MS = 10000;
// How often a reader with nothing to read looks again (and at the stop flag).
constexpr int READ_POLL_MS = 5;
}  // namespace

// What both platforms share: the collected output and the reader threads.
struct Collected {
    // Mutable so that the const accessors output() and error() can lock it too.
    mutable std::mutex mutex;
    // Notified on every append and on every close; await_end and wait_for_output wait on it.
    std::condition_variable changed;
    std::string out;
    std::string err;
    // Also set directly by the constructor when the output reader is closed at start, so await_end
    // does not wait for a stream that has no reader.
    bool out_closed = false;
    bool err_closed = false;
    // Set when the readers must give up (the streams did not end after the child did).
    std::atomic<bool> stop{false};

    void append(bool is_err, const char* data, std::size_t size) {
        std::lock_guard lock(mutex);
        (is_err ? err : out).append(data, size);
        changed.notify_all();
    }
    void closed(bool is_err) {
        std::lock_guard lock(mutex);
        (is_err ? err_closed : out_closed) = true;
        changed.notify_all();
    }
    // Waits a bounded time for both streams to end; on time-out the readers are told to stop.
    // True when both ended.
    bool await_end() {
        std::unique_lock lock(mutex);
        // A predicate wait, so a close that happened before the wait began is seen at once rather
        // than missed.
        const bool ended = changed.wait_for(lock, std::chrono::milliseconds(STREAM_END_BOUND_MS),
                                            [&] { return out_closed && err_closed; });
        // The readers notice the flag within READ_POLL_MS, which keeps the joins in wait() from
        // hanging on a pipe that another process still holds open.
        if (!ended) stop = true;
        return ended;
    }
};

#ifdef _WIN32

// State of one child on Windows: its process and thread handles, the parent's pipe ends and the
// two reader threads.
struct ChildProcess::Impl {
    PROCESS_INFORMATION process{};
    HANDLE in_write = nullptr;
    HANDLE out_read = nullptr;
    HANDLE err_read = nullptr;
    Collected collected;
    std::thread out_thread;
    std::thread err_thread;
    // Set once wait() has reaped the child and closed its handles; later wait() calls return the
    // recorded result.
    bool finished = false;
    bool streams_ended = false;
    // -1 marks a child that was ended at the time-out, and wait() reports it as nullopt.
    int exit_status = 0;

    // Reads until the writers have all closed the pipe (or the readers are told to stop): the
    // pipe is looked at before each read, so a stop is seen even when nothing ever comes.
    void read_loop(HANDLE handle, bool is_err) {
        char buffer[4096];
        while (!collected.stop) {
            DWORD available = 0;
            // PeekNamedPipe fails once every write end is closed, and that ends the loop.
            if (!PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr)) break;
            if (available == 0) {
                Sleep(READ_POLL_MS);
                continue;
            }
            DWORD got = 0;
            // Never asks for more than is already in the pipe, so ReadFile returns at once and the
            // stop flag is checked again soon.
            const DWORD want = available < sizeof buffer ? available : static_cast<DWORD>(sizeof buffer);
            if (!ReadFile(handle, buffer, want, &got, nullptr) || got == 0) break;
            collected.append(is_err, buffer, got);
        }
        collected.closed(is_err);
    }
};

namespace {

// One argument quoted the way the C runtime's command-line parser reads it back.
std::wstring _quote(const std::wstring& arg) {
    // An argument that is non-empty and has no blank, tab, newline, vertical tab or quote passes
    // unchanged; any other, the empty one included, is wrapped in quotes.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    // Each pass takes one run of backslashes and the character after it: before a quote the run is
    // doubled plus one, and at the end it is doubled, e.g. `a b\` becomes `"a b\\"`.
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        while (i < arg.size() && arg[i] == L'\\') { ++i; ++backslashes; }
        if (i == arg.size()) {
            out.append(backslashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        out += arg[i];
    }
    out += L'"';
    return out;
}

// Windows treats environment names without regard to case, so PATH and Path name the same variable
// here.
bool _same_name(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// Builds the double-null-terminated wide block that CreateProcessW expects: the current
// environment, minus every entry named by an override, plus the overrides.
std::wstring _environment_block(const std::map<std::string, std::string>& overrides) {
    std::vector<std::wstring> entries;
    if (wchar_t* strings = GetEnvironmentStringsW()) {
        for (const wchar_t* p = strings; *p; p += wcslen(p) + 1) entries.emplace_back(p);
        FreeEnvironmentStringsW(strings);
    }
    for (const auto& [name, value] : overrides) {
        const std::wstring wname = unicode::widen(name);
        std::erase_if(entries, [&](const std::wstring& e) {
            // The search starts at 1 because Windows keeps hidden entries such as "=C:=C:\dir"
            // whose text begins with '='.
            const auto eq = e.find(L'=', 1);
            return eq != std::wstring::npos && _same_name(e.substr(0, eq), wname);
        });
        entries.push_back(wname + L"=" + unicode::widen(value));
    }
    std::wstring block;
    for (const auto& e : entries) {
        block += e;
        block += L'\0';
    }
    // The extra null ends the whole block after the last entry's own terminator.
    block += L'\0';
    return block;
}

}  // namespace

// Started as a browser starts its native-messaging host on Windows: three pipes of which only
// the child's ends can be inherited, and only those three handed to it (an explicit handle
// list), so the child holds no other handle of this process.
ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           ChildOptions options)
    : impl_(std::make_unique<Impl>()) {
    // All six ends start out non-inheritable, since no security attributes are given; only the
    // child's ends are made inheritable below.
    HANDLE in_read = nullptr, out_write = nullptr, err_write = nullptr;
    if (!CreatePipe(&in_read, &impl_->in_write, nullptr, 0) || !CreatePipe(&impl_->out_read, &out_write, nullptr, 0) ||
        !CreatePipe(&impl_->err_read, &err_write, nullptr, 0)) {
        throw std::runtime_error("CreatePipe failed");
    }
    // The error pipe's write end is handed over only when the options ask for the error stream.
    std::vector<HANDLE> inherited{in_read, out_write};
    if (options.with_error_stream) inherited.push_back(err_write);
    for (HANDLE h : inherited) SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);

    // The first call only reports the size the attribute list needs.
    SIZE_T list_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    std::vector<char> list_storage(list_size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &list_size) ||
        !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                   inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
        throw std::runtime_error("handle list: " + std::to_string(GetLastError()));
    }

    std::wstring command = _quote(program.wstring());
    for (const auto& a : arguments) command += L" " + _quote(unicode::widen(a));
    std::wstring env = _environment_block(options.environment);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = in_read;
    startup.StartupInfo.hStdOutput = out_write;
    startup.StartupInfo.hStdError = options.with_error_stream ? err_write : nullptr;
    startup.lpAttributeList = attributes;
    // Handle inheritance must be on for the handle list to take effect, and the list limits it to
    // the pipe ends named in it.
    const BOOL ok = CreateProcessW(program.wstring().c_str(), command.data(), nullptr, nullptr, TRUE,
                                   CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT,
                                   env.data(), nullptr, &startup.StartupInfo, &impl_->process);
    // Read at once, before the cleanup calls below can overwrite the error code.
    const DWORD error = GetLastError();
    DeleteProcThreadAttributeList(attributes);
    // The parent closes its copies of the child's ends, so the readers see the pipes end as soon
    // as the child's copies are closed.
    CloseHandle(in_read);
    CloseHandle(out_write);
    CloseHandle(err_write);
    if (!ok) {
        CloseHandle(impl_->in_write);
        CloseHandle(impl_->out_read);
        CloseHandle(impl_->err_read);
        impl_->finished = true;
        throw std::runtime_error("CreateProcessW failed: " + std::to_string(error));
    }

    // With close_output_reader the child's standard output has no reader at all and output() stays
    // empty.
    if (options.close_output_reader) {
        CloseHandle(impl_->out_read);
        impl_->out_read = nullptr;
        impl_->collected.out_closed = true;
    } else {
        impl_->out_thread = std::thread([this] { impl_->read_loop(impl_->out_read, false); });
    }
    // The error reader always runs; without the error stream its pipe's write end is already
    // closed, so that reader sees the end almost at once.
    impl_->err_thread = std::thread([this] { impl_->read_loop(impl_->err_read, true); });
}

// A child still running at destruction is ended at once, since wait(0) has no time to give it, and
// its streams are collected.
ChildProcess::~ChildProcess() {
    if (!impl_->finished) wait(0);
    close_input();
}

// Loops over partial writes; false once the input is closed or a write fails.
bool ChildProcess::write_input(std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        if (!impl_->in_write || !WriteFile(impl_->in_write, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
            return false;
        bytes.remove_prefix(written);
    }
    return true;
}

void ChildProcess::close_input() {
    if (impl_->in_write) CloseHandle(impl_->in_write);
    impl_->in_write = nullptr;
}

// Waits up to the timeout; past it the child is terminated with code 255 and nullopt is returned,
// and any later call returns the recorded result.
std::optional<int> ChildProcess::wait(double timeout_seconds) {
    if (!impl_->finished) {
        const DWORD ms = static_cast<DWORD>(timeout_seconds * 1000);
        const bool ended = WaitForSingleObject(impl_->process.hProcess, ms) == WAIT_OBJECT_0;
        if (!ended) {
            TerminateProcess(impl_->process.hProcess, 255);
            WaitForSingleObject(impl_->process.hProcess, INFINITE);
        }
        DWORD code = 0;
        GetExitCodeProcess(impl_->process.hProcess, &code);
        impl_->exit_status = ended ? static_cast<int>(code) : -1;
        CloseHandle(impl_->process.hProcess);
        CloseHandle(impl_->process.hThread);
        // Up to STREAM_END_BOUND_MS for both readers to see their pipes end, after which they are
        // told to stop.
        impl_->streams_ended = impl_->collected.await_end();
        if (impl_->out_thread.joinable()) impl_->out_thread.join();
        if (impl_->err_thread.joinable()) impl_->err_thread.join();
        if (impl_->out_read) CloseHandle(impl_->out_read);
        CloseHandle(impl_->err_read);
        impl_->finished = true;
    }
    if (impl_->exit_status < 0) return std::nullopt;
    return impl_->exit_status;
}

void set_environment_variable(const std::string& name, const std::string& value) {
    _wputenv_s(unicode::widen(name).c_str(), unicode::widen(value).c_str());
}

// 32768 wide characters covers the longest extended-length path; the buffer is then cut to the
// length that was written.
std::filesystem::path current_executable() {
    std::wstring buffer(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    buffer.resize(n);
    return std::filesystem::path(buffer);
}

#else

// State of one child on POSIX; the fields play the same roles as in the Windows version.
struct ChildProcess::Impl {
    pid_t pid = -1;
    int in_write = -1;
    int out_read = -1;
    int err_read = -1;
    Collected collected;
    std::thread out_thread;
    std::thread err_thread;
    bool finished = false;
    bool streams_ended = false;
    int exit_status = 0;

    // Reads until every writer has closed the pipe (or the readers are told to stop).
    void read_loop(int fd, bool is_err) {
        char buffer[4096];
        while (!collected.stop) {
            // The short poll timeout makes the loop look at the stop flag every READ_POLL_MS even
            // when nothing arrives.
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, READ_POLL_MS);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) break;
            if (ready == 0) continue;
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            // A read of 0 bytes means every write end is closed.
            if (got <= 0) break;
            collected.append(is_err, buffer, static_cast<std::size_t>(got));
        }
        collected.closed(is_err);
    }
};

namespace {
// O_CLOEXEC keeps these ends out of every program spawned later; dup2 onto 0, 1 and 2 clears the
// flag on those copies only, so each child holds just its own three pipes.
void _pipe(int fds[2]) {
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
}
}  // namespace

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           ChildOptions options)
    : impl_(std::make_unique<Impl>()) {
    // A child that stops reading must show up as a failed write here, not end the test.
    ::signal(SIGPIPE, SIG_IGN);
    // Index 0 of each pair is the read end and index 1 the write end.
    int in[2], out[2], err[2];
    _pipe(in);
    _pipe(out);
    _pipe(err);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (options.with_error_stream) {
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    } else {
        // Without the error stream the child starts with descriptor 2 closed.
        posix_spawn_file_actions_addclose(&actions, 2);
    }

    std::vector<std::string> env_strings;
    // Inherited entries whose name is overridden are left out, then the overrides are appended,
    // e.g. an override of HOME drops the old HOME=... and adds HOME=<the override>.
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string::npos && options.environment.count(entry.substr(0, eq))) continue;
        env_strings.push_back(entry);
    }
    for (const auto& [name, value] : options.environment) env_strings.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> arg_strings{program.string()};
    arg_strings.insert(arg_strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& s : arg_strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    // posix_spawn does no PATH search, so program has to be a path to the executable.
    const int rc = posix_spawn(&impl_->pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // Stored before the result is checked, so the failure branch below closes exactly these ends.
    impl_->in_write = in[1];
    impl_->out_read = out[0];
    impl_->err_read = err[0];
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        // Marks the child as done before throwing from the constructor.
        impl_->finished = true;
        throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(rc));
    }
    // As on Windows: without a reader the output stays empty and out_closed is set up front.
    if (options.close_output_reader) {
        ::close(impl_->out_read);
        impl_->out_read = -1;
        impl_->collected.out_closed = true;
    } else {
        // The threads capture this; wait() joins them, and the destructor calls wait() first when
        // the child is not finished.
        impl_->out_thread = std::thread([this] { impl_->read_loop(impl_->out_read, false); });
    }
    impl_->err_thread = std::thread([this] { impl_->read_loop(impl_->err_read, true); });
}

ChildProcess::~ChildProcess() {
    if (!impl_->finished) wait(0);
    close_input();
}

// Retries after EINTR; since SIGPIPE is ignored, a child that has closed its input shows up as a
// failed write and a false result.
bool ChildProcess::write_input(std::string_view bytes) {
    while (!bytes.empty()) {
        if (impl_->in_write < 0) return false;
        const ssize_t n = ::write(impl_->in_write, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void ChildProcess::close_input() {
    if (impl_->in_write >= 0) ::close(impl_->in_write);
    impl_->in_write = -1;
}

// Polls waitpid every 5 ms up to the deadline; past it the child is killed with SIGKILL and
// reaped, so no zombie remains.
std::optional<int> ChildProcess::wait(double timeout_seconds) {
    if (!impl_->finished) {
        const auto deadline = _deadline(timeout_seconds);
        int status = 0;
        bool ended = false;
        for (;;) {
            const pid_t r = ::waitpid(impl_->pid, &status, WNOHANG);
            if (r == impl_->pid) {
                ended = true;
                break;
            }
            if (Clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!ended) {
            ::kill(impl_->pid, SIGKILL);
            ::waitpid(impl_->pid, &status, 0);
        }
        // A normal exit gives its code and a signal gives 128 plus its number, e.g. SIGKILL (9)
        // gives 137; a child killed at the time-out gives -1.
        impl_->exit_status = !ended ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        impl_->streams_ended = impl_->collected.await_end();
        if (impl_->out_thread.joinable()) impl_->out_thread.join();
        if (impl_->err_thread.joinable()) impl_->err_thread.join();
        if (impl_->out_read >= 0) ::close(impl_->out_read);
        ::close(impl_->err_read);
        impl_->finished = true;
    }
    if (impl_->exit_status < 0) return std::nullopt;
    return impl_->exit_status;
}

// Read from the /proc symlink, which names this process's own executable.
std::filesystem::path current_executable() { return std::filesystem::read_symlink("/proc/self/exe"); }

// The last argument 1 overwrites a variable that is already set.
void set_environment_variable(const std::string& name, const std::string& value) {
    ::setenv(name.c_str(), value.c_str(), 1);
}

#endif

// Returns once standard output holds at least size bytes, has ended or the deadline passed, and
// always everything collected so far, which may be more or less than size.
std::string ChildProcess::wait_for_output(std::size_t size, double timeout_seconds) {
    std::unique_lock lock(impl_->collected.mutex);
    impl_->collected.changed.wait_until(lock, _deadline(timeout_seconds), [&] {
        return impl_->collected.out.size() >= size || impl_->collected.out_closed;
    });
    return impl_->collected.out;
}

// False before wait() has run, and also when the streams outlived the bound after the child ended.
bool ChildProcess::streams_ended() const { return impl_->streams_ended; }

// A copy taken under the lock, since the reader thread may still be appending.
std::string ChildProcess::output() const {
    std::lock_guard lock(impl_->collected.mutex);
    return impl_->collected.out;
}

std::string ChildProcess::error() const {
    std::lock_guard lock(impl_->collected.mutex);
    return impl_->collected.err;
}

// A non-empty TK_TESSARK_EXE wins; otherwise the program is looked for next to the running test
// executable.
std::filesystem::path tessark_executable() {
    if (const char* env = std::getenv("TK_TESSARK_EXE"); env && *env) return unicode::path_from_utf8(env);
#ifdef _WIN32
    return current_executable().parent_path() / "Tessark.exe";
#else
    return current_executable().parent_path() / "Tessark";
#endif
}

}  // namespace tessark::test
