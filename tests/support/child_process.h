#pragma once
// A real child process fed and read through pipes, for tests that drive a built program the
// way its real callers do (a browser speaking native messaging, a second instance, ...).
// Standard output and standard error are collected by reader threads as they arrive, so the
// child never blocks on a full pipe while the test waits. The child gets only its own ends of
// the three pipes, nothing else of the test's handles.
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tessark::test {

struct ChildOptions {
    // Variables set in the child's environment on top of the inherited ones.
    std::map<std::string, std::string> environment;
    // The test closes its end of the child's standard output at once: every write the child
    // makes there meets a closed pipe.
    bool close_output_reader = false;
    // Whether the child gets a standard error stream at all.
    bool with_error_stream = true;
};

class ChildProcess {
public:
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                 ChildOptions options = {});
    ~ChildProcess();  // kills a child still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Writes to the child's standard input; false when the child no longer reads it.
    bool write_input(std::string_view bytes);
    void close_input();

    // Waits until the child has written at least size bytes to its standard output, or closed
    // it, or the time is up; answers everything written so far.
    std::string wait_for_output(std::size_t size, double timeout_seconds);

    // Waits for the end of the child: its exit status, or nothing when it had to be killed
    // after the timeout. Then waits, for a bounded time, for the end of its standard output
    // and error; the reader threads have finished when this returns.
    std::optional<int> wait(double timeout_seconds);

    // After wait(): whether the child's standard output and error reached their end once it
    // had ended. False when another process still held them open (one the child started and
    // let inherit them, say), which a browser would wait for as well.
    bool streams_ended() const;

    std::string output() const;
    std::string error() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Where the Tessark executable of this build lies: TK_TESSARK_EXE when set, else beside the
// running test program (bin/Tessark or bin/Tessark.exe).
std::filesystem::path tessark_executable();

// The running program's own path.
std::filesystem::path current_executable();

// Sets a variable in this process's environment (children started afterwards inherit it).
void set_environment_variable(const std::string& name, const std::string& value);

}  // namespace tessark::test
