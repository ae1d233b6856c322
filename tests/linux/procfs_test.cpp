// The process table read from /proc, against real processes: a child that holds a file open,
// its end, and a zombie.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "linux/procfs.h"
#include "support/test_doubles.h"

namespace tessark::linux {
namespace {

namespace fs = std::filesystem;

// A shell that opens `file` on descriptor 3 and then sleeps (exec keeps the pid).
pid_t start_holder(const fs::path& file) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const std::string script = "exec 3<\"$0\"; exec sleep 30";
        ::execl("/bin/sh", "sh", "-c", script.c_str(), file.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

bool holds(long pid, const fs::path& file) {
    // The shell needs a moment to open the file and exec.
    for (int i = 0; i < 200; ++i) {
        auto files = procfs::open_files(pid);
        if (files && std::find(files->paths.begin(), files->paths.end(), file) != files->paths.end()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

struct ProcFs : ::testing::Test {
    ProcFs() {
        fs::create_directories(root);
        std::ofstream(file) << "x";
    }
    ~ProcFs() override { fs::remove_all(root); }
    fs::path root = fs::temp_directory_path() / ("tk-linux-procfs-" + tessark::test::random_id());
    fs::path file = root / "Dokument äö.odt";
};

TEST_F(ProcFs, AChildHoldingAFileIsListedWithItsParentOwnerAndFile) {
    const pid_t child = start_holder(file);
    ASSERT_GT(child, 0);
    ASSERT_TRUE(holds(child, file));
    auto files = procfs::open_files(child);
    EXPECT_TRUE(files->complete);
    // Pipes and sockets are no paths; only absolute paths are listed.
    for (const auto& path : files->paths) EXPECT_TRUE(path.is_absolute()) << path;

    const auto table = procfs::processes();
    auto it = std::find_if(table.begin(), table.end(), [&](const ProcessInfo& p) { return p.pid == child; });
    ASSERT_NE(it, table.end());
    EXPECT_EQ(it->parent_pid, ::getpid());
    EXPECT_EQ(it->uid, long(::getuid()));
    EXPECT_EQ(it->executable.filename(), "sleep");
    EXPECT_TRUE(procfs::is_running(child));

    // Ended but not yet reaped: a zombie has ended and holds nothing.
    ::kill(child, SIGKILL);
    for (int i = 0; i < 200 && procfs::is_running(child); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(procfs::is_running(child));
    EXPECT_FALSE(procfs::open_files(child));
    ::waitpid(child, nullptr, 0);
    EXPECT_FALSE(procfs::is_running(child));
    EXPECT_FALSE(procfs::open_files(child));
}

TEST_F(ProcFs, ADescriptorThatCannotBeReadProvesNothing) {
    // A stand-in /proc: a running process with one descriptor on the document and one whose
    // link cannot be read (here not a link at all; for real, a refused look-up).
    const fs::path proc = root / "proc";
    fs::create_directories(proc / "4242" / "fd");
    std::ofstream(proc / "4242" / "stat") << "4242 (my editor (beta)) S 1 4242 4242 0 -1";
    fs::create_symlink(file, proc / "4242" / "fd" / "4");
    fs::create_symlink("pipe:[1234]", proc / "4242" / "fd" / "5");
    std::ofstream(proc / "4242" / "fd" / "3") << "";
    auto files = procfs::open_files(4242, proc);
    ASSERT_TRUE(files);
    EXPECT_EQ(files->paths, std::vector<fs::path>{file});
    EXPECT_FALSE(files->complete);
    EXPECT_TRUE(procfs::is_running(4242, proc));
    const auto table = procfs::processes(proc);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].parent_pid, 1);  // the name's parentheses do not confuse the fields

    // A folder of descriptors that cannot be opened at all, of a process that still runs.
    fs::remove_all(proc / "4242" / "fd");
    std::ofstream(proc / "4242" / "fd") << "";
    files = procfs::open_files(4242, proc);
    ASSERT_TRUE(files);
    EXPECT_FALSE(files->complete);

    // A zombie's state ends it.
    std::ofstream(proc / "4242" / "stat") << "4242 (my editor (beta)) Z 1 4242 4242 0 -1";
    EXPECT_FALSE(procfs::is_running(4242, proc));
    EXPECT_FALSE(procfs::open_files(4242, proc));
}

TEST_F(ProcFs, AProcessThatDoesNotExistHasNoFiles) {
    EXPECT_FALSE(procfs::open_files(0x7ffffff0));
    EXPECT_FALSE(procfs::is_running(0x7ffffff0));
}

}  // namespace
}  // namespace tessark::linux
