#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tessark/base/util/crypto.h"
#include "tessark/base/util/unicode.h"

namespace tessark {
namespace {

const std::string A_RING_COMPOSED = "\xc3\x85";     // U+00C5
const std::string A_RING_DECOMPOSED = "A\xcc\x8a";  // A + U+030A

TEST(UtilUnicode, NfcAndNfd) {
    EXPECT_EQ(unicode::nfc(A_RING_DECOMPOSED), A_RING_COMPOSED);
    EXPECT_EQ(unicode::nfd(A_RING_COMPOSED), A_RING_DECOMPOSED);
    EXPECT_EQ(unicode::nfc("Bericht " + A_RING_DECOMPOSED + ".docx"), "Bericht " + A_RING_COMPOSED + ".docx");
    // Hangul syllable U+D55C and its jamo.
    EXPECT_EQ(unicode::nfd("\xed\x95\x9c"), "\xe1\x84\x92\xe1\x85\xa1\xe1\x86\xab");
    EXPECT_EQ(unicode::nfc("\xe1\x84\x92\xe1\x85\xa1\xe1\x86\xab"), "\xed\x95\x9c");
    // Canonical ordering of combining marks: dot below (220) before dot above (230).
    EXPECT_EQ(unicode::nfd("q\xcc\x87\xcc\xa3"), "q\xcc\xa3\xcc\x87");
    EXPECT_EQ(unicode::nfc(""), "");
    EXPECT_EQ(unicode::nfc("plain.txt"), "plain.txt");
    // Compatibility characters stay (NFC, not NFKC): the "fi" ligature U+FB01.
    EXPECT_EQ(unicode::nfc("\xef\xac\x81"), "\xef\xac\x81");
}

TEST(UtilUnicode, NormalisationKeepsInvalidTextUnchanged) {
    const std::string invalid = "A\xcc\x8a\xff";
    EXPECT_EQ(unicode::nfc(invalid), invalid);
    EXPECT_EQ(unicode::nfd(invalid), invalid);
}

TEST(UtilUnicode, Utf8Validity) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"ascii", true},
        {std::string("nul\0inside", 10), true},
        {"\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80", true},  // ä € U+1F600
        {"\xf4\x8f\xbf\xbf", true},                      // U+10FFFF
        {"\xc0\x80", false},                             // overlong NUL
        {"\xe0\x80\xaf", false},                         // overlong "/"
        {"\xed\xa0\x80", false},                         // surrogate U+D800
        {"\xf4\x90\x80\x80", false},                     // above U+10FFFF
        {"\xe2\x82", false},                             // truncated
        {"\x80", false},                                 // stray continuation byte
        {"\xff", false},
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(unicode::is_valid_utf8(text), valid) << crypto::to_hex(text);
}

TEST(UtilUnicode, Utf16Conversions) {
    EXPECT_EQ(unicode::to_utf16("a\xc3\xa4\xe2\x82\xac"), u"a\u00e4\u20ac");
    EXPECT_EQ(unicode::to_utf16("\xf0\x9f\x98\x80"), std::u16string({0xD83D, 0xDE00}));
    EXPECT_EQ(unicode::from_utf16(std::u16string({0xD83D, 0xDE00})), "\xf0\x9f\x98\x80");
    EXPECT_EQ(unicode::from_utf16(u"a\u00e4\u20ac"), "a\xc3\xa4\xe2\x82\xac");
    EXPECT_EQ(unicode::to_utf16(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
}

TEST(UtilUnicode, IllFormedInputBecomesReplacementCharacters) {
    // A truncated three-byte sequence before "A" is one replacement character.
    EXPECT_EQ(unicode::to_utf16("\xe2\x82" "A"), u"\ufffdA");
    EXPECT_EQ(unicode::to_utf16("\xff\xfe"), u"\ufffd\ufffd");
    EXPECT_EQ(unicode::to_utf16("\xed\xa0\x80"), u"\ufffd\ufffd\ufffd");
    // Unpaired surrogates.
    EXPECT_EQ(unicode::from_utf16(std::u16string({0xD83D, 'x'})), "\xef\xbf\xbdx");
    EXPECT_EQ(unicode::from_utf16(std::u16string({0xDE00})), "\xef\xbf\xbd");
    EXPECT_EQ(unicode::from_utf16(std::u16string({'x', 0xD83D})), "x\xef\xbf\xbd");
}

TEST(UtilUnicode, WidenAndNarrowRoundTrip) {
    const std::string text = "C:\\Users\\J\xc3\xb6rg\\\xf0\x9f\x98\x80 Bericht.docx";
    std::wstring wide = unicode::widen(text);
    EXPECT_EQ(unicode::narrow(wide), text);
    // UTF-16 on Windows (surrogate pair), UTF-32 elsewhere.
    EXPECT_EQ(wide.size(), sizeof(wchar_t) == 2 ? 29u : 28u);
    EXPECT_EQ(unicode::widen("\xc3\xa4"), std::wstring(1, wchar_t(0xE4)));
}

TEST(UtilUnicode, PathsFromAndToUtf8ReachRealFiles) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("tk-unicode-" + crypto::random_hex(6));
    fs::create_directories(dir);
    const std::string name = "B\xc3\xa4r \xe2\x82\xac \xf0\x9f\x98\x80.txt";
    fs::path file = dir / unicode::path_from_utf8(name);
    { std::ofstream(file) << "x"; }
    bool found = false;
    for (const auto& entry : fs::directory_iterator(dir))
        if (unicode::path_to_utf8(entry.path().filename()) == name) found = true;
    EXPECT_TRUE(found);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(unicode::path_to_utf8(unicode::path_from_utf8(name)), name);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tessark
