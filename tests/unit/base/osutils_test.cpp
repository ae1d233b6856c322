/*
 * Checks the strings the program reports about itself and its operating system, the macOS helpers
 * behind them, and the missing-file errors of two file wrappers. The macOS rules are taken as
 * plain functions of text and paths, so sample property lists and made-up paths test them on every
 * platform, not only on macOS. plist_string pulls one top-level string, bundle_contents_dir finds
 * the bundle from an executable path, and macos_os_strings turns a bundle version and a product
 * version into the four reported strings. read_macos_os_strings does the same from real files,
 * which a fixture writes into a fresh temporary folder and deletes afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

#include "tessark/base/file_primitives.h"
#include "tessark/base/macos_version.h"
#include "tessark/base/osutils.h"
#include "tessark/base/util/crypto.h"

namespace tessark {
namespace {

// Decided from the platform text compiled into the build, so each run takes the same branch.
bool on_windows() { return std::string(TESSARK_PLATFORM) == "win32"; }

TEST(OsUtils, VersionIsTheRecordedPackageVersion) {
    // Test programs carry no version resource, so Windows falls back to the recorded version too.
    EXPECT_EQ(version(), std::string(TESSARK_VERSION_TEXT).empty() ? "0.0" : TESSARK_VERSION_TEXT);
    // version() returns a reference. The same address on both calls shows the string is kept and
    // not rebuilt.
    EXPECT_EQ(&version(), &version());  // computed once
}

TEST(OsUtils, OperatingSystemStrings) {
    if (on_windows()) {
        // "Windows 10 SP0 64bit", "Windows 10.0.19045", "Windows".
        EXPECT_EQ(osinfo_name(), "Windows");
        // rfind at position 0 is a prefix test. The streamed text shows the actual string when it
        // fails.
        EXPECT_EQ(osinfo().rfind("Windows ", 0), 0u) << osinfo();
        EXPECT_NE(osinfo().find(" SP"), std::string::npos) << osinfo();
        EXPECT_EQ(osinfo().substr(osinfo().size() - 6), " 64bit") << osinfo();
        // The detailed version must begin with either the 10.0 family or the 6.x family.
        EXPECT_EQ(osinfo_version().rfind("Windows 10.0.", 0) == 0 || osinfo_version().rfind("Windows 6.", 0) == 0,
                  true)
            << osinfo_version();
    } else {
        // On other platforms osinfo is just the platform name and the two other strings stay
        // empty.
        EXPECT_EQ(osinfo(), TESSARK_PLATFORM);
        EXPECT_EQ(osinfo_version(), "");
        EXPECT_EQ(osinfo_name(), "");
    }
}

// The macOS strings come from two property lists: the bundle's Info.plist and the system's
// SystemVersion.plist. The rules are checked here with sample lists on every platform.
const char* SYSTEM_VERSION_PLIST = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>BuildID</key>
	<string>1A2B3C</string>
	<key>ProductBuildVersion</key>
	<string>23C64</string>
	<key>ProductCopyright</key>
	<string>1983-2023 Apple Inc.</string>
	<key>ProductName</key>
	<string>macOS</string>
	<key>ProductUserVisibleVersion</key>
	<string>14.2</string>
	<key>ProductVersion</key>
	<string>14.2</string>
</dict>
</plist>
)";

// The list sets traps for the parser: the same key inside an array, a commented-out copy,
// character references in a name, and values that are not strings.
const char* INFO_PLIST = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>CFBundleDocumentTypes</key>
	<array>
		<dict>
			<key>CFBundleShortVersionString</key>
			<string>nested, not the bundle's</string>
		</dict>
	</array>
	<!-- <key>CFBundleShortVersionString</key><string>commented out</string> -->
	<key>CFBundleName</key>
	<string>Tessark &amp; Co &#x263A; &#65;&lt;&gt;</string>
	<key>CFBundleShortVersionString</key>
	<string>2.4.1</string>
	<key>LSUIElement</key>
	<true/>
	<key>Empty</key>
	<string/>
	<key>Count</key>
	<integer>3</integer>
	<key>Nested</key>
	<dict><key>ProductVersion</key><string>9.9</string></dict>
</dict>
</plist>
)";

TEST(OsUtilsMacOs, PropertyListStringsOfTheTopLevelDictionary) {
    // Each key is paired with what INFO_PLIST should give. Named, hexadecimal and decimal
    // character references are decoded, and an empty string element gives "".
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"CFBundleShortVersionString", "2.4.1"},
        {"CFBundleName", "Tessark & Co \u263A A<>"},
        {"Empty", ""},
        {"LSUIElement", std::nullopt},    // a boolean, not a string
        {"Count", std::nullopt},          // an integer
        {"Nested", std::nullopt},         // a dictionary
        {"ProductVersion", std::nullopt}, // only inside a nested dictionary
        {"Missing", std::nullopt},
    };
    // The key is streamed on failure, so the failing case is named.
    for (const auto& [key, expected] : cases) EXPECT_EQ(osutils::plist_string(INFO_PLIST, key), expected) << key;
    EXPECT_EQ(osutils::plist_string(SYSTEM_VERSION_PLIST, "ProductVersion"), "14.2");
    // Input that does not begin as an XML list gives nothing, even though a matching key and
    // string follow it.
    EXPECT_EQ(osutils::plist_string("bplist00\xd1\x01\x02<key>ProductVersion</key><string>1</string>", "ProductVersion"),
              std::nullopt);
    // A string cut off before its closing tag gives nothing, not the partial "14.".
    EXPECT_EQ(osutils::plist_string("<plist><dict><key>ProductVersion</key><string>14.", "ProductVersion"), std::nullopt);
    EXPECT_EQ(osutils::plist_string("", "ProductVersion"), std::nullopt);
}

TEST(OsUtilsMacOs, StringsFromBundleVersionAndProductRelease) {
    // The build-time version, which is the fallback whenever the bundle gives no version.
    const std::string recorded = osutils::build_version();
    struct Case {
        std::optional<std::string> bundle_version;
        std::string product_version;
        osutils::OsStrings expected;
    };
    // A missing or empty bundle version falls back to the recorded one. An empty product version
    // leaves both osinfo strings as plain "macOS". For example "13.6.3" gives "macOS 13.6.3" for
    // both, and the name is always "macOS".
    const Case cases[] = {
        {"2.4.1", "14.2", {"2.4.1", "macOS 14.2", "macOS 14.2", "macOS"}},
        {std::nullopt, "13.6.3", {recorded, "macOS 13.6.3", "macOS 13.6.3", "macOS"}},
        {"", "14.2", {recorded, "macOS 14.2", "macOS 14.2", "macOS"}},
        {"2.4.1", "", {"2.4.1", "macOS", "macOS", "macOS"}},
    };
    for (const auto& c : cases) {
        auto strings = osutils::macos_os_strings(c.bundle_version, c.product_version);
        EXPECT_EQ(strings.version, c.expected.version) << c.product_version;
        EXPECT_EQ(strings.osinfo, c.expected.osinfo);
        EXPECT_EQ(strings.osinfo_version, c.expected.osinfo_version);
        EXPECT_EQ(strings.osinfo_name, c.expected.osinfo_name);
    }
}

TEST(OsUtilsMacOs, BundleIsRecognisedByItsContentsLayout) {
    const std::filesystem::path app = std::filesystem::path("Applications") / "Tessark.app";
    // An executable at X/Contents/MacOS/name yields X/Contents.
    EXPECT_EQ(osutils::bundle_contents_dir(app / "Contents" / "MacOS" / "Tessark"), app / "Contents");
    EXPECT_EQ(osutils::bundle_contents_dir(std::filesystem::path("usr") / "bin" / "tessark"), std::nullopt);
    // A Contents folder holding bin instead of MacOS does not count, and a bare file name has no
    // parents to check.
    EXPECT_EQ(osutils::bundle_contents_dir(std::filesystem::path("Contents") / "bin" / "Tessark"), std::nullopt);
    EXPECT_EQ(osutils::bundle_contents_dir("Tessark"), std::nullopt);
}

class MacOsFilesTest : public ::testing::Test {
protected:
    // The error_code overload is used so that a failed cleanup cannot throw from a destructor.
    ~MacOsFilesTest() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    void write(const std::filesystem::path& path, const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        // Binary mode writes the list's bytes exactly, with no newline translation.
        std::ofstream(path, std::ios::binary) << text;
    }
    // A random suffix gives each test its own folder, so runs do not collide.
    std::filesystem::path dir_ = std::filesystem::temp_directory_path() / ("tk-macos-" + crypto::random_hex(6));
};

TEST_F(MacOsFilesTest, StringsAreReadFromTheBundleAndTheSystemVersionList) {
    const auto contents = dir_ / "Tessark.app" / "Contents";
    const auto executable = contents / "MacOS" / "Tessark";
    // An empty file is enough to put the executable inside the bundle layout.
    write(executable, "");
    write(contents / "Info.plist", INFO_PLIST);
    write(dir_ / "SystemVersion.plist", SYSTEM_VERSION_PLIST);

    auto strings = osutils::read_macos_os_strings(executable, dir_ / "SystemVersion.plist");
    EXPECT_EQ(strings.version, "2.4.1");
    EXPECT_EQ(strings.osinfo, "macOS 14.2");
    EXPECT_EQ(strings.osinfo_version, "macOS 14.2");
    EXPECT_EQ(strings.osinfo_name, "macOS");

    // A development run outside a bundle, on a system whose version list cannot be read.
    auto outside = osutils::read_macos_os_strings(dir_ / "build" / "bin" / "Tessark", dir_ / "missing.plist");
    // Outside a bundle the recorded build version is used, and an unreadable system list leaves
    // only "macOS".
    EXPECT_EQ(outside.version, osutils::build_version());
    EXPECT_EQ(outside.osinfo, "macOS");
    EXPECT_EQ(outside.osinfo_name, "macOS");
}

TEST(OsUtils, FileMtimeReportsMissingFilesPortably) {
    auto missing = std::filesystem::temp_directory_path() / ("tk-missing-" + crypto::random_hex(6));
    try {
        // Must throw filesystem_error carrying the portable no_such_file_or_directory code.
        osutils::file_mtime(missing);
        FAIL() << "no error";
    } catch (const std::filesystem::filesystem_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    }
    // errno is cleared first, so ENOENT below can only have come from open_file.
    errno = 0;
    EXPECT_EQ(osutils::open_file(missing, "rb"), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace tessark
