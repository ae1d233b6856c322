// Telling a browser's start from a desktop start by the arguments.
#include <gtest/gtest.h>

#include "nmh/nmh.h"
#include "nmh/nmh_argument_parser.h"

namespace tessark::nmh {
namespace {

// Checks how NMHArgumentParser decides, from the arguments after the program path, whether a
// browser started the program as a native messaging host. Three kinds of argument count, each
// anywhere in the list and in any letter case: a chrome-extension origin, an argument holding the
// host name followed by .json, and one holding the add-on id. Each test builds a parser from a
// host name and an add-on id, then calls is_nmh_invocation or one of its separate checks.
// One-character constants switch the name and id checks off.
struct ArgumentCase {
    const char* name;
    std::vector<std::string> arguments;  // after the program path
    bool nmh;
};

class ArgumentTest : public ::testing::TestWithParam<ArgumentCase> {};

// Element zero is a program path with blanks in it; only the arguments appended after it decide
// the outcome.
TEST_P(ArgumentTest, DecidesByAnyArgument) {
    const auto& c = GetParam();
    std::vector<std::string> argv{"C:\\Program Files\\Tessark\\Tessark.exe"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    // HostNameWithoutJson shows that the host name given here only matches when .json follows it,
    // while AddonIdInsideLongerText shows that the add-on id matches even inside other text.
    EXPECT_EQ(NMHArgumentParser("ch.morvane.tessark", "tessark@morvane.ch").is_nmh_invocation(argv), c.nmh);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArgumentTest,
    ::testing::Values(
        ArgumentCase{"ChromeOrigin", {"chrome-extension://hbbdkhiebkmclebjkoelmgggmdkkmcoi/"}, true},
        ArgumentCase{"ChromeOriginWithWindowHandle",
                     {"chrome-extension://hbbdkhiebkmclebjkoelmgggmdkkmcoi/", "--parent-window=6752"}, true},
        ArgumentCase{"ChromeOriginAfterOtherArguments", {"--foo", "bar", "chrome-extension://abc/"}, true},
        ArgumentCase{"ChromeOriginUpperCase", {"CHROME-EXTENSION://ABC/"}, true},
        ArgumentCase{"FirefoxManifestAndAddonId",
                     {"/home/u/.mozilla/native-messaging-hosts/ch.morvane.tessark.json", "tessark@morvane.ch"}, true},
        ArgumentCase{"ManifestNameUpperCaseJson", {"C:\\Tessark\\CH.MORVANE.TESSARK.JSON"}, true},
        ArgumentCase{"OnlyAddonIdUpperCase", {"TESSARK@MORVANE.CH"}, true},
        ArgumentCase{"AddonIdInsideLongerText", {"--id=tessark@morvane.ch;x"}, true},
        ArgumentCase{"HostNameWithoutJson", {"ch.morvane.tessark"}, false},
        ArgumentCase{"OtherManifest", {"/x/org.example.other.json"}, false},
        ArgumentCase{"NoArguments", {}, false},
        ArgumentCase{"SingleCharacter", {"x"}, false},
        ArgumentCase{"SingleNonAsciiCharacter", {"\xc3\xa4"}, false},
        ArgumentCase{"EmptyArgument", {""}, false},
        ArgumentCase{"DocumentPath", {"C:\\Users\\u\\Downloads\\Vertrag.doz"}, false},
        ArgumentCase{"TkUrl", {"tk:eyJhbGciOiJIUzI1NiJ9.eyJhY3Rpb24iOiJlZGl0In0.c2ln"}, false},
        ArgumentCase{"DebugFlagAndPath", {"-d", "/tmp/a.doz"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NMHArgumentParser, TheProgramPathItselfIsNotExamined) {
    // An installation folder whose name happens to hold the add-on id is not a browser start.
    NMHArgumentParser parser("ch.morvane.tessark", "tessark@morvane.ch");
    // With only the program path, the add-on id inside it gives false; the same text as a later
    // argument gives true.
    EXPECT_FALSE(parser.is_nmh_invocation({"/opt/tessark@morvane.ch/Tessark"}));
    EXPECT_TRUE(parser.is_nmh_invocation({"/opt/Tessark", "/opt/tessark@morvane.ch/x"}));
}

TEST(NMHArgumentParser, ImplausibleConstantsMatchNothing) {
    // A one-character host name or add-on id would match nearly every argument; such a
    // constant switches its test off instead.
    NMHArgumentParser parser("a", "b");
    EXPECT_FALSE(parser.contains_nmh_name("a.json"));
    EXPECT_FALSE(parser.contains_gecko_ext_id("abc"));
    EXPECT_TRUE(parser.is_a_chromium_extension_origin("chrome-extension://x/"));
    // Neither a.json nor b counts, because both constants are one character long; only a
    // chrome-extension origin could still make this call true.
    EXPECT_FALSE(parser.is_nmh_invocation({"prog", "a.json", "b"}));
}

// all_plausible is static and counts UTF-8 characters. A string of one character fails even when
// it is three bytes long, an empty string fails, and two characters pass. An empty list passes
// because no element fails.
TEST(NMHArgumentParser, PlausibilityCountsCharactersNotBytes) {
    EXPECT_FALSE(NMHArgumentParser::all_plausible({"\xe2\x82\xac"}));  // one character, three bytes
    EXPECT_TRUE(NMHArgumentParser::all_plausible({"ab", "\xe2\x82\xac\xe2\x82\xac"}));
    EXPECT_FALSE(NMHArgumentParser::all_plausible({"ab", ""}));
    EXPECT_TRUE(NMHArgumentParser::all_plausible({}));
}

TEST(NMHArgumentParser, BuildSettingsHaveTheirForms) {
    // The names the build registers with the browsers are the ones the program looks for.
    const std::string name = NMH_NAME;
    const std::string addon = FIREFOX_ADDON_ID;
    // NMH_NAME and FIREFOX_ADDON_ID come from the build. The host name must hold a dot and no
    // capitals or blanks, and the add-on id must hold an @. Both are then used in the same forms
    // the table cases test.
    EXPECT_NE(name.find('.'), std::string::npos);
    EXPECT_EQ(name.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ "), std::string::npos);
    EXPECT_NE(addon.find('@'), std::string::npos);
    NMHArgumentParser parser(NMH_NAME, FIREFOX_ADDON_ID);
    EXPECT_TRUE(parser.is_nmh_invocation({"Tessark", "/x/" + name + ".json"}));
    EXPECT_TRUE(parser.is_nmh_invocation({"Tessark", addon}));
    EXPECT_FALSE(parser.is_nmh_invocation({"Tessark", "/home/u/doc.docx"}));
}

}  // namespace
}  // namespace tessark::nmh
