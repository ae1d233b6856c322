// The desktop's proxy settings through the real GSettings: each case writes
// org.gnome.system.proxy with the `gsettings` tool into GSettings' key-file backend in a
// throw-away XDG_CONFIG_HOME (as a user's settings tool would into dconf), then a fresh process
// (desktop_probe) reads the proxy map the program's client would start with.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "tessark/base/util/crypto.h"

namespace tessark::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One row of the table below: the GSettings writes a case makes, the environment its probe runs
// with, and the proxy map that probe must print.
struct ProxyCase {
    // Shown by PrintTo and in the failure message; the test names themselves come from the case's
    // index.
    const char* name;
    // Arguments of `gsettings set`, one setting each.
    std::vector<std::vector<std::string>> settings;
    // Laid over the base environment for the probe only; the `gsettings` runs always get
    // environment({}), so a proxy variable here cannot change what is written.
    std::map<std::string, std::string> environment;
    // JSON text that is parsed and compared as a json value, so key order and line breaks in it do
    // not matter.
    const char* expected;  // the proxy map
};

// Found by GoogleTest through argument-dependent lookup, so a failing parameter is printed by its
// name rather than as raw bytes.
void PrintTo(const ProxyCase& c, std::ostream* out) { *out << c.name; }

// The map of a plain direct connection: no discovery, no PAC script and no proxies.
const char* const DIRECT = R"({"auto_discovery": false, "auto_config_url": null, "proxies": {}})";

const ProxyCase CASES[] = {
    {"nothing set: the defaults say none", {}, {}, DIRECT},
    {"none, with hosts left filled in",
     {{"org.gnome.system.proxy", "mode", "none"}, {"org.gnome.system.proxy.http", "host", "proxy.example"}},
     {},
     DIRECT},
    {"manual: both proxies and the ignored hosts",
     {{"org.gnome.system.proxy", "mode", "manual"},
      {"org.gnome.system.proxy.http", "host", "proxy.example"},
      {"org.gnome.system.proxy.http", "port", "3128"},
      {"org.gnome.system.proxy.https", "host", "secure.example"},
      {"org.gnome.system.proxy.https", "port", "8443"},
      {"org.gnome.system.proxy", "ignore-hosts", "['localhost', '10.0.0.0/8', '*.intern.example']"}},
     {},
     R"({"auto_discovery": false, "auto_config_url": null,
         "proxies": {"http": "http://proxy.example:3128", "https": "http://secure.example:8443",
                     "no_proxy": "localhost,10.0.0.0/8,*.intern.example"}})"},
    {"manual: the https proxy without a port (0 by default) is none; the default ignored hosts",
     {{"org.gnome.system.proxy", "mode", "manual"},
      {"org.gnome.system.proxy.http", "host", "proxy.example"},
      {"org.gnome.system.proxy.https", "host", "secure.example"}},
     {},
     R"({"auto_discovery": false, "auto_config_url": null,
         "proxies": {"http": "http://proxy.example:8080", "no_proxy": "localhost,127.0.0.0/8,::1"}})"},
    {"manual: an IPv6 proxy address, nothing ignored",
     {{"org.gnome.system.proxy", "mode", "manual"},
      {"org.gnome.system.proxy.https", "host", "fd00::5"},
      {"org.gnome.system.proxy.https", "port", "3128"},
      {"org.gnome.system.proxy", "ignore-hosts", "@as []"}},
     {},
     R"({"auto_discovery": false, "auto_config_url": null, "proxies": {"https": "http://[fd00::5]:3128"}})"},
    {"auto with a PAC script",
     {{"org.gnome.system.proxy", "mode", "auto"},
      {"org.gnome.system.proxy", "autoconfig-url", "http://wpad.intern.example/proxy.pac"},
      {"org.gnome.system.proxy.http", "host", "proxy.example"},
      {"org.gnome.system.proxy.http", "port", "3128"}},
     {},
     R"({"auto_discovery": false, "auto_config_url": "http://wpad.intern.example/proxy.pac", "proxies": {}})"},
    {"auto without a script: discovery",
     {{"org.gnome.system.proxy", "mode", "auto"}},
     {},
     R"({"auto_discovery": true, "auto_config_url": null, "proxies": {}})"},
    {"a proxy from the environment wins over the desktop's",
     {{"org.gnome.system.proxy", "mode", "auto"}},
     {{"https_proxy", "http://env-proxy:3128"}, {"no_proxy", ".intern.example"}},
     R"({"auto_discovery": false, "auto_config_url": null,
         "proxies": {"https": "http://env-proxy:3128", "no_proxy": ".intern.example"}})"},
    {"no_proxy alone in the environment names no proxy: the desktop's settings count",
     {{"org.gnome.system.proxy", "mode", "manual"},
      {"org.gnome.system.proxy.http", "host", "proxy.example"},
      {"org.gnome.system.proxy", "ignore-hosts", "['localhost']"}},
     {{"NO_PROXY", "other.example"}},
     R"({"auto_discovery": false, "auto_config_url": null,
         "proxies": {"http": "http://proxy.example:8080", "no_proxy": "localhost"}})"},
};

