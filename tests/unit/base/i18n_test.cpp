// Translations: the catalogue reader, the language choice, placeholders, and the three
// catalogues that the build compiles.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "settings_test_support.h"
#include "tessark/base/i18n.h"
#include "tessark/base/i18n_mo.h"
#include "tessark/base/log_env.h"

namespace tessark::test {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// A compiled catalogue as msgfmt writes it: header, two tables of (length, offset), strings.
std::string make_mo(Entries entries, bool big_endian, std::uint32_t revision = 0) {
    std::sort(entries.begin(), entries.end());
    std::string out;
    // Appends the value as four bytes, least significant first, or most significant first when
    // big_endian: 28 gives 1C 00 00 00, or 00 00 00 1C.
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            int shift = big_endian ? 8 * (3 - i) : 8 * i;
            out += static_cast<char>((v >> shift) & 0xff);
        }
    };
    const auto n = static_cast<std::uint32_t>(entries.size());
    // The header is seven 32-bit words, 28 bytes, so the originals table starts at 28. Each table
    // entry is two words, 8 bytes. With SAMPLE's five entries the translations table starts at 28
    // + 40 = 68 and the strings at 108.
    const std::uint32_t originals = 28, translations = originals + 8 * n;
    std::uint32_t strings = translations + 8 * n;
    // The magic number comes first, then the revision, the entry count and the offsets of the two
    // tables. The last two words, both zero, leave out the hash table.
    u32(0x950412de);
    u32(revision);
    u32(n);
    u32(originals);
    u32(translations);
    u32(0);
    u32(0);
    // All strings go to one area after the tables, originals first, then translations. Each string
    // ends in a NUL that its length leaves out. Each offset counts from the start of the file:
    // strings plus the bytes written so far.
    std::string data;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> orig_table, trans_table;
    for (const auto& [k, v] : entries) {
        orig_table.emplace_back(static_cast<std::uint32_t>(k.size()), strings + static_cast<std::uint32_t>(data.size()));
        data += k + '\0';
    }
    for (const auto& [k, v] : entries) {
        trans_table.emplace_back(static_cast<std::uint32_t>(v.size()), strings + static_cast<std::uint32_t>(data.size()));
        data += v + '\0';
    }
    // The tables follow the header in the order its offsets give: originals at 28, then
    // translations right after them.
    for (auto [len, off] : orig_table) u32(len), u32(off);
    for (auto [len, off] : trans_table) u32(len), u32(off);
    return out + data;
}

// The empty msgid is the header entry, and "Untranslated" has an empty translation. The plural
// entry holds both forms split by a NUL: 8 + 1 + 9 = 18 bytes, and 10 + 1 + 11 = 22 for the
// translation.
const Entries SAMPLE = {{"", "Content-Type: text/plain; charset=UTF-8\n"},
                        {"Quit", "Beenden"},
                        {"Untranslated", ""},
                        {std::string("One file\0{n} files", 18), std::string("Eine Datei\0{n} Dateien", 22)},
                        {"Grüezi", "Sal\u00fc"}};

// The same entries are written in both byte orders, and each must read back alike.
TEST(I18nCatalogue, ReadsBothByteOrders) {
    for (bool big : {false, true}) {
        auto catalogue = i18n::Catalogue::parse(make_mo(SAMPLE, big));
        ASSERT_TRUE(catalogue) << big;
        EXPECT_EQ(catalogue->lookup("Quit"), "Beenden");
        // A plural entry is found by its singular form and gives the first translated form.
        EXPECT_EQ(catalogue->lookup("One file"), "Eine Datei");
        EXPECT_EQ(catalogue->lookup("Grüezi"), "Sal\u00fc");
        EXPECT_EQ(catalogue->lookup("Untranslated"), std::nullopt);
        EXPECT_EQ(catalogue->lookup(""), std::nullopt);
        EXPECT_EQ(catalogue->lookup("quit"), std::nullopt);
        // Of the five entries, only three count: the header and the entry with an empty
        // translation are left out.
        EXPECT_EQ(catalogue->size(), 3u);
    }
}

TEST(I18nCatalogue, MalformedDataIsNoCatalogue) {
    const std::string good = make_mo(SAMPLE, false);
    std::string bad_magic = good;
    bad_magic[0] = 'x';
    std::string offset_outside = good;
    // In the little-endian sample, byte 12 is the low byte of the originals table's offset.
    offset_outside[12] = '\x7f';  // originals table far beyond the end
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"short header", good.substr(0, 19)},
        {"bad magic", bad_magic},
        {"table outside", offset_outside},
        {"strings cut off", good.substr(0, good.size() - 10)},
        {"unknown major revision", make_mo(SAMPLE, false, 0x00020000)},
    };
    for (const auto& [label, bytes] : cases) EXPECT_FALSE(i18n::Catalogue::parse(bytes)) << label;
    // A changed low half of the revision is still read, while a major revision of 2 is refused
    // above.
    EXPECT_TRUE(i18n::Catalogue::parse(make_mo(SAMPLE, false, 0x00010001)));
    EXPECT_FALSE(i18n::Catalogue::load("/nonexistent/tessark.mo"));
}

