// The user's Windows proxy configuration read for real (registry and WinHTTP, under Wine in
// this project's runs): the test writes "DefaultConnectionSettings" in its binary form, reads
// the settings map and puts the old value back.
#ifdef _WIN32
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tessark/net/http/proxy_settings.h"

namespace tessark {
namespace {

const wchar_t* CONNECTIONS = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

class SavedConnectionSettings {
public:
    SavedConnectionSettings() {
        RegCreateKeyExW(HKEY_CURRENT_USER, CONNECTIONS, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
        DWORD size = 0;
        if (RegQueryValueExW(key_, L"DefaultConnectionSettings", nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
            old_.resize(size);
            RegQueryValueExW(key_, L"DefaultConnectionSettings", nullptr, nullptr, old_.data(), &size);
            had_ = true;
        }
    }
    ~SavedConnectionSettings() {
        if (had_)
            RegSetValueExW(key_, L"DefaultConnectionSettings", 0, REG_BINARY, old_.data(), static_cast<DWORD>(old_.size()));
        else
            RegDeleteValueW(key_, L"DefaultConnectionSettings");
        RegCloseKey(key_);
    }
    void write(const std::vector<BYTE>& bytes) {
        RegSetValueExW(key_, L"DefaultConnectionSettings", 0, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size()));
    }

private:
    HKEY key_ = nullptr;
    std::vector<BYTE> old_;
    bool had_ = false;
};

void put_dword(std::vector<BYTE>& out, DWORD value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>((value >> (8 * i)) & 0xff));
}

void put_text(std::vector<BYTE>& out, const std::string& text) {
    put_dword(out, static_cast<DWORD>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

// The layout Windows writes: version, counter, flags (1 direct, 2 proxy, 4 auto-config URL,
// 8 auto-detect), then the proxy, the bypass list and the auto-config URL, each with its length.
std::vector<BYTE> connection_settings(DWORD flags, const std::string& proxy, const std::string& bypass,
                                      const std::string& url) {
    std::vector<BYTE> out;
    put_dword(out, 0x46);
    put_dword(out, 1);
    put_dword(out, flags);
    put_text(out, proxy);
    put_text(out, bypass);
    put_text(out, url);
    out.resize(out.size() + 32, 0);
    return out;
}

TEST(WindowsProxySettingsTest, ReadsProxyBypassAndDiscoveryOfTheCurrentUser) {
    SavedConnectionSettings saved;
    saved.write(connection_settings(1 | 2 | 8, "127.0.0.1:3128", "*.intern;<local>", ""));
    Json settings = http::get_proxy_settings();
    EXPECT_EQ(settings["auto_discovery"], true);
    EXPECT_EQ(settings["proxies"]["http"], "http://127.0.0.1:3128");
    EXPECT_EQ(settings["proxies"]["https"], "http://127.0.0.1:3128");
    EXPECT_EQ(settings["proxies"]["no_proxy"], "*.intern,<local>");
}

TEST(WindowsProxySettingsTest, DiscoveryBitOffWinsOverEverythingElse) {
    SavedConnectionSettings saved;
    saved.write(connection_settings(1, "", "", ""));
    Json settings = http::get_proxy_settings();
    EXPECT_EQ(settings["auto_discovery"], false);
    EXPECT_TRUE(settings["proxies"].empty());
}

}  // namespace
}  // namespace tessark
#endif
