// The macOS OS adapter: dialogs and their buttons, the trash with its retries, saved copies,
// e-mail composition in Apple Mail and Outlook, settings from the user defaults and the proxy
// map from the system configuration.
#include <gtest/gtest.h>

#include <fstream>

#include "support/test_doubles.h"
#include "darwin/applescript.h"
#include "darwin/defaults_settings.h"
#include "darwin/logging.h"
#include "darwin/mail.h"
#include "darwin/os_adapter.h"
#include "darwin/scripted_desktop.h"
#include "tessark/docs/document.h"
#include "tessark/base/log_file.h"
#include "tessark/base/settings.h"
#include "tessark/net/origins.h"
#include "unit/base/settings_test_support.h"

namespace tessark::darwin {
namespace {

namespace fs = std::filesystem;

struct Adapter : ::testing::Test {
    Adapter() {
        fs::remove_all(root);
        fs::create_directories(root);
    }
    ~Adapter() override { fs::remove_all(root); }
    fs::path file(const std::string& name) {
        std::ofstream(root / name) << name;
        return root / name;
    }
    fs::path root = fs::temp_directory_path() / ("tk-darwin-adapter-" + tessark::test::random_id());
    test::ScriptedDesktop desktop;
    test::RecordingSleeper sleeper;
    test::FixedClock clock;
    OSAdapter adapter{desktop, desktop, root / "data", clock, sleeper};
};

TEST_F(Adapter, DialogButtonsComeInReverseOrderAndAnswerTheirValue) {
    const std::vector<std::pair<std::string, std::string>> choices = {{"a", "Cancel"}, {"b", "Keep"}, {"c", "Upload"}};
    for (const auto& [button, value] : std::vector<std::pair<int, std::string>>{{0, "c"}, {1, "b"}, {2, "a"}}) {
        desktop.alert_answers.push_back(AlertAnswer{button, ""});
        EXPECT_EQ(adapter.dialog("Title", "Message", choices), value);
    }
    EXPECT_EQ(desktop.alerts[0].request.buttons, (std::vector<std::string>{"Upload", "Keep", "Cancel"}));
}

TEST_F(Adapter, PromptShowsYesAndCancelForTheCoreDefaults) {
    EXPECT_TRUE(adapter.prompt("Could not connect", "Try again?"));
    desktop.alert_answers.push_back(AlertAnswer{1, ""});
    EXPECT_FALSE(adapter.prompt("Cancel checkout?", "x", "Yes", "No"));
    EXPECT_EQ(desktop.alerts[0].request.buttons, (std::vector<std::string>{"Yes", "Cancel"}));
    EXPECT_EQ(desktop.alerts[0].request.title, "Could not connect");
    EXPECT_EQ(desktop.alerts[0].request.message, "Try again?");
    EXPECT_EQ(desktop.alerts[1].request.buttons, (std::vector<std::string>{"Yes", "No"}));
}

TEST_F(Adapter, CheckinDialogAsksWithACommentField) {
    Document doc(root / "Report.docx", Metadata::object());
    desktop.alert_answers.push_back(AlertAnswer{1, "ignored"});
    EXPECT_FALSE(adapter.checkin_dialog(doc));
    const auto& request = desktop.alerts[0].request;
    EXPECT_EQ(request.title, "Finished editing \"Report.docx\". Would you like to check in the document?");
    EXPECT_EQ(request.message, "Comment:");
    EXPECT_EQ(request.buttons, (std::vector<std::string>{"Yes", "No"}));
    EXPECT_EQ(request.text_field, std::make_pair(300, 96));
}

TEST_F(Adapter, TrashIsTriedTenTimesHalfASecondApart) {
    const fs::path path = file("stuck.docx");
    desktop.trash_answer = [](const fs::path&) { return false; };
    EXPECT_FALSE(adapter.move_to_trash(path));
    EXPECT_EQ(desktop.trash_requests.size(), 10u);
    EXPECT_EQ(sleeper.pauses, std::vector<double>(9, 0.5));

    int calls = 0;
    desktop.trash_answer = [&](const fs::path&) { return ++calls == 3; };
    sleeper.pauses.clear();
    EXPECT_TRUE(adapter.move_to_trash(path));
    EXPECT_EQ(sleeper.pauses.size(), 2u);
}

TEST_F(Adapter, SavedCopyIsNamedByTheTimeToTheMicrosecond) {
    setenv("HOME", root.c_str(), 1);
    setenv("TZ", "UTC", 1);
    tzset();
    const fs::path source = file("report.docx");
    const fs::path copy = adapter.save_locally(source);
    EXPECT_EQ(copy, root / "Documents" / "Tessark" / "20240131_132501123456_report.docx");
    EXPECT_TRUE(fs::exists(copy));
    EXPECT_EQ(fs::last_write_time(copy), fs::last_write_time(source));
}

Json attach_metadata(const std::string& tempfile_a, const std::string& tempfile_b, Json bcc_a, Json bcc_b) {
    Json payloads = Json::array();
    payloads.push_back(Json{{"title", "Offer \"A\" <draft>"}, {"document-url", "https://dms/a?x=1&y=2"},
                            {"tempfile", tempfile_a}, {"bcc", bcc_a}});
    payloads.push_back(Json{{"document-url", "https://dms/b"}, {"tempfile", tempfile_b}, {"bcc", bcc_b}});
    return Json{{"flags", {{"attach", true}, {"links", true}, {"bcc", true}}}, {"payloads", payloads}};
}

TEST_F(Adapter, AppleMailGetsContentAttachmentsAndBlindCopy) {
    const fs::path a = file("a \"1\".pdf");
    Document doc(root / "x", attach_metadata(a.string(), (root / "missing.pdf").string(), "archive@example.com",
                                             "archive@example.com"));
    desktop.mailto_handler = "com.apple.mail";
    adapter.attach_to_email(doc);
    ASSERT_EQ(desktop.scripts.size(), 1u);
    const std::string& script = desktop.scripts[0];
    EXPECT_EQ(script,
              "tell application id \"com.apple.mail\"\n"
              "set theMessage to make new outgoing message with properties {content:(\"Offer \\\"A\\\" <draft>\" & "
              "linefeed & \"https://dms/a?x=1&y=2\" & linefeed & linefeed & linefeed), visible:true}\n"
              "tell theMessage\n"
              "tell content to make new attachment with properties {file name:" +
                  applescript_posix_file(a.string()) +
                  "} at after the last paragraph\n"
                  "make new bcc recipient at end of bcc recipients with properties {address:\"archive@example.com\"}\n"
                  "end tell\nactivate\nend tell");
}

TEST_F(Adapter, OutlookGetsAnEscapedHtmlBody) {
    const fs::path a = file("a.pdf");
    const fs::path b = file("b.pdf");
    Document doc(root / "x", attach_metadata(a.string(), b.string(), "x@example.com", nullptr));
    desktop.mailto_handler = "com.microsoft.Outlook";
    adapter.attach_to_email(doc);
    ASSERT_EQ(desktop.scripts.size(), 1u);
    const std::string& script = desktop.scripts[0];
    EXPECT_NE(script.find("{content:\"Offer &quot;A&quot; &lt;draft&gt;<br>https://dms/a?x=1&amp;y=2<br><br><br>\"}"),
              std::string::npos)
        << script;
    EXPECT_NE(script.find("make new attachment at theMessage with properties {file:" + applescript_posix_file(a.string())),
              std::string::npos);
    EXPECT_NE(script.find("{file:" + applescript_posix_file(b.string())), std::string::npos);
    // Different blind-copy values (null counts as one): no recipient.
    EXPECT_EQ(script.find("bcc recipient"), std::string::npos);
    EXPECT_NE(script.find("activate\nopen theMessage\nend tell"), std::string::npos);
}

TEST_F(Adapter, OtherMailClientsGetNothing) {
    Document doc(root / "x", attach_metadata("", "", nullptr, nullptr));
    desktop.mailto_handler = "com.google.Chrome";
    adapter.attach_to_email(doc);
    desktop.mailto_handler.reset();
    adapter.attach_to_email(doc);
    EXPECT_TRUE(desktop.scripts.empty());
}

TEST_F(Adapter, MailContentFlags) {
    Json metadata = attach_metadata("", "", "", "");
    metadata["flags"]["links"] = false;
    const MailContent content = mail_content(metadata);
    EXPECT_TRUE(content.lines.empty());
    EXPECT_EQ(content.bcc, std::nullopt);  // the common address is empty
    metadata = attach_metadata("", "", "bcc@example.com", "bcc@example.com");
    metadata["flags"]["bcc"] = false;
    EXPECT_EQ(mail_content(metadata).bcc, std::nullopt);
}

TEST_F(Adapter, MailFlagsThatAreNoBooleansFollowTheirTruth) {
    // As on Windows: 0, the empty text, null (and empty lists) are off; any other value is on.
    const std::vector<std::pair<Json, bool>> cases = {
        {false, false}, {true, true},     {0, false},           {0.0, false},         {"", false},
        {nullptr, false}, {1, true},      {-1, true},           {"no", true},         {"0", true},
        {Json::array(), false}, {Json::array({0}), true},       {Json::object(), false},
    };
    for (const auto& [value, on] : cases) {
        Json metadata = attach_metadata("", "", "bcc@example.com", "bcc@example.com");
        metadata["flags"]["links"] = value;
        metadata["flags"]["bcc"] = value;
        const MailContent content = mail_content(metadata);
        EXPECT_EQ(!content.lines.empty(), on) << value.dump();
        EXPECT_EQ(content.bcc, on ? std::optional<std::string>("bcc@example.com") : std::nullopt) << value.dump();
    }
    // A missing flag, or no flags at all, is on.
    Json metadata = attach_metadata("", "", "bcc@example.com", "bcc@example.com");
    metadata["flags"].erase("bcc");
    EXPECT_EQ(mail_content(metadata).bcc, std::optional<std::string>("bcc@example.com"));
    metadata.erase("flags");
    EXPECT_FALSE(mail_content(metadata).lines.empty());
}

TEST_F(Adapter, SettingsComeFromTheUserDefaults) {
    desktop.defaults = Json::parse(R"({"DebugLog": "1", "AlwaysMoveToTrash": true, "SSLSecurityLevel": 1,
        "Editors": {".docx": {"Editor": "com.microsoft.Word-SB", "Executable": "/Applications/W.app"}}})");
    auto settings = adapter.settings();
    EXPECT_TRUE(settings->is_on("DebugLog"));
    EXPECT_EQ(log::configured_level(*settings), log::Level::DEBUG);
    EXPECT_FALSE(settings->is_on("AlwaysMoveToTrash"));  // a boolean is no text "1"
    EXPECT_EQ(settings->get("SSLSecurityLevel"), SettingValue(std::uint32_t(1)));
    EXPECT_EQ(settings->get("Missing", SettingValue(std::string("d"))), SettingValue(std::string("d")));
    auto editor = adapter.settings(std::string(SETTINGS_KEY_PATH) + "\\Editors\\.docx");
    EXPECT_EQ(editor->get_text("Editor"), "com.microsoft.Word-SB");
    EXPECT_EQ(adapter.settings(std::string(SETTINGS_KEY_PATH) + "\\Editors\\.xlsx")->get("Editor"), std::nullopt);
    // Read anew every time.
    desktop.defaults = Json::object();
    EXPECT_FALSE(settings->is_on("DebugLog"));
}

TEST_F(Adapter, ProxyMapFromTheSystemConfiguration) {
    desktop.proxies = Json::parse(R"({"HTTPEnable": 1, "HTTPProxy": "proxy.local", "HTTPPort": 3128,
        "HTTPSEnable": 0, "HTTPSProxy": "unused", "ProxyAutoConfigEnable": 1,
        "ProxyAutoConfigURLString": "http://wpad/proxy.pac", "ProxyAutoDiscoveryEnable": 1,
        "ExceptionsList": ["*.local", "169.254/16"], "ExcludeSimpleHostnames": 1})");
    EXPECT_EQ(adapter.proxy_settings(), Json::parse(R"({"auto_config_url": "http://wpad/proxy.pac",
        "auto_discovery": true,
        "proxies": {"http": "http://proxy.local:3128", "no_proxy": "*.local,169.254/16,<local>"}})"));
    desktop.proxies = Json::object();
    EXPECT_EQ(adapter.proxy_settings(), Json::object());
}

