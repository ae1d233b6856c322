// What Tessark hands to the Windows shell on a server's behalf, against the real system: only
// web URLs (also from a balloon click), never a dangerous file type, and the Mark of the Web on
// viewed copies.
#include <windows.h>
#include <urlmon.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "support/test_doubles.h"
#include "tessark/base/log.h"
#include "tessark/base/util/unicode.h"
#include "win32/main_window.h"
#include "win32/messages.h"
#include "win32/web_shell.h"

namespace tessark::win32 {
namespace {

namespace fs = std::filesystem;

// The log records of a case.
class WebShell : public ::testing::Test {
protected:
    void SetUp() override {
        capture = std::make_shared<test::CaptureHandler>();
        log::add_handler(capture);
        dir = fs::temp_directory_path() / ("tk-web-shell-" + test::random_id(8));
        fs::create_directories(dir);
    }
    void TearDown() override {
        log::remove_handler(capture);
        std::error_code error;
        fs::remove_all(dir, error);
    }
    bool logged(const std::string& part) const {
        for (const auto& record : capture->records)
            if (record.message.find(part) != std::string::npos) return true;
        return false;
    }
    // A batch file that leaves `marker` behind when it runs.
    fs::path program_with_marker(const fs::path& marker) const {
        const fs::path program = dir / "x.bat";
        std::ofstream(program) << "@echo ran > \"" << marker.string() << "\"\r\n";
        return program;
    }

    std::shared_ptr<test::CaptureHandler> capture;
    fs::path dir;
};

TEST_F(WebShell, OnlyWebUrlsAreOpened) {
    const fs::path marker = dir / "ran.txt";
    const std::string program = unicode::path_to_utf8(program_with_marker(marker));
    const std::string refused[] = {
        "file:///" + program,
        program,                                           // a plain path
        "\\\\127.0.0.1\\share\\x.exe",                      // UNC
        "javascript:alert(document.cookie)",
        "ms-settings:privacy?_authenticator=secret",
    };
    for (const auto& url : refused) {
        SCOPED_TRACE(url);
        capture->records.clear();
        EXPECT_FALSE(open_web_url(url, "Test#open()"));
        EXPECT_TRUE(logged("Test#open() -> [refused, not a web URL, url="));
    }
    EXPECT_TRUE(logged("_authenticator=***"));
    EXPECT_FALSE(logged("secret"));
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(WebShell, ABalloonClickOnAUrlThatIsNoWebUrlStartsNothing) {
    const fs::path marker = dir / "ran.txt";
    const fs::path program = program_with_marker(marker);
    // A window of its own class, kept for the program's life (the main window's class belongs to
    // other tests, and its end would end their message loops).
    static MainWindow* window = nullptr;
    if (!window) {
        window = new MainWindow();
        window->class_name = L"TkWebShellTestOwner";
        window->window_name = L"TkWebShellTestOwner";
        window->register_class();
        window->create(WS_OVERLAPPED, 0, 0);
    }
    window->notification_url = "file:///" + unicode::path_to_utf8(program);
    SendMessageW(window->hwnd, WMAPP_NOTIFYCALLBACK, 0, BALLOON_CLICK);
    EXPECT_TRUE(logged("MainWindow#on_taskbar_notify() [balloon click] -> [refused, not a web URL"));
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(WebShell, DangerousTypesAreThoseOfTheListAndOfTheSystem) {
    const std::pair<const char*, bool> cases[] = {
        {"Rechnung.exe", true},   {"Liste.BAT", true},  {"x.lnk", true},   {"x.js", true},
        {"x.hta", true},          {"x.url", true},      {"x.cpl", true},   {"x.settingcontent-ms", true},
        {"Rechnung.exe. ", true}, {"x.txt", false},     {"x.docx", false}, {"x.pdf", false},
        {"no extension", false},  {".hidden", false},
    };
    for (const auto& [name, dangerous] : cases) EXPECT_EQ(is_dangerous_file_type(dir / name), dangerous) << name;
}

TEST_F(WebShell, TheZoneIdentifierNamesTheZoneAndTheHost) {
    EXPECT_EQ(zone_identifier_text(3, "https://dms.example.com/docs/1"),
              "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://dms.example.com/docs/1\r\n");
    EXPECT_EQ(zone_identifier_text(4, ""), "[ZoneTransfer]\r\nZoneId=4\r\n");
}

TEST_F(WebShell, AViewedCopyFromTheInternetZoneIsMarked) {
    const std::string url = "https://dms.example.com/docs/1?X-Signature=secret#part";
    ASSERT_EQ(zone_of_url(url), static_cast<DWORD>(URLZONE_INTERNET));
    const fs::path copy = dir / "Report.txt";
    std::ofstream(copy) << "content";
    ASSERT_TRUE(mark_of_the_web(copy, url));
    std::ifstream stream(fs::path(copy.wstring() + L":Zone.Identifier"), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://dms.example.com/docs/1\r\n");
    // The document itself is unchanged.
    std::ifstream content(copy, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(content)), std::istreambuf_iterator<char>()), "content");
}

}  // namespace
}  // namespace tessark::win32