// Only the part before the hyphen counts, in any case, so "DE-ch" gives de. Everything but de and
// fr, including "d" and the empty name, gives en.
TEST(I18nLanguage, LocaleNamesMapToTheThreeLanguages) {
    const std::pair<const char*, const char*> cases[] = {
        {"de-CH", "de"}, {"de-DE", "de"}, {"fr-CH", "fr"}, {"fr", "fr"}, {"en-US", "en"}, {"it-IT", "en"},
        {"rm-CH", "en"}, {"", "en"},      {"d", "en"},     {"DE-ch", "de"},
    };
    for (const auto& [name, language] : cases) EXPECT_EQ(i18n::language_from_locale_name(name), language) << name;
}

// The first entry that names de, fr or en wins, so "it-CH" is skipped for "fr-CH". Unknown or
// empty entries are passed over, and an empty list gives en.
TEST(I18nLanguage, FirstKnownPreferredLanguageOfMacOs) {
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"de-CH", "fr-CH", "en"}, "de"},
        {{"it-CH", "fr-CH", "de-CH"}, "fr"},
        {{"it", "rm"}, "en"},
        {{}, "en"},
        {{"", "E", "en-GB", "de"}, "en"},
        {{"FR-ca"}, "fr"},
        {{"zh-Hans", "de"}, "de"},
    };
    for (const auto& [preferred, language] : cases) {
        EXPECT_EQ(i18n::language_from_preferred_languages(preferred), language) << ::testing::PrintToString(preferred);
    }
}

TEST(I18nLanguage, EnvironmentWinsWhenSetAndNotEmpty) {
    {
        ScopedEnv env("TESSARK_LANGUAGE", "fr");
        EXPECT_EQ(i18n::choose_language(), "fr");
    }
    {
        // The value is returned without checking it against the languages that have catalogues.
        ScopedEnv env("TESSARK_LANGUAGE", "it");  // taken as it is
        EXPECT_EQ(i18n::choose_language(), "it");
    }
    // A variable that is set but empty counts as unset, so the system's language is chosen.
    ScopedEnv env("TESSARK_LANGUAGE", "");
    EXPECT_EQ(i18n::choose_language(), i18n::system_language());
    const std::set<std::string> known = {"de", "en", "fr"};
    EXPECT_TRUE(known.count(i18n::system_language()));
    if (!on_windows()) {
        EXPECT_EQ(i18n::system_language(), "en");
    }
}

// Filling is one pass over the text, and inserted values are not scanned again. The "{status}"
// inside the document's value therefore stays, "{}" takes the empty key's value, and only the
// inner pair of "{{status}}" is a placeholder.
TEST(I18nFill, PlaceholdersAreFilledOnceAndUnknownOnesStay) {
    const std::map<std::string, std::string> values = {{"document", "Report {status}.docx"}, {"status", "412"}, {"", "1.0"}};
    const std::pair<const char*, const char*> cases[] = {
        {"The document \"{document}\" is locked.", "The document \"Report {status}.docx\" is locked."},
        {"Status: {status}\nReason: {reason}", "Status: 412\nReason: {reason}"},
        {"Tessark {} for Windows", "Tessark 1.0 for Windows"},
        {"{status}{status}", "412412"},
        {"{{status}}", "{412}"},
        {"{ unclosed", "{ unclosed"},
        {"no placeholders", "no placeholders"},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(fill(text, values), expected) << text;
}

// The source catalogue: (msgid, msgstr) of every entry but the header.
Entries read_po(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // This is EXPECT rather than ASSERT because the function returns a value. A missing file
    // yields no entries, and the callers' size checks then fail.
    EXPECT_TRUE(in) << path;
    Entries entries;
    // current points at the string that continuation lines extend. It stays null until the first
    // msgid, so quoted lines before it are ignored.
    std::string line, *current = nullptr, id, str;
    // flush keeps only entries with a non-empty msgid, which drops the header. It runs at each
    // msgid and once at the end.
    auto flush = [&] {
        if (!id.empty()) entries.emplace_back(id, str);
        id.clear();
        str.clear();
    };
    // Drops the first and last characters, the quotes. It turns \n and \t into line feed and tab,
    // and any other escaped character into itself, so \" gives ". A backslash just before the
    // closing quote is copied as it is.
    auto unquote = [](const std::string& quoted) {
        std::string out;
        for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
            if (quoted[i] == '\\' && i + 2 < quoted.size()) {
                char c = quoted[++i];
                out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
            } else {
                out += quoted[i];
            }
        }
        return out;
    };
    while (std::getline(in, line)) {
        // rfind with position 0 only matches at the start, so this is a prefix test.
        if (line.rfind("msgid ", 0) == 0) {
            flush();
            current = &id;
            id = unquote(line.substr(6));
        } else if (line.rfind("msgstr ", 0) == 0) {
            current = &str;
            str = unquote(line.substr(7));
        } else if (!line.empty() && line[0] == '"' && current) {
            *current += unquote(line);
        }
    }
    flush();
    return entries;
}

