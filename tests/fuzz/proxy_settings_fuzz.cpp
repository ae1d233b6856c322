// Fuzz target: the proxy strings of the user's configuration and of PAC answers: the proxy
// map made from the Windows settings ("http=a:80;https=b:443", "a:8080", bypass lists with
// "<local>", wildcards and networks), the bypass decision for URLs and the PAC answer list
// ("PROXY a:3128; SOCKS b:1080; DIRECT"). The input is cut at the first two NUL bytes into the
// proxy setting, the bypass list and a URL.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "fuzz_support.h"
#include "tessark/net/http/pac.h"
#include "tessark/net/http/proxy_settings.h"
#include "tessark/net/http/url.h"

using namespace tessark;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input = fuzz::text_of(data, size);
    std::size_t first = input.find('\0');
    std::size_t second = first == std::string::npos ? std::string::npos : input.find('\0', first + 1);
    std::string proxy = input.substr(0, first);
    std::string bypass = first == std::string::npos ? std::string() : input.substr(first + 1, second - first - 1);
    std::string url = second == std::string::npos ? std::string("https://dms.example/doc") : input.substr(second + 1);

    http::IEProxyConfig config;
    config.proxy = proxy;
    config.proxy_bypass = bypass;
    Json settings = http::proxy_settings_from(config);
    fuzz::check(settings.is_object(), "settings are an object");
    if (auto proxies = settings.find("proxies"); proxies != settings.end()) {
        fuzz::check(proxies->is_object(), "proxies are an object");
        for (const auto& [scheme, value] : proxies->items()) fuzz::check(value.is_string(), "proxy entries are texts");
        if (auto no_proxy = proxies->find("no_proxy"); no_proxy != proxies->end())
            (void)http::should_bypass(url, no_proxy->get<std::string>());
    }
    (void)http::should_bypass(url, bypass);
    (void)http::should_bypass(url, proxy);
    (void)http::parse_url(url);
    (void)http::netloc(url);
    auto answer = http::parse_pac_result(proxy);
    fuzz::check(!answer.empty(), "a PAC answer names at least one way");
    for (const auto& way : answer)
        if (way) (void)http::parse_url(*way);
    return 0;
}