TEST_F(Adapter, FixedAnswersAndStorePaths) {
    EXPECT_EQ(adapter.prompt_for_credentials("Proxy", "x"), std::nullopt);
    EXPECT_EQ(adapter.get_associated_application(".dgatex"), std::nullopt);
    EXPECT_EQ(adapter.load_proxy_credentials("proxy:3128"), std::nullopt);
    EXPECT_EQ(adapter.documents_store_path(), root / "data" / "Documents");
    EXPECT_EQ(adapter.readonly_documents_store_path(), root / "data" / "Read-only Documents");
    adapter.reveal_app_data_folder();
    ASSERT_EQ(desktop.opened_with.size(), 1u);
    EXPECT_EQ(desktop.opened_with[0], std::make_pair(root / "data", std::string("com.apple.finder")));
    adapter.notify("Upload", "Sub", "Done", {{"url", "https://dms/doc"}});
    ASSERT_EQ(desktop.notifications.size(), 1u);
    EXPECT_EQ(desktop.notifications[0].user_info.at("url"), "https://dms/doc");
}

// A viewed copy is marked as a web download before it is opened, unless the administrators'
// list names its server; the user's own trust does not exempt it. A program is neither marked
// nor opened.
TEST_F(Adapter, AViewedCopyIsQuarantinedUnlessTheAdministratorsTrustItsServer) {
    tessark::test::ScopedEnv machine_file("TESSARK_SYSTEM_SETTINGS", (root / "machine.json").string());
    tessark::test::ScopedEnv user_file("TESSARK_USER_SETTINGS", (root / "user.json").string());
    const std::string url = "https://dms.example/docs/42";
    struct Case {
        const char* name;
        const char* machine_list;  // null: none
        const char* user_list;
        bool quarantined;
    };
    for (const Case& c : {Case{"no list", nullptr, nullptr, true},
                          Case{"another server listed", "https://other.example", nullptr, true},
                          Case{"trusted by the user only", nullptr, "https://dms.example", true},
                          Case{"trusted by the administrators", "http://intra.example;https://dms.example:443", nullptr,
                               false}}) {
        SCOPED_TRACE(c.name);
        desktop.quarantined.clear();
        desktop.opened_files.clear();
        WritableSystemSettings()->set_value(origins::TRUSTED_SERVERS, std::string(c.machine_list ? c.machine_list : ""));
        desktop.defaults = c.user_list ? Json{{origins::TRUSTED_SERVERS, c.user_list}} : Json::object();
        Document doc(file("Report.pdf"), Json{{"url", url}});
        adapter.launch_viewer(doc);
        EXPECT_EQ(desktop.opened_files, std::vector<fs::path>{doc.filename});
        using Marks = std::vector<std::pair<fs::path, std::string>>;
        const Marks expected = c.quarantined ? Marks{{doc.filename, url}} : Marks{};
        EXPECT_EQ(desktop.quarantined, expected);
    }

    desktop.quarantined.clear();
    desktop.opened_files.clear();
    Document package(file("Setup.pkg"), Json{{"url", url}});
    adapter.launch_viewer(package);
    Document program(file("Rechnung"), Json{{"url", url}});  // no type, but the system would run it
    fs::permissions(program.filename, fs::perms::owner_exec, fs::perm_options::add);
    adapter.launch_viewer(program);
    EXPECT_TRUE(desktop.opened_files.empty());
    EXPECT_TRUE(desktop.quarantined.empty());
}

TEST(SystemLog, PercentSignsAreDoubled) {
    log::Record record{"Tessark", log::Level::INFO, "100% done %s", 0.0, {}, ""};
    const std::string line = system_log_line(record);
    EXPECT_NE(line.find(" - INFO - 100%% done %%s"), std::string::npos) << line;
}

}  // namespace
}  // namespace tessark::darwin