std::set<std::string> placeholders(const std::string& text) {
    std::set<std::string> found;
    // The regex matches braces with no brace between them, so "{{status}}" yields the single
    // placeholder "{status}".
    std::regex pattern(R"(\{[^{}]*\})");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it) {
        found.insert(it->str());
    }
    return found;
}

TEST(I18nCatalogues, GermanAndFrenchTranslateEveryTextAndKeepPlaceholders) {
    const auto english = read_po(std::filesystem::path(TK_SOURCE_DIR) / "locales" / "en" / "LC_MESSAGES" / "tessark.po");
    ASSERT_GT(english.size(), 80u);
    for (const char* language : {"de", "fr"}) {
        auto catalogue = i18n::Catalogue::load(i18n::locales_dir() / language / "LC_MESSAGES" / "tessark.mo");
        ASSERT_TRUE(catalogue) << language << " in " << i18n::locales_dir();
        // The compiled catalogue has one translated entry for each entry of the English source.
        EXPECT_EQ(catalogue->size(), english.size()) << language;
        for (const auto& [id, unused] : english) {
            auto translated = catalogue->lookup(id);
            ASSERT_TRUE(translated) << language << ": " << id;
            EXPECT_EQ(placeholders(*translated), placeholders(id)) << language << ": " << id;
            // The number of line feeds must match too, so a text that spans several lines keeps
            // its line count when translated.
            EXPECT_EQ(std::count(translated->begin(), translated->end(), '\n'), std::count(id.begin(), id.end(), '\n'))
                << language << ": " << id;
        }
    }
}

// A catalogue's source, with what the tests need to compare catalogues.
struct SourceCatalogue {
    std::string language;
    Entries entries;
    // by_id maps each msgid to its msgstr and is filled from entries when the source is read.
    std::map<std::string, std::string> by_id;
};

SourceCatalogue read_source_catalogue(const std::string& language) {
    SourceCatalogue catalogue{language, read_po(std::filesystem::path(TK_SOURCE_DIR) / "locales" / language / "LC_MESSAGES" / "tessark.po"), {}};
    for (const auto& [id, str] : catalogue.entries) {
        // emplace reports false for an msgid already present, so a text listed twice fails here.
        EXPECT_TRUE(catalogue.by_id.emplace(id, str).second) << language << ": twice: " << id;
    }
    return catalogue;
}

TEST(I18nCatalogues, SourcesHoldTheSameTextsAndEnglishKeepsThemAsTheyAre) {
    const auto en = read_source_catalogue("en");
    ASSERT_GT(en.entries.size(), 80u);
    for (const auto& [id, str] : en.entries) {
        // An English entry is either left empty or repeats its msgid unchanged.
        EXPECT_TRUE(str.empty() || str == id) << "en: " << id << " -> " << str;
    }
    for (const char* language : {"de", "fr"}) {
        const auto other = read_source_catalogue(language);
        std::set<std::string> missing, extra;
        // missing holds ids the language lacks, and extra holds ids that English lacks. Both must
        // end up empty.
        for (const auto& [id, str] : en.by_id) {
            if (!other.by_id.count(id)) missing.insert(id);
        }
        for (const auto& [id, str] : other.by_id) {
            if (!en.by_id.count(id)) extra.insert(id);
            EXPECT_FALSE(str.empty()) << language << ": untranslated: " << id;
            EXPECT_EQ(placeholders(str), placeholders(id)) << language << ": " << id;
        }
        EXPECT_TRUE(missing.empty()) << language << " lacks " << ::testing::PrintToString(missing);
        EXPECT_TRUE(extra.empty()) << language << " has more than en: " << ::testing::PrintToString(extra);
    }
}

// build/locales/tessark.pot: every text the sources hand to _, N_ and the Controller's
// dialog helpers, collected by the build beside bin/ where the test programs are.
std::filesystem::path translated_texts_of_the_sources() {
    // Two parent_path calls leave the executable and then bin/. For example, build/bin/tests gives
    // build/locales/tessark.pot.
    return log::executable_path().parent_path().parent_path() / "locales" / "tessark.pot";
}

