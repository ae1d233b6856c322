#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "tessark/osutils.h"
#include "tessark/util/crypto.h"

namespace tessark {
namespace {

bool on_windows() { return std::string(TESSARK_PLATFORM) == "win32"; }

TEST(OsUtils, VersionIsTheRecordedPackageVersion) {
    // Test programs carry no version resource, so Windows falls back to the recorded version too.
    EXPECT_EQ(version(), std::string(TESSARK_VERSION_TEXT).empty() ? "0.0" : TESSARK_VERSION_TEXT);
    EXPECT_EQ(&version(), &version());  // computed once
}

TEST(OsUtils, OperatingSystemStrings) {
    if (on_windows()) {
        // "Windows 10 SP0 64bit", "Windows 10.0.19045", "Windows".
        EXPECT_EQ(osinfo_name(), "Windows");
        EXPECT_EQ(osinfo().rfind("Windows ", 0), 0u) << osinfo();
        EXPECT_NE(osinfo().find(" SP"), std::string::npos) << osinfo();
        EXPECT_EQ(osinfo().substr(osinfo().size() - 6), " 64bit") << osinfo();
        EXPECT_EQ(osinfo_version().rfind("Windows 10.0.", 0) == 0 || osinfo_version().rfind("Windows 6.", 0) == 0,
                  true)
            << osinfo_version();
    } else {
        EXPECT_EQ(osinfo(), TESSARK_PLATFORM);
        EXPECT_EQ(osinfo_version(), "");
        EXPECT_EQ(osinfo_name(), "");
    }
}

TEST(OsUtils, FileMtimeReportsMissingFilesPortably) {
    auto missing = std::filesystem::temp_directory_path() / ("tk-missing-" + crypto::random_hex(6));
    try {
        osutils::file_mtime(missing);
        FAIL() << "no error";
    } catch (const std::filesystem::filesystem_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    }
    errno = 0;
    EXPECT_EQ(osutils::open_file(missing, "rb"), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace tessark
