// The zip writer: archives that other readers accept (the test kit's strict reader everywhere,
// Python's zipfile on Linux), the CRC-32 of the format, refused entry names, and a write that
// fails without leaving a file behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/zip_reader.h"
#include "tessark/base/util/zip.h"
#include "unit/base/settings_test_support.h"

namespace tessark {
namespace {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

TEST(UtilZip, Crc32OfTheCheckValueAndInPieces) {
    EXPECT_EQ(zip::crc32("123456789"), 0xCBF43926u);
    EXPECT_EQ(zip::crc32(""), 0u);
    EXPECT_EQ(zip::crc32("6789", zip::crc32("12345")), 0xCBF43926u);
}

TEST(UtilZip, WrittenArchiveReadsBackWholeWithEveryEntry) {
    test::TempDir dir;
    std::string binary;
    for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
    zip::ZipWriter writer(1700000000);
    writer.add("summary.txt", "line one\nline two\n");
    writer.add("logs/debug.log", std::string(200000, 'x'));
    writer.add("empty.txt", "");
    writer.add("b\xc3\xbcro/\xc3\xa9t\xc3\xa9.bin", binary);
    const fs::path path = dir.path() / "report.zip";
    writer.write(path);

    std::string why;
    auto entries = test::read_zip(read_bytes(path), &why);
    ASSERT_TRUE(entries) << why;
    ASSERT_EQ(entries->size(), 4u);
    EXPECT_EQ(entries->at("summary.txt"), "line one\nline two\n");
    EXPECT_EQ(entries->at("logs/debug.log").size(), 200000u);
    EXPECT_EQ(entries->at("empty.txt"), "");
    EXPECT_EQ(entries->at("b\xc3\xbcro/\xc3\xa9t\xc3\xa9.bin"), binary);
    EXPECT_FALSE(fs::exists(dir.path() / "report.zip.part"));
#ifndef _WIN32
    // An independent reader: Python's zipfile checks every CRC and decodes the UTF-8 names.
    const std::string check = "python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                              "assert z.testzip() is None; "
                              "assert sorted(z.namelist()) == sorted(['summary.txt', 'logs/debug.log', 'empty.txt', "
                              "'b\\u00fcro/\\u00e9t\\u00e9.bin']), z.namelist(); "
                              "assert z.read('summary.txt') == b'line one\\nline two\\n'\" '" +
                              path.string() + "'";
    EXPECT_EQ(std::system(check.c_str()), 0);
#endif
}

TEST(UtilZip, NamesThatCouldLeaveTheFolderOrRepeatAreRefused) {
    zip::ZipWriter writer(1700000000);
    writer.add("a/b.txt", "1");
    for (const std::string name : {"", "/etc/passwd", "../up.txt", "a/../../b", "a\\b.txt", "a/b.txt"})
        EXPECT_THROW(writer.add(name, "x"), std::invalid_argument) << name;
    EXPECT_EQ(writer.entries().size(), 1u);
    // A name that merely contains dots is fine.
    EXPECT_NO_THROW(writer.add("a/..b/c..", "2"));
}

TEST(UtilZip, AnArchiveThatCannotBeWrittenLeavesNothing) {
    test::TempDir dir;
    zip::ZipWriter writer(1700000000);
    writer.add("a.txt", "1");
    const fs::path path = dir.path() / "missing" / "report.zip";
    EXPECT_THROW(writer.write(path), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

}  // namespace
}  // namespace tessark
