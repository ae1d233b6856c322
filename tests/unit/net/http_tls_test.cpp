// Certificate verification and the TLS settings, against openssl s_server with certificates
// made by the test: the system store (which does not know the test authority), the shipped root
// set (pointed at the test authority), a host-name mismatch and the security level.
#include <gtest/gtest.h>

#include "support/scripted_adapter.h"
#include "tessark/net/http/tk_http_adapter.h"
#include "tessark/base/log.h"
#include "tessark/net/webdav.h"
#include "unit/net/http_test_server.h"

// The servers here are Linux processes (openssl s_server); under Wine the HTTPS side is
// tested against the development server with its certificate as the shipped roots.
#ifndef _WIN32
namespace tessark {
namespace {

class TlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        pki = std::make_unique<test::TestPki>(dir.path());
        ASSERT_TRUE(pki->ok()) << "openssl could not make the test certificates";
    }
    ClientResult get(const std::string& url) {
        WebDAVClient client(adapter, WebDAVClientOptions{nullptr, pki->ca()});
        return client.get(url);
    }
    test::TempDir dir;
    std::unique_ptr<test::TestPki> pki;
    test::ScriptedAdapter adapter{dir / "adapter"};
};

TEST_F(TlsTest, SystemStoreRejectsAnUnknownAuthority) {
    test::TlsServer server(*pki, "server");
    ASSERT_TRUE(server.ready());
    ClientResult r = get(server.url());
    EXPECT_FALSE(r.status.has_value());
    EXPECT_NE(r.reason.find("certificate"), std::string::npos) << r.reason;
}

TEST_F(TlsTest, ShippedRootsAcceptTheirAuthorityEvenWithTheTextZero) {
    test::TlsServer server(*pki, "server");
    ASSERT_TRUE(server.ready());
    adapter.settings_values.user["SSLDisableCertStore"] = std::string("0");
    ClientResult r = get(server.url());
    EXPECT_EQ(r.status, 200) << r.reason;
}

TEST_F(TlsTest, HostNameMismatchIsRejected) {
    test::TlsServer server(*pki, "server");
    ASSERT_TRUE(server.ready());
    adapter.settings_values.user["SSLDisableCertStore"] = std::string("1");
    ClientResult r = get(server.url("127.0.0.1"));  // the certificate names only localhost
    EXPECT_FALSE(r.status.has_value());
    EXPECT_FALSE(r.reason.empty());
}

TEST_F(TlsTest, SecurityLevelDecidesAboutWeakKeys) {
    test::TlsServer server(*pki, "weak");
    ASSERT_TRUE(server.ready());
    adapter.settings_values.user["SSLDisableCertStore"] = std::uint32_t{1};
    // The distribution's default level refuses a 1024-bit server key...
    EXPECT_FALSE(get(server.url()).status.has_value());
    // ...level 1 accepts it; the value may be stored as a number, 0 included.
    adapter.settings_values.machine["SSLSecurityLevel"] = std::string("1");
    EXPECT_EQ(get(server.url()).status, 200);
    adapter.settings_values.machine["SSLSecurityLevel"] = std::uint32_t{0};
    EXPECT_EQ(get(server.url()).status, 200);
}

struct TlsSettingCase {
    std::optional<SettingValue> disable_cert_store;
    std::optional<SettingValue> security_level;
    bool shipped;
    std::optional<std::string> cipher_list;
};

class TlsSettingsTest : public ::testing::TestWithParam<TlsSettingCase> {};

TEST_P(TlsSettingsTest, SettingsChooseRootsAndCipherList) {
    test::TempDir dir;
    test::ScriptedAdapter adapter(dir / "a");
    if (GetParam().disable_cert_store) adapter.settings_values.user["SSLDisableCertStore"] = *GetParam().disable_cert_store;
    if (GetParam().security_level) adapter.settings_values.user["SSLSecurityLevel"] = *GetParam().security_level;
    http::TKHTTPAdapter https(3, adapter, "/roots.pem");
    EXPECT_EQ(https.tls().shipped_roots, GetParam().shipped);
    if (GetParam().shipped) {
        EXPECT_EQ(https.tls().ca_file, "/roots.pem");
    }
    EXPECT_EQ(https.tls().cipher_list, GetParam().cipher_list);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TlsSettingsTest,
    ::testing::Values(TlsSettingCase{std::nullopt, std::nullopt, false, std::nullopt},
                      TlsSettingCase{SettingValue(std::string("")), std::nullopt, false, std::nullopt},
                      TlsSettingCase{SettingValue(std::string("0")), std::nullopt, true, std::nullopt},
                      TlsSettingCase{SettingValue(std::uint32_t{0}), std::nullopt, false, std::nullopt},
                      TlsSettingCase{SettingValue(std::uint32_t{1}), std::nullopt, true, std::nullopt},
                      TlsSettingCase{std::nullopt, SettingValue(std::uint32_t{0}), false, std::string("DEFAULT@SECLEVEL=0")},
                      TlsSettingCase{std::nullopt, SettingValue(std::string("3")), false, std::string("DEFAULT@SECLEVEL=3")}));

TEST(TlsSettingsLogTest, LogsTheChoices) {
    struct Capture : log::Handler {
        std::vector<std::string> lines;
        void emit(const log::Record& r) override { lines.push_back(r.message); }
    };
    auto handler = std::make_shared<Capture>();
    log::add_handler(handler);
    test::TempDir dir;
    test::ScriptedAdapter adapter(dir / "a");
    adapter.settings_values.user["SSLSecurityLevel"] = std::uint32_t{0};
    http::TKHTTPAdapter https(3, adapter, "/roots.pem");
    log::remove_handler(handler);
    EXPECT_NE(std::find(handler->lines.begin(), handler->lines.end(), "Using system certifcate store."), handler->lines.end());
    EXPECT_NE(std::find(handler->lines.begin(), handler->lines.end(), "Set SSL security level 0."), handler->lines.end());
}

}  // namespace
}  // namespace tessark
#endif
