// Smoke tests of the Windows test harness: real Win32 calls under Wine (window classes and
// messages, the registry), and the resources linked into Tessark.exe (version, manifest,
// icon). When these fail, every other Windows test result is in doubt.

// This unit reads icon bitmaps: it needs the GDI declarations the build leaves out by default.
#undef NOGDI
#include <windows.h>
#undef ERROR  // wingdi.h's, unused here

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// A private message; the reply adds the wparam to a fixed marker, so the answer shows both that
// this procedure handled it and which value it saw.
constexpr UINT WM_SMOKE_PING = WM_APP + 17;
constexpr LRESULT PONG = 4711;
constexpr wchar_t SMOKE_CLASS[] = L"TessarkSmokeTestWindow";
constexpr wchar_t SMOKE_KEY[] = L"Software\\Morvane AG\\Tessark\\SmokeTest";

// Per-window state, reached through GWLP_USERDATA.
struct WindowState {
    int pings = 0;
    bool destroyed = false;
};

LRESULT CALLBACK smoke_window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    // lpCreateParams holds the state pointer passed to CreateWindowExW; it is stored for all later
    // messages.
    if (msg == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* state = reinterpret_cast<WindowState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // Messages arriving before WM_NCCREATE find no state and go to DefWindowProcW.
    if (state != nullptr) {
        if (msg == WM_SMOKE_PING) {
            ++state->pings;
            return PONG + static_cast<LRESULT>(wparam);
        }
        if (msg == WM_DESTROY) {
            state->destroyed = true;
            return 0;
        }
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

std::filesystem::path own_folder() {
    // GetModuleFileNameW returns the buffer size when it truncates, so the buffer doubles from
    // MAX_PATH until the path fits.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n < buffer.size()) {
            buffer.resize(n);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    return std::filesystem::path(buffer).parent_path();
}

std::wstring version_string(const std::vector<BYTE>& block, const wchar_t* name) {
    // Looks the name up under one fixed language and code page block; a missing entry returns
    // "<missing>" so the assertion shows a readable difference.
    std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), query.c_str(), &value, &length) || value == nullptr)
        return L"<missing>";
    return std::wstring(static_cast<const wchar_t*>(value));
}

class ProgramResources : public ::testing::Test {
protected:
    void SetUp() override {
        // The fixture fails the test in SetUp when the executable is not beside the test binary.
        exe_ = own_folder() / L"Tessark.exe";
        ASSERT_TRUE(std::filesystem::exists(exe_)) << "Tessark.exe is built beside the tests";
    }
    std::filesystem::path exe_;
};

TEST(Win32Smoke, MessageOnlyWindowReceivesSentAndPostedMessages) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = smoke_window_proc;
    wc.hInstance = instance;
    wc.lpszClassName = SMOKE_CLASS;
    ATOM atom = RegisterClassExW(&wc);
    ASSERT_NE(atom, 0) << "RegisterClassExW failed: " << GetLastError();

    WindowState state;
    // HWND_MESSAGE makes a message-only window that needs no display; &state arrives as
    // lpCreateParams.
    HWND hwnd = CreateWindowExW(0, SMOKE_CLASS, L"smoke", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                instance, &state);
    ASSERT_NE(hwnd, nullptr) << "CreateWindowExW failed: " << GetLastError();

    // Sent: answered synchronously by the window procedure.
    EXPECT_EQ(SendMessageW(hwnd, WM_SMOKE_PING, 3, 0), PONG + 3);
    // Posted: waits in the queue until the loop dispatches it.
    ASSERT_TRUE(PostMessageW(hwnd, WM_SMOKE_PING, 0, 0));
    MSG msg;
    while (PeekMessageW(&msg, hwnd, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    // Two pings: the sent one and the posted one.
    EXPECT_EQ(state.pings, 2);

    // Another component finds a message-only window by its class among the message-only
    // windows (the single-instance hand-over relies on finding the main window by class).
    EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, SMOKE_CLASS, nullptr), hwnd);

    EXPECT_TRUE(DestroyWindow(hwnd));
    EXPECT_TRUE(state.destroyed);
    // Unregistering comes after the window is destroyed, since a class still in use cannot be
    // unregistered.
    EXPECT_TRUE(UnregisterClassW(SMOKE_CLASS, instance));
}

TEST(Win32Smoke, VisibleWindowNeedsAndGetsTheDisplay) {
    // Under Wine a top-level window needs an X display (Xvfb in the test run).
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = instance;
    wc.lpszClassName = L"TessarkSmokeTopLevel";
    ASSERT_NE(RegisterClassExW(&wc), 0);
    HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"Tessark smoke", WS_OVERLAPPEDWINDOW, 10, 10,
                                200, 120, nullptr, nullptr, instance, nullptr);
    ASSERT_NE(hwnd, nullptr) << "CreateWindowExW failed: " << GetLastError();
    ShowWindow(hwnd, SW_SHOWNORMAL);
    UpdateWindow(hwnd);
    EXPECT_TRUE(IsWindowVisible(hwnd));
    RECT rect{};
    ASSERT_TRUE(GetClientRect(hwnd, &rect));
    EXPECT_GT(rect.right - rect.left, 0);
    // A top-level window is found by class and title without the HWND_MESSAGE parent.
    EXPECT_EQ(FindWindowW(wc.lpszClassName, L"Tessark smoke"), hwnd);
    EXPECT_TRUE(DestroyWindow(hwnd));
    EXPECT_TRUE(UnregisterClassW(wc.lpszClassName, instance));
}

