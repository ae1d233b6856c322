// The PATH rule of the Windows desktop start.
#include <gtest/gtest.h>

#include "app/startup_environment.h"

namespace tessark::app {
namespace {

// One table row: PATH and SystemRoot as found (absent when unset), and the PATH expected
// afterwards.
struct PathCase {
    const char* name;
    std::optional<std::string> path;
    std::optional<std::string> system_root;
    std::optional<std::string> expected;  // nothing: PATH stays as it is
};

class PathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathTest, AppendsSystem32OnlyWhenNoEntryIsExactlyIt) {
    const auto& c = GetParam();
    EXPECT_EQ(path_with_system32(c.path, c.system_root), c.expected);
}

// The rows show that an absent or empty PATH still gets a leading ";", that an absent SystemRoot
// is taken as C:\Windows, that a trailing "\" on the root is not doubled, and that empty entries
// are kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, PathTest,
    ::testing::Values(
        PathCase{"Present", "C:\\Windows\\system32;C:\\Tools", "C:\\Windows", std::nullopt},
        PathCase{"PresentLast", "C:\\Tools;C:\\Windows\\system32", "C:\\Windows", std::nullopt},
        PathCase{"Absent", "C:\\Tools", "C:\\Windows", "C:\\Tools;C:\\Windows\\system32"},
        PathCase{"NoPath", std::nullopt, "C:\\Windows", ";C:\\Windows\\system32"},
        PathCase{"EmptyPath", "", "C:\\Windows", ";C:\\Windows\\system32"},
        PathCase{"NoSystemRoot", "C:\\Tools", std::nullopt, "C:\\Tools;C:\\Windows\\system32"},
        PathCase{"OtherRoot", "C:\\Windows\\system32", "D:\\WINNT", "C:\\Windows\\system32;D:\\WINNT\\system32"},
        // The comparison is exact: other spellings of the same folder do not count.
        PathCase{"DifferentCase", "C:\\WINDOWS\\System32", "C:\\Windows", "C:\\WINDOWS\\System32;C:\\Windows\\system32"},
        PathCase{"TrailingSeparator", "C:\\Windows\\system32\\", "C:\\Windows", "C:\\Windows\\system32\\;C:\\Windows\\system32"},
        PathCase{"RootWithTrailingSeparator", "x", "C:\\Windows\\", "x;C:\\Windows\\system32"},
        PathCase{"EmptyEntriesKept", "a;;b;", "C:\\Windows", "a;;b;;C:\\Windows\\system32"}),
    [](const auto& info) { return std::string(info.param.name); });

// A root ending in a separator gets no second one, and a bare drive "C:" is joined without a
// separator, which gives a drive-relative path. An empty root gives the name alone.
TEST(JoinWindowsPath, FollowsTheWindowsJoinRules) {
    EXPECT_EQ(join_windows_path("C:\\Windows", "system32"), "C:\\Windows\\system32");
    EXPECT_EQ(join_windows_path("C:\\", "system32"), "C:\\system32");
    EXPECT_EQ(join_windows_path("C:/", "system32"), "C:/system32");
    EXPECT_EQ(join_windows_path("C:", "system32"), "C:system32");
    EXPECT_EQ(join_windows_path("", "system32"), "system32");
}

}  // namespace
}  // namespace tessark::app
