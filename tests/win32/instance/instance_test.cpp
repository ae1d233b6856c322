// Single instance and hand-over between real Tessark.exe processes: a second instance hands its
// argument to the running one and ends; the first instance handles what it received once its
// message loop runs. What the first instance received is read from its debug.log (request
// texts appear there with the token masked, so each test tells its requests apart by the
// text before the token).
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "support/child_process.h"
#include "tessark/base/app_data.h"
#include "tessark/flow/os_adapter.h"
#include "tessark/base/util/unicode.h"
#include "win32/main_window.h"
#include "win32/messages.h"
#include "win32/support/ui_helpers.h"

namespace tessark::win32 {
namespace {

namespace fs = std::filesystem;
namespace ui = test::ui;

HWND find_tessark() { return FindWindowW(L"Tessark", L"Tessark"); }

std::string read_from(const fs::path& file, std::uintmax_t offset) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return "";
    in.seekg(static_cast<std::streamoff>(offset));
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

int occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A running first instance. Dialogs it shows for the made-up requests are answered with their
// default button; the program is ended with Quit at the end.
class Instance : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(find_tessark(), nullptr) << "another Tessark is running";
        log_file = app_data_dir() / "debug.log";
        log_start = fs::exists(log_file) ? fs::file_size(log_file) : 0;
        cwd = unicode::path_to_utf8(fs::current_path());
    }
    void start_first(const std::vector<std::string>& args = {}) {
        first = std::make_unique<ui::Program>(test::tessark_executable().wstring(), args);
        hwnd = ui::wait_for_window(find_tessark, 30);
        ASSERT_NE(hwnd, nullptr) << "the first instance shows no main window";
        GetWindowThreadProcessId(hwnd, &pid);
        dismisser = std::thread([this] {
            while (!stop) {
                if (HWND box = ui::find_any_dialog(pid)) PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
                Sleep(100);
            }
        });
    }
    void TearDown() override {
        if (hwnd && IsWindow(hwnd)) PostMessageW(hwnd, WM_COMMAND, IDM_QUIT, 0);
        if (first) {
            auto code = first->wait(30);
            EXPECT_EQ(code, std::optional<int>(0));
        }
        stop = true;
        if (dismisser.joinable()) dismisser.join();
    }
    // Starts a second instance and waits for its end.
    std::optional<int> second(const std::vector<std::string>& args) {
        ui::Program child(test::tessark_executable().wstring(), args);
        return child.wait(60);
    }
    std::string log() const { return read_from(log_file, log_start); }
    bool log_shows(const std::string& part, int times = 1) const {
        return ui::pump_until([&] { return occurrences(log(), part) >= times; }, 30);
    }

    fs::path log_file;
    std::uintmax_t log_start = 0;
    std::string cwd;
    std::unique_ptr<ui::Program> first;
    HWND hwnd = nullptr;
    DWORD pid = 0;
    std::atomic<bool> stop{false};
    std::thread dismisser;
};

TEST_F(Instance, SecondInstanceHandsItsArgumentOverAndEnds) {
    start_first();
    EXPECT_EQ(second({"alpha-tk:token1"}), std::optional<int>(0));
    EXPECT_TRUE(log_shows("Opening " + cwd + "\\alpha-tk:***")) << log();
    EXPECT_EQ(log().find("token1"), std::string::npos) << "the token reached the log";
    // Without an argument nothing is handed over.
    const auto before = occurrences(log(), "on_copydata");
    EXPECT_EQ(second({}), std::optional<int>(0));
    Sleep(1000);
    EXPECT_EQ(occurrences(log(), "on_copydata"), before);
}

TEST_F(Instance, DashDOnlyCountsFirst) {
    start_first();
    EXPECT_EQ(second({"-d", "beta-tk:x"}), std::optional<int>(0));
    EXPECT_TRUE(log_shows("Opening " + cwd + "\\beta-tk:***")) << log();
    EXPECT_EQ(second({"gamma-tk:y", "-d"}), std::optional<int>(0));
    EXPECT_TRUE(log_shows("Opening " + cwd + "\\gamma-tk:***")) << log();
    EXPECT_EQ(log().find("\\-d"), std::string::npos) << log();
}

TEST_F(Instance, TheSameTextHandedTwiceBeforeOpendocsIsHandledOnce) {
    start_first();
    for (int i = 0; i < 2; ++i) {
        std::wstring text = L"tk-open:C:\\twice\\delta-tk:z";
        COPYDATASTRUCT data{};
        data.cbData = static_cast<DWORD>((text.size() + 1) * 2);
        data.lpData = text.data();
        SendMessageW(hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
    }
    PostMessageW(hwnd, WMAPP_OPENDOCS, 0, 0);
    EXPECT_TRUE(log_shows("Opening C:\\twice\\delta-tk:***")) << log();
    Sleep(1000);
    EXPECT_EQ(occurrences(log(), "Opening C:\\twice\\delta-tk:***"), 1) << log();
}

TEST_F(Instance, AFirstInstanceStartedWithALinkHandsItToItself) {
    start_first({"epsilon-tk:w"});
    EXPECT_TRUE(log_shows("Opening " + cwd + "\\epsilon-tk:***")) << log();
    const std::string text = log();
    EXPECT_LT(text.find("logging initialized."), text.find("on_copydata")) << text;
}

TEST_F(Instance, TheUiThreadIsInACOMApartmentForTheProgramsLife) {
    // Shell launches and the editors' automation need COM on the thread that runs them.
    start_first();
    EXPECT_TRUE(log_shows("UI thread apartment: single-threaded")) << log();
    const std::string text = log();
    EXPECT_LT(text.find("UI thread apartment"), text.find("do_create_icon()")) << text;
}

TEST_F(Instance, AfterQuitTheNextStartIsAFirstInstanceAgain) {
    start_first();
    PostMessageW(hwnd, WM_COMMAND, IDM_QUIT, 0);
    EXPECT_EQ(first->wait(30), std::optional<int>(0));
    EXPECT_TRUE(log_shows("Goodbye!"));
    first.reset();
    stop = true;
    dismisser.join();
    stop = false;
    start_first({"zeta-tk:v"});
    EXPECT_TRUE(log_shows("Opening " + cwd + "\\zeta-tk:***")) << log();
    EXPECT_EQ(occurrences(log(), "logging initialized."), 2);
}

}  // namespace
}  // namespace tessark::win32