TEST(Win32Smoke, RegistryRoundTripsUnicodeTextInTheUserHive) {
    // Removes leftovers of an earlier run; the result is ignored because the key may not exist.
    RegDeleteTreeW(HKEY_CURRENT_USER, SMOKE_KEY);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, SMOKE_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    // Characters from several scripts check that UTF-16 text survives the round trip.
    const std::wstring text = L"Z\u00fcrich \u20ac \u65e5\u672c";
    // The size is in bytes and includes the terminating NUL.
    ASSERT_EQ(RegSetValueExW(key, L"Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);

    wchar_t buffer[64] = {};
    // In and out: the buffer's byte size goes in, and the bytes written come back.
    DWORD size = sizeof(buffer);
    DWORD type = 0;
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, SMOKE_KEY, L"Text", RRF_RT_REG_SZ, &type, buffer, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(std::wstring(buffer), text);

    size = sizeof(buffer);
    // A missing value answers ERROR_FILE_NOT_FOUND, not an empty string.
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, SMOKE_KEY, L"Absent", RRF_RT_REG_SZ, nullptr, buffer, &size),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, SMOKE_KEY), ERROR_SUCCESS);
    // Opening must fail once the tree is deleted.
    EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, SMOKE_KEY, 0, KEY_READ, &key), ERROR_SUCCESS);
}

TEST(Win32Smoke, MachineHiveNamesTheSystem) {
    wchar_t buffer[256] = {};
    DWORD size = sizeof(buffer);
    ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows NT\\CurrentVersion",
                           L"CurrentBuildNumber", RRF_RT_REG_SZ, nullptr, buffer, &size),
              ERROR_SUCCESS);
    // stoi throws on text that is not a number, which also fails the test.
    EXPECT_GT(std::stoi(std::wstring(buffer)), 0);
}

TEST_F(ProgramResources, VersionResourceCarriesTheProgramVersion) {
    DWORD ignored = 0;
    // A size of 0 means the file has no version resource.
    DWORD size = GetFileVersionInfoSizeW(exe_.c_str(), &ignored);
    ASSERT_GT(size, 0u) << "no version resource: " << GetLastError();
    std::vector<BYTE> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(exe_.c_str(), 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    std::string numbers = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                          std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                          std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." +
                          std::to_string(LOWORD(fixed->dwFileVersionLS));
    EXPECT_EQ(numbers, TESSARK_VERSION_TEXT);
    // The product version must equal the file version.
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);

    EXPECT_EQ(version_string(block, L"ProductName"), L"Tessark");
    EXPECT_EQ(version_string(block, L"CompanyName"), L"Morvane AG");
    EXPECT_EQ(version_string(block, L"OriginalFilename"), L"Tessark.exe");
    std::string text(TESSARK_VERSION_TEXT);
    EXPECT_EQ(version_string(block, L"FileVersion"), std::wstring(text.begin(), text.end()));
}

TEST_F(ProgramResources, ManifestAndMainIconAreEmbedded) {
    // Loaded as a data file and image resource, so none of the executable's code runs; only its
    // resources are read.
    HMODULE module = LoadLibraryExW(exe_.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << GetLastError();

    HRSRC manifest = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24) /* RT_MANIFEST */);
    ASSERT_NE(manifest, nullptr);
    const char* text = static_cast<const char*>(LockResource(LoadResource(module, manifest)));
    ASSERT_NE(text, nullptr);
    // The manifest is not NUL-terminated, so its length comes from SizeofResource.
    std::string xml(text, SizeofResource(module, manifest));
    EXPECT_NE(xml.find("Microsoft.Windows.Common-Controls"), std::string::npos);
    EXPECT_NE(xml.find("version=\"6.0.0.0\""), std::string::npos);
    EXPECT_NE(xml.find("PerMonitorV2"), std::string::npos);

    // The main icon group holds the small and the large sizes.
    EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(1), RT_GROUP_ICON), nullptr);
    // For each requested size, the width of the icon's colour bitmap must equal that size.
    for (int size : {16, 32, 256}) {
        HANDLE icon = LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, 0);
        ASSERT_NE(icon, nullptr) << "icon size " << size;
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(static_cast<HICON>(icon), &info));
        BITMAP bitmap{};
        ASSERT_NE(GetObjectW(info.hbmColor, sizeof(bitmap), &bitmap), 0);
        EXPECT_EQ(bitmap.bmWidth, size);
        // GetIconInfo creates both bitmaps, and the caller has to delete them.
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        DestroyIcon(static_cast<HICON>(icon));
    }
    FreeLibrary(module);
}

}  // namespace
