// The mail composition against a stand-in Outlook: a separate automation server (built from
// tests/fake_outlook) that this program registers for "Outlook.Application" under the machine's
// classes, reached through real COM activation and marshalling. The stand-in logs every call
// with its arguments, so each test asserts exactly what Tessark asked of Outlook.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_outlook/fake_outlook.h"
#include "fake_outlook/registration.h"
#include "support/test_doubles.h"
#include "tessark/docs/dialogs.h"
#include "tessark/base/log.h"
#include "tessark/base/util/unicode.h"
#include "win32/com/com_error.h"
#include "win32/outlook/mail_composer.h"

namespace tessark::test {
namespace {

namespace fs = std::filesystem;
namespace fake = fake_outlook;
using win32::outlook::compose_mail;

// Alerts are recorded for the tests to check. Every other dialog answers the negative or first
// choice, and dialog returns the first choice's key or an empty string when there are none.
class RecordingDialogs : public Dialogs {
public:
    std::vector<std::pair<std::string, std::string>> alerts;
    void alert(const std::string& title, const std::string& message, const std::vector<std::string>&) override {
        alerts.emplace_back(title, message);
    }
    void notify(const std::string&, const std::string&, const std::string&,
                const std::map<std::string, std::string>&) override {}
    bool prompt(const std::string&, const std::string&, const std::string&, const std::string&) override { return false; }
    std::string dialog(const std::string&, const std::string&,
                       const std::vector<std::pair<std::string, std::string>>& choices) override {
        return choices.empty() ? "" : choices.front().first;
    }
    bool checkin_dialog(Document&) override { return false; }
};

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class OutlookMail : public ::testing::Test {
protected:
    // The folder and the registration are shared by every test in the suite and set up once.
    static inline fs::path folder;
    static inline bool registered = false;

    static void SetUpTestSuite() {
        folder = fs::temp_directory_path() / ("tessark-outlook-" + random_id(8));
        fs::create_directories(folder);
        // When registering is not allowed, registered stays false, and every test then skips in
        // SetUp.
        if (!fake::may_register()) return;
        registered = fake::register_stand_in(config_path());
    }

    static void TearDownTestSuite() {
        if (registered) fake::unregister_stand_in();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    static fs::path config_path() { return folder / "fake_outlook.cfg"; }
    static fs::path log_path() { return folder / "calls.log"; }

    void SetUp() override {
        if (!registered) GTEST_SKIP() << "an Outlook.Application of its own is registered on this machine";
        // The capture handler collects log records, so tests can assert what compose_mail logged.
        capture = std::make_shared<CaptureHandler>();
        log::add_handler(capture);
        // Writes the default configuration and clears any log left by an earlier test.
        configure({});
    }

    void TearDown() override {
        if (capture) log::remove_handler(capture);
        // Runs even for a failed test, so the next test never talks to an instance that is still
        // lingering.
        wait_for_stand_in_to_end();
    }

    // The stand-in ends shortly after its last object is let go; the next test starts a fresh one.
    void wait_for_stand_in_to_end() {
        EXPECT_TRUE(fake::wait_for_stand_in_to_end(config_path())) << "the stand-in Outlook did not end";
    }

    void configure(const std::map<std::string, std::string>& settings) {
        // The file is truncated and rewritten, and the log and body files are deleted. calls() and
        // written_body() therefore show only what the next compose did, so configure must come
        // before compose.
        std::ofstream out(config_path(), std::ios::binary | std::ios::trunc);
        out << "log=" << unicode::path_to_utf8(log_path()) << "\n" << "linger_ms=300\n";
        for (const auto& [key, value] : settings) out << key << "=" << value << "\n";
        std::error_code ignored;
        fs::remove(log_path(), ignored);
        fs::remove(fs::path(log_path().wstring() + L".body"), ignored);
    }

    // Every call the stand-in logged, one per line.
    std::vector<std::string> calls() {
        std::vector<std::string> lines;
        std::istringstream in(read_text(log_path()));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // The body file's name is the log path with .body appended, built from the wide path so
    // non-ASCII folders survive.
    std::string written_body() { return read_text(fs::path(log_path().wstring() + L".body")); }

    fs::path make_file(const std::string& name, const std::string& content = "content") {
        // The UTF-8 name is converted explicitly, so umlauts in file names reach the file system
        // intact.
        const fs::path path = folder / unicode::path_from_utf8(name);
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // Random names let several bodies in one test coexist in the shared folder.
    fs::path make_body(const std::string& html) { return make_file("body-" + random_id(6) + ".html", html); }

    static std::string quoted(const fs::path& path) {
        std::string text = unicode::path_to_utf8(path);
        text.insert(text.begin(), '"');
        text.push_back('"');
        return text;
    }

    bool logged_starting(const std::string& prefix) const {
        // rfind at position 0 matches only messages that begin with the prefix.
        for (const auto& record : capture->records)
            if (record.message.rfind(prefix, 0) == 0) return true;
        return false;
    }

    void compose(const Json& metadata) { compose_mail(metadata, dialogs, sleeper); }

    std::shared_ptr<CaptureHandler> capture;
    RecordingDialogs dialogs;
    // Records every pause instead of sleeping; the first test asserts that none were taken.
    NoSleeper sleeper;
};

// The style attribute of the body element in a written body.
std::string body_style(const std::string& html) {
    // The first "<body" tag is used. A missing tag or missing style returns a marker that can
    // never equal an expected style.
    const auto body = html.find("<body");
    if (body == std::string::npos) return "<no body>";
    const auto end = html.find('>', body);
    const std::string tag = html.substr(body, end - body);
    for (const char quote : {'"', '\''}) {
        const auto at = tag.find(std::string("style=") + quote);
        if (at == std::string::npos) continue;
        // The value starts 7 characters after the match, six for style= and one for the quote, so
        // <body style='a:b'> gives a:b.
        const auto start = at + 7;
        return tag.substr(start, tag.find(quote, start) - start);
    }
    return "<no style>";
}

// Word-style HTML whose MsoNormal rule sets 12pt Arial, which the first test expects to reappear
// as the body element's style.
const char* TEMPLATE =
    "<html><head><style><!--\np.MsoNormal, li.MsoNormal, div.MsoNormal\n\t{margin:0cm;\n\tfont-size:12.0pt;\n"
    "\tfont-family:\"Arial\",sans-serif;}\n--></style></head><body lang=DE-CH><div class=WordSection1>"
    "<p class=MsoNormal><o:p>&nbsp;</o:p></p><p class=MsoNormal>Gr\xC3\xBCsse<o:p></o:p></p></div></body></html>";

TEST_F(OutlookMail, TwoAttachmentsAndTwoLinksInPayloadOrder) {
    const fs::path first = make_file("Offerte 2024.docx");
    const fs::path second = make_file("Z\xC3\xBCrich Plan.pdf");
    configure({{"body_file", unicode::path_to_utf8(make_body(TEMPLATE))}});
    compose(Json{{"payloads",
                  {{{"title", "Offerte 2024"}, {"document-url", "https://dms.example/d/1"},
                    {"tempfile", unicode::path_to_utf8(first)}},
                   {{"title", "Z\xC3\xBCrich <Plan>"}, {"document-url", "https://dms.example/d/2?a=1&b=2"},
                    {"tempfile", unicode::path_to_utf8(second)}}}}});

    // For each payload with a tempfile, an Attachments.Add and a BodyFormat put appear in payload
    // order. Display and the HTMLBody read and write follow only after all payloads.
    const std::vector<std::string> expected = {
        "new Application", "CreateItem(0)",           "Attachments.Add(Source=" + quoted(first) + ")",
        "put BodyFormat=2", "Attachments.Add(Source=" + quoted(second) + ")", "put BodyFormat=2",
        "Display(False)",   "get HTMLBody",             "put HTMLBody"};
    EXPECT_EQ(calls(), expected);
    const std::string body = written_body();
    // Titles and URLs are HTML-escaped: & becomes &amp; and angle brackets become &lt; and &gt;.
    EXPECT_NE(body.find("<span>Links:</span><ul><li><a href=\"https://dms.example/d/1\">Offerte 2024</a></li>"
                        "<li><a href=\"https://dms.example/d/2?a=1&amp;b=2\">Z\xC3\xBCrich &lt;Plan&gt;</a></li></ul>"),
              std::string::npos)
        << body;
    // The link list is placed before the template's WordSection1 div, ahead of the existing text.
    EXPECT_LT(body.find("Links:"), body.find("WordSection1"));
    EXPECT_NE(body.find("Gr\xC3\xBCsse"), std::string::npos);
    // The rewritten body uses CRLF line ends.
    EXPECT_NE(body.find("\r\n"), std::string::npos);
    // The margin is dropped and only the font size and family of the MsoNormal rule are kept as
    // the body's style.
    EXPECT_EQ(body_style(body), "font-size:12.0pt;font-family:\"Arial\",sans-serif;");
    EXPECT_TRUE(dialogs.alerts.empty());
    EXPECT_TRUE(capture->has("Opening mail in Outlook."));
    // The stand-in's mail window was found (and raised).
    EXPECT_FALSE(capture->has("Could not find a window."));
    EXPECT_TRUE(sleeper.pauses.empty());
}

TEST_F(OutlookMail, LinksOffLeavesTheBodyAndFormatAlone) {
    const fs::path file = make_file("a.txt");
    configure({{"body_file", unicode::path_to_utf8(make_body(TEMPLATE))}});
    compose(Json{{"flags", {{"links", false}}},
                 {"payloads", {{{"title", "A"}, {"document-url", "u"}, {"tempfile", unicode::path_to_utf8(file)}}}}});
    // With links off, neither the BodyFormat put nor the HTMLBody read and write happens.
    const std::vector<std::string> expected = {"new Application", "CreateItem(0)",
                                               "Attachments.Add(Source=" + quoted(file) + ")", "Display(False)"};
    EXPECT_EQ(calls(), expected);
}

TEST_F(OutlookMail, MissingTemporaryFileGivesItsLinkButNoAttachment) {
    const fs::path present = make_file("present.txt");
    // The parent directory is never created, so this tempfile cannot exist.
    const fs::path missing = folder / "gone" / "missing.txt";
    compose(Json{{"payloads",
                  {{{"title", "Gone"}, {"document-url", "u1"}, {"tempfile", unicode::path_to_utf8(missing)}},
                   {{"title", "Here"}, {"document-url", "u2"}, {"tempfile", unicode::path_to_utf8(present)}}}}});
    // The missing file gets no Attachments.Add but still its BodyFormat put and its link, so link
    // order follows payload order rather than attachment success.
    const std::vector<std::string> expected = {
        "new Application", "CreateItem(0)", "put BodyFormat=2", "Attachments.Add(Source=" + quoted(present) + ")",
        "put BodyFormat=2", "Display(False)", "get HTMLBody", "put HTMLBody"};
    EXPECT_EQ(calls(), expected);
    const std::string body = written_body();
    EXPECT_NE(body.find("<li><a href=\"u1\">Gone</a></li><li><a href=\"u2\">Here</a></li>"), std::string::npos) << body;
    // Outlook's own empty body: neither rule nor normal paragraph.
    EXPECT_EQ(body_style(body), "font-size:11pt;font-family:Calibri;");
}

TEST_F(OutlookMail, BlindCopyOnlyWhenThePayloadsAgree) {
    struct Case {
        Json first;
        Json second;
        bool flag;
        std::string expected;  // the BCC put, empty for none
    };
    // A BCC is put only when the flag is on and both payloads carry the same address. A different
    // address, a missing one, or the flag off each give no BCC.
    const std::vector<Case> cases = {
        {{{"bcc", "x@dms.example"}}, {{"bcc", "x@dms.example"}}, true, "put BCC=\"x@dms.example\""},
        {{{"bcc", "x@dms.example"}}, {{"bcc", "y@dms.example"}}, true, ""},
        {{{"bcc", "x@dms.example"}}, Json::object(), true, ""},
        {{{"bcc", "x@dms.example"}}, {{"bcc", "x@dms.example"}}, false, ""},
    };
    for (const auto& c : cases) {
        configure({});
        compose(Json{{"flags", {{"bcc", c.flag}}}, {"payloads", {c.first, c.second}}});
        // These payloads have no document-url, so no BodyFormat or HTMLBody calls are expected.
        std::vector<std::string> expected = {"new Application", "CreateItem(0)"};
        if (!c.expected.empty()) expected.push_back(c.expected);
        expected.push_back("Display(False)");
        EXPECT_EQ(calls(), expected) << c.first.dump() << " " << c.second.dump() << " " << c.flag;
        wait_for_stand_in_to_end();
    }
}

TEST_F(OutlookMail, BodyStyleFromTheFirstNormalParagraphsSpan) {
    const std::string html =
        "<html><head><style>p.MsoNormal {margin:0cm; font-size:10.0pt; font-family:\"Verdana\";}</style></head>"
        "<body><p class=MsoNormal><b><span style='color:#1F497D'>Freundliche Gr\xC3\xBCsse</span></b></p></body></html>";
    configure({{"body_file", unicode::path_to_utf8(make_body(html))}});
    compose(Json{{"payloads", {{{"title", "A"}, {"document-url", "u"}}}}});
    // The style is the MsoNormal rule's font size and family followed by the style of the first
    // span inside the first normal paragraph; the margin is dropped.
    EXPECT_EQ(body_style(written_body()), "font-size:10.0pt;font-family:\"Verdana\";color:#1F497D");
}

TEST_F(OutlookMail, AttachmentOverTheSizeLimitShowsTheGermanAlertAndStops) {
    const fs::path first = make_file("big.iso");
    const fs::path second = make_file("small.txt");
    // The first Add fails with the configured error and scode, and this combination selects the
    // size-limit alert.
    configure({{"attach_error", "0x80020009"}, {"attach_scode", "0x80004005"}});
    compose(Json{{"payloads",
                  {{{"title", "Big"}, {"document-url", "u1"}, {"tempfile", unicode::path_to_utf8(first)}},
                   {{"title", "Small"}, {"document-url", "u2"}, {"tempfile", unicode::path_to_utf8(second)}}}}});
    // Composing stops at the failing Add: no further attachment, no Display and no body write.
    const std::vector<std::string> expected = {"new Application", "CreateItem(0)",
                                               "Attachments.Add(Source=" + quoted(first) + ")"};
    EXPECT_EQ(calls(), expected);
    ASSERT_EQ(dialogs.alerts.size(), 1u);
    EXPECT_EQ(dialogs.alerts[0].first, "E-Mail kann nicht erstellt werden");
    EXPECT_EQ(dialogs.alerts[0].second, "Die Anhänge überschreiten das zulässige Grössen-Limit des Mail-Systems.");
}

TEST_F(OutlookMail, OtherAttachmentFailureShowsTheGeneralAlertAfterEarlierPayloads) {
    const fs::path first = make_file("one.txt");
    const fs::path second = make_file("two.txt");
    const fs::path third = make_file("three.txt");
    // attach_fail_at makes the second Add fail. The first payload's Add and its BodyFormat put
    // still appear, and then the general alert is shown.
    configure({{"attach_error", "0x80070005"}, {"attach_fail_at", "2"}});
    compose(Json{{"payloads",
                  {{{"title", "One"}, {"document-url", "u1"}, {"tempfile", unicode::path_to_utf8(first)}},
                   {{"title", "Two"}, {"document-url", "u2"}, {"tempfile", unicode::path_to_utf8(second)}},
                   {{"title", "Three"}, {"document-url", "u3"}, {"tempfile", unicode::path_to_utf8(third)}}}}});
    const std::vector<std::string> expected = {"new Application", "CreateItem(0)",
                                               "Attachments.Add(Source=" + quoted(first) + ")", "put BodyFormat=2",
                                               "Attachments.Add(Source=" + quoted(second) + ")"};
    EXPECT_EQ(calls(), expected);
    ASSERT_EQ(dialogs.alerts.size(), 1u);
    EXPECT_EQ(dialogs.alerts[0].first, "E-Mail kann nicht erstellt werden");
    EXPECT_EQ(dialogs.alerts[0].second, "Es ist ein Fehler beim Hinzufügen der Anhänge aufgetreten.");
}

TEST_F(OutlookMail, InputSynchronousCallErrorIsPassedOn) {
    for (const char* where : {"create_error", "create_item_error"}) {
        // The same code that the error-type test names E_CANTCALLOUT_ININPUTSYNCCALL, injected
        // once at Application creation and once at CreateItem.
        configure({{where, "0x8001010D"}});
        try {
            compose(Json{{"payloads", {{{"title", "A"}, {"document-url", "u"}}}}});
            ADD_FAILURE() << where << ": no error";
        } catch (const win32::com::ComError& error) {
            // This code is rethrown to the caller with its hresult intact, rather than logged as
            // the cleanup case or shown as an alert.
            EXPECT_EQ(error.hresult(), 0x8001010Du) << where << ": " << error.what();
        }
        EXPECT_FALSE(capture->has("We cannot interact with Outlook, proceeding to cleanup.")) << where;
        EXPECT_TRUE(dialogs.alerts.empty());
        wait_for_stand_in_to_end();
    }
}

TEST_F(OutlookMail, OutlookRefusingOrMissingMeansNoMailAndNoDialog) {
    // Any other CreateItem failure is swallowed: nothing after CreateItem is called, and only the
    // cleanup message is logged.
    configure({{"create_item_error", "0x80004005"}});
    compose(Json{{"payloads", {{{"title", "A"}, {"document-url", "u"}}}}});
    EXPECT_EQ(calls(), (std::vector<std::string>{"new Application", "CreateItem(0)"}));
    EXPECT_TRUE(capture->has("We cannot interact with Outlook, proceeding to cleanup."));
    wait_for_stand_in_to_end();

    capture->records.clear();
    // Without a registered server no instance starts, so no log is written and the same cleanup
    // message is expected.
    fake::unregister_stand_in();
    configure({});
    compose(Json{{"payloads", {{{"title", "A"}, {"document-url", "u"}}}}});
    ASSERT_TRUE(fake::register_stand_in(config_path()));
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(capture->has("We cannot interact with Outlook, proceeding to cleanup."));
    EXPECT_TRUE(dialogs.alerts.empty());
}

TEST_F(OutlookMail, DisplayAndBodyFailuresAreLoggedAndTheWorkGoesOn) {
    // A failed Display is logged with the given prefix, and the body is still read and written.
    configure({{"display_error", "0x80004005"}});
    compose(Json{{"payloads", {{{"title", "A"}, {"document-url", "u"}}}}});
    EXPECT_EQ(calls(), (std::vector<std::string>{"new Application", "CreateItem(0)", "put BodyFormat=2",
                                                 "Display(False)", "get HTMLBody", "put HTMLBody"}));
    EXPECT_TRUE(logged_starting("Opening mail in Outlook failed. "));
    wait_for_stand_in_to_end();

    // A failed HTMLBody read is logged, and the write is then skipped.
    configure({{"body_get_error", "0x80004005"}});
    compose(Json{{"payloads", {{{"title", "A"}, {"document-url", "u"}}}}});
    EXPECT_EQ(calls(), (std::vector<std::string>{"new Application", "CreateItem(0)", "put BodyFormat=2",
                                                 "Display(False)", "get HTMLBody"}));
    EXPECT_TRUE(logged_starting("Writing to mail body failed. "));
    EXPECT_TRUE(dialogs.alerts.empty());
}

}  // namespace
}  // namespace tessark::test