// Each test gets a root folder of its own under the temp directory, which holds the key-file
// settings and is removed when the test ends.
class DesktopProxySettings : public ::testing::TestWithParam<ProxyCase> {
protected:
    // The error_code overload keeps a missing or half-removed root from throwing out of the
    // destructor.
    ~DesktopProxySettings() override {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // GSettings is pointed at its key-file backend under root, so the `gsettings` writes and the
    // probe's reads meet in the same file; the bus address is blanked.
    std::map<std::string, std::string> environment(const std::map<std::string, std::string>& extra) const {
        // ChildProcess replaces an inherited variable of the same name, so setting a name to ""
        // here overrides whatever the test runner's own environment holds.
        std::map<std::string, std::string> env{{"GSETTINGS_BACKEND", "keyfile"},
                                               {"XDG_CONFIG_HOME", (root / "config").string()},
                                               {"DBUS_SESSION_BUS_ADDRESS", ""}};
        // The test's own environment names no proxy unless a case says so.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"})
            env[name] = "";
        // Applied last, so a case's own proxy variables win over the blanks above.
        for (const auto& [name, value] : extra) env[name] = value;
        return env;
    }

    // Runs desktop_probe once in a fresh process; the optional extra holds variables that only
    // this run gets.
    json read_proxy_map(const std::map<std::string, std::string>& extra = {}) {
        ChildProcess probe(current_executable().parent_path() / "desktop_probe", {"proxy-settings"},
                           ChildOptions{environment(extra)});
        // EXPECT rather than ASSERT: the output is still parsed, so a failing probe also shows up
        // as a mismatched map.
        EXPECT_EQ(probe.wait(30), 0) << probe.error();
        // With exceptions off, output that is not JSON yields a discarded value that compares
        // unequal instead of throwing.
        return json::parse(probe.output(), nullptr, false);
    }

    // The random suffix keeps concurrent runs from sharing one settings folder.
    const fs::path root = fs::temp_directory_path() / ("tk-gsettings-" + crypto::random_hex(6));
};

// Each setting becomes one `gsettings set` call, e.g. {"org.gnome.system.proxy", "mode", "manual"}
// runs `gsettings set org.gnome.system.proxy mode manual`.
TEST_P(DesktopProxySettings, FeedTheClientsProxyMap) {
    const ProxyCase& c = GetParam();
    for (const auto& setting : c.settings) {
        std::vector<std::string> arguments{"set"};
        arguments.insert(arguments.end(), setting.begin(), setting.end());
        ChildProcess gsettings("/usr/bin/gsettings", arguments, ChildOptions{environment({})});
        // ASSERT ends the case before the probe runs if a write fails.
        ASSERT_EQ(gsettings.wait(30), 0) << gsettings.error();
    }
    EXPECT_EQ(read_proxy_map(c.environment), json::parse(c.expected)) << c.name;
}

// The names are case0 to case8 by index, since the descriptions hold blanks and colons that
// GoogleTest does not accept in test names.
INSTANTIATE_TEST_SUITE_P(Modes, DesktopProxySettings, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<ProxyCase>& info) {
                             return "case" + std::to_string(info.index);
                         });

// A desktop without the proxy settings' schema: GSettings would end the program for asking, so
// the environment alone counts.
TEST_F(DesktopProxySettings, WithoutTheSchemaTheEnvironmentAloneCounts) {
    // An empty folder as XDG_DATA_DIRS, so GSettings finds no schema installed for the probe.
    fs::create_directories(root / "no-schemas");
    const std::map<std::string, std::string> no_schema{{"XDG_DATA_DIRS", (root / "no-schemas").string()}};
    EXPECT_EQ(read_proxy_map(no_schema), json::parse(DIRECT));
    // The same schemaless setup plus http_proxy, which then becomes the map's only proxy.
    auto with_proxy = no_schema;
    with_proxy["http_proxy"] = "http://env-proxy:3128";
    EXPECT_EQ(read_proxy_map(with_proxy),
              json::parse(R"({"auto_discovery": false, "auto_config_url": null,
                              "proxies": {"http": "http://env-proxy:3128"}})"));
}

}  // namespace
}  // namespace tessark::test