TEST(I18nCatalogues, EveryTextTheSourcesTranslateIsInEveryCatalogue) {
    const auto pot = translated_texts_of_the_sources();
    ASSERT_TRUE(std::filesystem::exists(pot)) << pot;
    const Entries texts = read_po(pot);
    // The sources translate many texts; a handful would mean the collection lost its way.
    ASSERT_GT(texts.size(), 20u) << pot;
    const auto en = read_source_catalogue("en");
    std::set<std::string> ids;
    for (const auto& [id, unused] : texts) ids.insert(id);
    // These two ids only reach the collection through the Controller's dialog helpers.
    EXPECT_TRUE(ids.count("Unexpected error")) << "the Controller's dialog titles are collected";
    EXPECT_TRUE(ids.count("Broken document metadata.")) << "the Controller's dialog messages are collected";
    for (const char* language : {"de", "fr"}) {
        auto catalogue = i18n::Catalogue::load(i18n::locales_dir() / language / "LC_MESSAGES" / "tessark.mo");
        ASSERT_TRUE(catalogue) << language;
        for (const auto& id : ids) {
            EXPECT_TRUE(catalogue->lookup(id)) << language << " does not translate: " << id;
        }
    }
    // Each collected text must also appear in the English source, not only in the compiled
    // catalogues.
    for (const auto& id : ids) EXPECT_TRUE(en.by_id.count(id)) << "en lacks: " << id;
}

TEST(I18nLocales, BesideTheExecutableOrInTheBundlesResources) {
    const std::filesystem::path plain = std::filesystem::path("opt") / "tessark" / "bin" / "Tessark";
    // For a plain executable, the folder lies beside it, under tessark/locales in the same bin
    // folder.
    EXPECT_EQ(i18n::locales_dir_for(plain), std::filesystem::path("opt") / "tessark" / "bin" / "tessark" / "locales");
    const std::filesystem::path bundle = std::filesystem::path("Applications") / "Tessark.app";
    // Inside an application bundle, Contents/MacOS is exchanged for Contents/Resources.
    EXPECT_EQ(i18n::locales_dir_for(bundle / "Contents" / "MacOS" / "Tessark"), bundle / "Contents" / "Resources" / "locales");
}

class I18nLoaded : public ::testing::Test {
protected:
    // Loading English again keeps a language loaded by one test from reaching the tests after it.
    ~I18nLoaded() override { i18n::load("en"); }
};

TEST_F(I18nLoaded, TranslatesThenFills) {
    i18n::load("de");
    EXPECT_EQ(i18n::language(), "de");
    EXPECT_EQ(_("Quit"), "Beenden");
    EXPECT_EQ(fill(_("The document \"{document}\" could not be opened successfully."), {{"document", "a.docx"}}),
              "Das Dokument \"a.docx\" konnte nicht erfolgreich geöffnet werden.");
    // A text with no translation comes back unchanged. The empty text gives the empty text, not
    // the catalogue's header.
    EXPECT_EQ(_("A text nobody translated"), "A text nobody translated");
    EXPECT_EQ(_(""), "");

    i18n::load("fr");
    EXPECT_EQ(_("Quit"), "Quitter");
    // French puts a no-break space, U+00A0, before the colon.
    EXPECT_EQ(_("Comment:"), "Commentaire\u00a0:");
}

TEST_F(I18nLoaded, EnvironmentLanguageGivesItsTexts) {
    ScopedEnv env("TESSARK_LANGUAGE", "fr");
    i18n::load(i18n::choose_language());
    EXPECT_EQ(i18n::language(), "fr");
    EXPECT_EQ(_("Document checked in"), "Check-in effectu\u00e9");
    EXPECT_EQ(fill(_("\"{document}\" was saved on the server."), {{"document", "a.docx"}}),
              "\"a.docx\" a \u00e9t\u00e9 enregistr\u00e9 sur le serveur.");
}

TEST_F(I18nLoaded, LanguageWithoutCatalogueGivesEnglish) {
    i18n::load("it");
    // The requested language is recorded even though no catalogue exists for it, and the texts
    // stay English.
    EXPECT_EQ(i18n::language(), "it");
    EXPECT_EQ(_("Quit"), "Quit");
}

TEST_F(I18nLoaded, LocalesDirCanBeMovedByTheEnvironment) {
    TempDir dir("tk-locales-");
    std::filesystem::create_directories(dir.path() / "de" / "LC_MESSAGES");
    {
        std::ofstream out(dir.path() / "de" / "LC_MESSAGES" / "tessark.mo", std::ios::binary);
        // A catalogue with one entry shows that this folder is the one read, in place of the built
        // ones.
        out << make_mo({{"Quit", "Schluss"}}, false);
    }
    ScopedEnv env("TESSARK_LOCALES_DIR", dir.path().string());
    EXPECT_EQ(i18n::locales_dir(), dir.path());
    i18n::load("de");
    EXPECT_EQ(_("Quit"), "Schluss");
}

}  // namespace
}  // namespace tessark::test
