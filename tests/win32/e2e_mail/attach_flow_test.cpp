// The "mail" link end to end: the development server runs, Tessark.exe runs, a browser starts a
// second Tessark.exe with an "attach" link for two documents; Tessark downloads them and hands
// them to Outlook, played by the stand-in automation server of tests/fake_outlook (registered for
// "Outlook.Application" while the test runs), and the stand-in's call log shows the mail built:
// both downloads attached in payload order, the links, the blind copy, the window shown.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fake_outlook/registration.h"
#include "flow/flow_support.h"
#include "support/child_process.h"
#include "tessark/base/settings.h"
#include "tessark/base/util/unicode.h"
#include "win32/main_window.h"
#include "win32/messages.h"
#include "win32/support/e2e_helpers.h"
#include "win32/support/ui_helpers.h"

namespace tessark::win32 {
namespace {

namespace fs = std::filesystem;
namespace ui = test::ui;
using test::e2e::find_tessark;
namespace fake = test::fake_outlook;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class AttachFlow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::DevServer::available()) GTEST_SKIP() << "needs the development server (ctest fixture devserver)";
        if (!fake::may_register()) GTEST_SKIP() << "an Outlook.Application of its own is registered on this machine";
        ASSERT_EQ(find_tessark(), nullptr) << "another Tessark is running";
        folder = fs::temp_directory_path() / ("tk-e2e-mail-" + test::random_id(8));
        fs::create_directories(folder);
        std::ofstream(config()) << "log=" << unicode::path_to_utf8(folder / "calls.log") << "\nlinger_ms=300\n";
        ASSERT_TRUE(fake::register_stand_in(config()));
        registered = true;
        server = std::make_unique<test::DevServer>();
        test::e2e::set_debug_log(true);
        // The development server is one the administrator trusts: the machine's TrustedServers.
        WritableSystemSettings()->set("TrustedServers", server->trusted_servers());
        tessark = std::make_unique<ui::Program>(test::tessark_executable().wstring(), std::vector<std::string>{});
        hwnd = ui::wait_for_window(find_tessark, 30);
        ASSERT_NE(hwnd, nullptr);
    }

    void TearDown() override {
        if (hwnd && IsWindow(hwnd)) PostMessageW(hwnd, WM_COMMAND, IDM_QUIT, 0);
        if (tessark) {
            EXPECT_EQ(tessark->wait(30), std::optional<int>(0));
        }
        if (server) test::e2e::expect_clean_debug_log(server->issued_secrets());
        test::e2e::set_debug_log(false);
        if (registered) {
            EXPECT_TRUE(fake::wait_for_stand_in_to_end(config()));
            fake::unregister_stand_in();
        }
        std::error_code ignored;
        if (!folder.empty()) fs::remove_all(folder, ignored);
    }

    fs::path config() const { return folder / "fake_outlook.cfg"; }

    fs::path folder;
    bool registered = false;
    std::unique_ptr<test::DevServer> server;
    std::unique_ptr<ui::Program> tessark;
    HWND hwnd = nullptr;
};

TEST_F(AttachFlow, MailLinkBuildsTheMailInOutlook) {
    const std::string tag = test::random_id(6);
    const std::string first = server->create_document(test::Profiles::json_tus(), "first\r\n", "Offer " + tag + ".txt");
    const std::string second = server->create_document(test::Profiles::json_tus(), "second\r\n", "Plan " + tag + ".txt");

    ui::Program browser_start(test::tessark_executable().wstring(), {server->link("attach", Json::array({first, second}))});
    EXPECT_EQ(browser_start.wait(60), std::optional<int>(0));

    const fs::path log = folder / "calls.log";
    ASSERT_TRUE(ui::pump_until([&] { return read_text(log).find("put HTMLBody") != std::string::npos; }, 90))
        << "calls so far:\n" << read_text(log);
    const std::vector<std::string> calls = lines_of(read_text(log));

    // The calls in order: the two downloads attached (payload order), the HTML format per link,
    // the blind copy the server asked for, the window, the body with the links.
    std::vector<std::string> kinds;
    for (const auto& call : calls) kinds.push_back(call.substr(0, call.find_first_of("(=")));
    const std::vector<std::string> expected = {"new Application", "CreateItem",      "Attachments.Add",
                                               "put BodyFormat",  "Attachments.Add", "put BodyFormat",
                                               "put BCC",         "Display",         "get HTMLBody",
                                               "put HTMLBody"};
    EXPECT_EQ(kinds, expected) << read_text(log);
    ASSERT_EQ(calls.size(), expected.size());
    EXPECT_NE(calls[2].find("Offer " + tag + ".txt\")"), std::string::npos) << calls[2];
    EXPECT_NE(calls[4].find("Plan " + tag + ".txt\")"), std::string::npos) << calls[4];
    EXPECT_EQ(calls[7], "Display(False)");
    const std::string body = read_text(fs::path((folder / "calls.log").wstring() + L".body"));
    EXPECT_NE(body.find("<span>Links:</span><ul><li><a href="), std::string::npos) << body;
    EXPECT_LT(body.find("Offer " + tag), body.find("Plan " + tag)) << body;
}

}  // namespace
}  // namespace tessark::win32
