// Per-user data protection: DPAPI on Windows (run under Wine), the AES-GCM key file elsewhere.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>

#include "settings_test_support.h"
#include "tessark/base/util/protect.h"

namespace tessark::test {
namespace {

// The sandbox points the key file of the Linux and macOS builds into a temporary folder.
class ProtectTest : public SettingsSandbox {};

TEST_F(ProtectTest, RoundTripsWithTheSameEntropyOnly) {
    const std::string secret = std::string("Bearer eyJ0\0x\u00e9", 14);
    auto blob = protect::protect(secret, "0123456789abcdef");
    EXPECT_EQ(protect::unprotect(blob, "0123456789abcdef"), secret);
    EXPECT_EQ(protect::unprotect(blob, "0123456789abcdeF"), std::nullopt);
    EXPECT_EQ(protect::unprotect(blob, ""), std::nullopt);
    EXPECT_EQ(protect::unprotect(protect::protect("", ""), ""), std::string());
}

// Damaged bytes never give a wrong text. With the key file every damage is detected; DPAPI
// leaves some header fields outside its signature, so there a damaged blob may still open to
// the original text.
TEST_F(ProtectTest, DamagedBytesDoNotOpen) {
    auto blob = protect::protect("secret", "e");
    for (std::size_t i = 0; i < blob.size(); i += std::max<std::size_t>(1, blob.size() / 16)) {
        auto damaged = blob;
        damaged[i] ^= 0x40;
        auto opened = protect::unprotect(damaged, "e");
        if (on_windows()) {
            EXPECT_TRUE(!opened || *opened == "secret") << "byte " << i;
        } else {
            EXPECT_EQ(opened, std::nullopt) << "byte " << i;
        }
    }
    EXPECT_EQ(protect::unprotect(protect::Bytes(blob.begin(), blob.end() - 1), "e"), std::nullopt);
    EXPECT_EQ(protect::unprotect({}, "e"), std::nullopt);
}

TEST_F(ProtectTest, TextFormIsPrintableAndFreshEachTime) {
    const std::string cookie = "__ac=\"abc def\"; other=1";
    auto a = protect::protect_text(cookie);
    auto b = protect::protect_text(cookie);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find(cookie), std::string::npos);
    for (char c : a) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=') << c;
    EXPECT_EQ(protect::unprotect_text(a), cookie);
    EXPECT_EQ(protect::unprotect_text(b), cookie);
}

TEST_F(ProtectTest, ForeignTextsReadAsAbsent) {
    for (const char* text : {"", "not base64!", "QUJD", "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo=", "plain-jwt.value.here"}) {
        EXPECT_EQ(protect::unprotect_text(text), std::nullopt) << text;
    }
}

TEST_F(ProtectTest, AnotherUsersKeyCannotOpen) {
    if (on_windows()) GTEST_SKIP() << "DPAPI binds to the logged-on user; one user under Wine";
    auto text = protect::protect_text("user:password");
    auto key = dir() / "user" / "key";
    ASSERT_TRUE(std::filesystem::exists(key));
    auto perms = std::filesystem::status(key).permissions();
    EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(std::filesystem::file_size(key), 32u);

    // Another user: a settings folder (and so a key) of its own.
    ScopedEnv other("TESSARK_USER_SETTINGS", (dir() / "other" / "settings.json").string());
    EXPECT_EQ(protect::unprotect_text(text), std::nullopt);
    auto mine = protect::protect_text("x");
    EXPECT_TRUE(std::filesystem::exists(dir() / "other" / "key"));
    EXPECT_EQ(protect::unprotect_text(mine), "x");
}

TEST_F(ProtectTest, DamagedKeyFileRefusesToProtect) {
    if (on_windows()) GTEST_SKIP() << "no key file with DPAPI";
    auto key = dir() / "user" / "key";
    std::filesystem::create_directories(key.parent_path());
    { std::ofstream(key, std::ios::binary) << "short"; }
    EXPECT_THROW(protect::protect("x", ""), std::runtime_error);
    EXPECT_EQ(protect::unprotect_text("QUJD"), std::nullopt);
}

}  // namespace
}  // namespace tessark::test
