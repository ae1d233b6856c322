// The Windows adapter's operations one by one against the real system: message boxes answered
// by a user's hand, the registry, known folders, the recycle bin, data protection.
#include <windows.h>
#include <wincred.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tessark/base/app_data.h"
#include "tessark/base/settings.h"
#include "tessark/base/util/crypto.h"
#include "tessark/base/util/unicode.h"
#include "win32/main_window.h"
#include "win32/os_adapter.h"
#include "win32/support/ui_helpers.h"

namespace tessark::win32 {
namespace {

namespace fs = std::filesystem;
namespace ui = test::ui;

// A hidden owner window of its own class (the main window's class belongs to other tests).
class AdapterTest : public ::testing::Test {
protected:
    // The window and its class are set up only once, guarded by the function-local static. A
    // second registration of the same class name is therefore never attempted, and the window
    // stays alive for the rest of the process.
    static void SetUpTestSuite() {
        static MainWindow* shared = nullptr;
        if (!shared) {
            shared = new MainWindow();
            shared->class_name = L"TkAdapterTestOwner";
            shared->window_name = L"TkAdapterTestOwner";
            shared->register_class();
            shared->create(WS_OVERLAPPED | WS_SYSMENU, 0, 0);
        }
        window = shared;
    }
    static inline MainWindow* window = nullptr;
};

// Shows a box through `show` on this thread while a helper presses `button` in it.
template <typename Show>
auto answered(const std::wstring& title, int button, Show show) {
    // show() runs the box's modal loop on this thread, so the helper has to find and press the
    // button from outside. It waits up to 10 for a dialog with this title in this process and does
    // nothing if none appears.
    ui::Helper user([&] {
        HWND box = ui::wait_for_window([&] { return ui::find_dialog(title, GetCurrentProcessId()); }, 10);
        if (!box) return;
        if (button == IDCANCEL)
            PostMessageW(box, WM_COMMAND, IDCANCEL, 0);  // Escape
        else
            ui::press(box, button);
    });
    return show();
}

TEST_F(AdapterTest, DialogGivesTheValueOfThePressedButtonWhateverTheLabels) {
    OSAdapter adapter(*window);
    const std::vector<std::pair<std::string, std::string>> choices = {{"a", "Yes"}, {"b", "No"}, {"c", "Cancel"}};
    // Worked mapping with these choices: IDYES gives "c", the third value; IDNO gives "b";
    // IDCANCEL gives "a", the first.
    for (auto [button, expected] : std::vector<std::pair<int, std::string>>{{IDYES, "c"}, {IDNO, "b"}, {IDCANCEL, "a"}}) {
        std::string got = answered(L"Choose", button, [&] { return adapter.dialog("Choose", "Which one?", choices); });
        EXPECT_EQ(got, expected) << button;
    }
    EXPECT_EQ(dialog_choice(IDYES, choices), "c");
    // IDABORT is not one of the box's buttons, yet it maps to the same value as IDCANCEL.
    EXPECT_EQ(dialog_choice(IDABORT, choices), "a");
}

TEST_F(AdapterTest, PromptIsTrueOnlyForOkAndAlertIsSystemModal) {
    OSAdapter adapter(*window);
    EXPECT_TRUE(answered(L"Go on?", IDOK, [&] { return adapter.prompt("Go on?", "Really?"); }));
    EXPECT_FALSE(answered(L"Go on?", IDCANCEL, [&] { return adapter.prompt("Go on?", "Really?"); }));
    bool system_modal = false;
    std::wstring text;
    {
        ui::Helper user([&] {
            HWND box = ui::wait_for_window([] { return ui::find_dialog(L"Heads up", GetCurrentProcessId()); }, 10);
            if (!box) return;
            // WS_EX_TOPMOST on the box is taken as the mark of a system-modal box.
            system_modal = (GetWindowLongW(box, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
            text = ui::dialog_text(box);
            ui::press(box, IDOK);
        });
        adapter.alert("Heads up", "Line one\nLine two");
    }
    EXPECT_TRUE(system_modal);
    EXPECT_NE(text.find(L"Line one\nLine two"), std::wstring::npos) << unicode::narrow(text);
}

TEST_F(AdapterTest, StorePathsLieInTheDataDirectory) {
    OSAdapter adapter(*window);
    const fs::path data = app_data_dir();
    EXPECT_EQ(data.filename(), "Tessark");
    EXPECT_TRUE(fs::is_directory(data));
    EXPECT_EQ(adapter.documents_store_path(), data / "Documents");
    EXPECT_EQ(adapter.readonly_documents_store_path(), data / "Read-only Documents");
    // Without any setting the data directory lies in the roaming application data.
    auto roaming = get_known_folder_path("{3EB685DB-65F9-4CF6-A03A-E3EF65729F3D}");
    ASSERT_TRUE(roaming.has_value());
    // This check runs only when no AppDataDirFolderId setting exists, because that setting may
    // place the data directory elsewhere.
    if (!UserSystemSettings().get("AppDataDirFolderId")) {
        EXPECT_EQ(data, *roaming / "Tessark");
    }
}

TEST_F(AdapterTest, ProxyCredentialsAreStoredEncryptedUnderTheDigestOfTheNetloc) {
    OSAdapter adapter(*window);
    const std::string netloc = "proxy.example.test:3128";
    adapter.store_proxy_credentials(netloc, "alice", "pa:ss:word");
    // The key is the 32-character hex MD5 digest of the netloc, as the size check below also
    // expects.
    const auto stored = UserSettings()->get(crypto::md5_hex(netloc));
    ASSERT_TRUE(stored.has_value());
    // Not in the clear.
    const auto* text = std::get_if<std::string>(&*stored);
    if (text) {
        EXPECT_EQ(text->find("pa:ss:word"), std::string::npos);
    }
    EXPECT_EQ(proxy_credentials_name(netloc).size(), 32u);
    auto loaded = adapter.load_proxy_credentials(netloc);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->first, "alice");
    // The password itself contains colons, yet it loads whole, so the stored text "user:password"
    // is split at its first colon.
    EXPECT_EQ(loaded->second, "pa:ss:word");
    // A text without ":" and a missing value give nothing.
    UserSettings()->set_encrypted(crypto::md5_hex("other:1"), "nocolon");
    EXPECT_FALSE(adapter.load_proxy_credentials("other:1").has_value());
    EXPECT_FALSE(adapter.load_proxy_credentials("missing:2").has_value());
    UserSettings()->remove(crypto::md5_hex(netloc));
    UserSettings()->remove(crypto::md5_hex("other:1"));
}

TEST_F(AdapterTest, CredentialPromptFailureGivesNothingAndTheBufferIsUnpacked) {
    OSAdapter adapter(*window);
    // Wine's prompt fails at once; on Windows the test would wait for a user, so it runs only there.
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) {
        EXPECT_FALSE(adapter.prompt_for_credentials("Proxy", "Log in").has_value());
    }
    struct Case {
        std::wstring user, password;
        bool unpacks;
    };
    for (const auto& c : {Case{L"bob", L"s3cr:et", true}, Case{std::wstring(63, L'u'), L"p", true},
                          Case{std::wstring(64, L'u'), L"p", false}}) {
        // The first call, with no buffer, only reports the size needed; the second call packs into
        // a buffer of that size.
        DWORD size = 0;
        CredPackAuthenticationBufferW(0, const_cast<wchar_t*>(c.user.c_str()), const_cast<wchar_t*>(c.password.c_str()),
                                      nullptr, &size);
        // Wine's packing and unpacking are stubs that pack nothing and unpack empty fields.
        if (size == 0) GTEST_SKIP() << "the system packs no credential buffers";
        std::vector<BYTE> buffer(size);
        ASSERT_TRUE(CredPackAuthenticationBufferW(0, const_cast<wchar_t*>(c.user.c_str()),
                                                  const_cast<wchar_t*>(c.password.c_str()), buffer.data(), &size));
        auto got = unpack_credentials(buffer.data(), size, true);
        // The cases set the limit: a 63-character user name unpacks, a 64-character one does not.
        // The third argument of unpack_credentials is expected back as `save`.
        EXPECT_EQ(got.has_value(), c.unpacks) << c.user.size();
        if (got && c.unpacks) {
            EXPECT_EQ(got->username, unicode::narrow(c.user));
            EXPECT_EQ(got->password, unicode::narrow(c.password));
            EXPECT_TRUE(got->save);
        }
    }
}

TEST_F(AdapterTest, SaveLocallyCopiesIntoTheDocumentsFolderUnderATimeStampedName) {
    SYSTEMTIME t{};
    t.wYear = 2024;
    t.wMonth = 1;
    t.wDay = 31;
    t.wHour = 14;
    t.wMinute = 25;
    t.wSecond = 1;
    // Worked name: date 20240131, "_", time 142501 followed directly by 123456, then "_" and the
    // source's file name.
    EXPECT_EQ(save_locally_name("C:\\x\\report.docx", t, 123456), "20240131_142501123456_report.docx");

    OSAdapter adapter(*window);
    const fs::path source = fs::path(ui::fresh_folder(L"tk-save")) / "report.txt";
    std::ofstream(source) << "content";
    const fs::path copy = adapter.save_locally(source);
    auto documents = get_known_folder_path(FOLDERID_DOCUMENTS_TEXT);
    ASSERT_TRUE(documents.has_value());
    EXPECT_EQ(copy.parent_path(), *documents / "Tessark");
    // The real copy is stamped with the current time, so only its length is compared; every field
    // of the stamp has a fixed width.
    EXPECT_EQ(copy.filename().string().size(), std::string("20240131_142501123456_report.txt").size());
    std::string text;
    std::ifstream(copy) >> text;  // closed again before the copy is removed
    EXPECT_EQ(text, "content");
    // The source is still there, so the file was copied, not moved.
    EXPECT_TRUE(fs::exists(source));
    fs::remove(copy);
}

TEST_F(AdapterTest, MoveToTrashTakesTheFileAway) {
    OSAdapter adapter(*window);
    const fs::path file = fs::path(ui::fresh_folder(L"tk-trash")) / "gone.txt";
    std::ofstream(file) << "x";
    EXPECT_TRUE(adapter.move_to_trash(file));
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(AdapterTest, SettingsReadTheUserValueFirst) {
    OSAdapter adapter(*window);
    const std::string key = "Software\\Morvane AG\\Tessark\\AdapterTest";
    UserSettings(key)->set("Name", "user value");
    // The value written under the user's key is the one read back; a missing name yields the
    // default passed in.
    EXPECT_EQ(adapter.settings(key)->get_text("Name"), "user value");
    EXPECT_EQ(adapter.settings(key)->get_text("Missing", "default"), "default");
    remove_settings_key(key);
}

}  // namespace
}  // namespace tessark::win32
