#include "tessark/http/pac.h"

// The log levels come first: Windows headers pulled in below define ERROR.
#include "tessark/log.h"

#include <duktape.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include "tessark/http/platform_net.h"
#include "tessark/http/transport.h"

namespace tessark::http {

namespace {

// The standard PAC helper functions. dnsResolve and myIpAddress are native (below); the rest is
// plain JavaScript over them.
constexpr const char* PAC_HELPERS = R"JS(
function isPlainHostName(host) { return String(host).indexOf('.') < 0; }
function dnsDomainIs(host, domain) {
  host = String(host); domain = String(domain);
  return host.length >= domain.length && host.substring(host.length - domain.length) === domain;
}
function localHostOrDomainIs(host, hostdom) {
  host = String(host); hostdom = String(hostdom);
  if (host === hostdom) return true;
  return host.indexOf('.') < 0 && hostdom.indexOf(host + '.') === 0;
}
function isResolvable(host) { return dnsResolve(host) !== null; }
function __tkIp(text) {
  var p = String(text).split('.');
  if (p.length !== 4) return null;
  var v = 0;
  for (var i = 0; i < 4; i++) {
    if (!/^\d{1,3}$/.test(p[i])) return null;
    var n = parseInt(p[i], 10);
    if (n > 255) return null;
    v = v * 256 + n;
  }
  return v;
}
function isInNet(host, pattern, mask) {
  var ip = __tkIp(host) !== null ? String(host) : dnsResolve(host);
  if (ip === null) return false;
  var a = __tkIp(ip), p = __tkIp(pattern), m = __tkIp(mask);
  if (a === null || p === null || m === null) return false;
  return ((a & m) >>> 0) === ((p & m) >>> 0);
}
function convert_addr(ipchars) { var v = __tkIp(ipchars); return v === null ? 0 : v; }
function dnsDomainLevels(host) { return String(host).split('.').length - 1; }
function shExpMatch(str, shexp) {
  var re = String(shexp).replace(/[.+^${}()|[\]\\]/g, '\\$&').replace(/\*/g, '.*').replace(/\?/g, '.');
  return new RegExp('^' + re + '$').test(String(str));
}
var __tkDays = ['SUN', 'MON', 'TUE', 'WED', 'THU', 'FRI', 'SAT'];
var __tkMonths = ['JAN', 'FEB', 'MAR', 'APR', 'MAY', 'JUN', 'JUL', 'AUG', 'SEP', 'OCT', 'NOV', 'DEC'];
function __tkGmt(args) { return args.length > 0 && args[args.length - 1] === 'GMT'; }
function weekdayRange() {
  var gmt = __tkGmt(arguments), n = arguments.length - (gmt ? 1 : 0);
  var now = new Date(), day = gmt ? now.getUTCDay() : now.getDay();
  var a = __tkDays.indexOf(String(arguments[0]).toUpperCase());
  if (a < 0) return false;
  if (n < 2) return day === a;
  var b = __tkDays.indexOf(String(arguments[1]).toUpperCase());
  if (b < 0) return false;
  return a <= b ? (day >= a && day <= b) : (day >= a || day <= b);
}
function dateRange() {
  var gmt = __tkGmt(arguments), args = Array.prototype.slice.call(arguments, 0, arguments.length - (gmt ? 1 : 0));
  var now = new Date();
  var cur = { d: gmt ? now.getUTCDate() : now.getDate(), m: gmt ? now.getUTCMonth() : now.getMonth(),
              y: gmt ? now.getUTCFullYear() : now.getFullYear() };
  function kind(v) {
    if (typeof v === 'string' && __tkMonths.indexOf(v.toUpperCase()) >= 0) return 'm';
    return Number(v) > 31 ? 'y' : 'd';
  }
  function val(k, v) { return k === 'm' ? __tkMonths.indexOf(String(v).toUpperCase()) : Number(v); }
  if (args.length === 1) { var k = kind(args[0]); return cur[k] === val(k, args[0]); }
  var half = args.length / 2;
  if (args.length % 2 !== 0) return false;
  var from = args.slice(0, half), to = args.slice(half);
  function key(parts, fill) {
    var o = { y: fill.y, m: fill.m, d: fill.d };
    for (var i = 0; i < parts.length; i++) { var k2 = kind(parts[i]); o[k2] = val(k2, parts[i]); }
    return o.y * 10000 + o.m * 100 + o.d;
  }
  var c = cur.y * 10000 + cur.m * 100 + cur.d;
  var lo = key(from, { y: cur.y, m: cur.m, d: 1 }), hi = key(to, { y: cur.y, m: cur.m, d: 31 });
  if (from.length === 1 && kind(from[0]) === 'm') { lo = key(from, { y: cur.y, m: 0, d: 1 }); hi = key(to, { y: cur.y, m: 11, d: 31 }); }
  return lo <= hi ? (c >= lo && c <= hi) : (c >= lo || c <= hi);
}
function timeRange() {
  var gmt = __tkGmt(arguments), args = Array.prototype.slice.call(arguments, 0, arguments.length - (gmt ? 1 : 0));
  var now = new Date();
  var h = gmt ? now.getUTCHours() : now.getHours(), mi = gmt ? now.getUTCMinutes() : now.getMinutes(),
      s = gmt ? now.getUTCSeconds() : now.getSeconds();
  var c = h * 3600 + mi * 60 + s, lo, hi;
  if (args.length === 1) return h === Number(args[0]);
  if (args.length === 2) { lo = Number(args[0]) * 3600; hi = Number(args[1]) * 3600 - 1; }
  else if (args.length === 4) { lo = Number(args[0]) * 3600 + Number(args[1]) * 60; hi = Number(args[2]) * 3600 + Number(args[3]) * 60 - 1; }
  else if (args.length === 6) { lo = Number(args[0]) * 3600 + Number(args[1]) * 60 + Number(args[2]);
                                hi = Number(args[3]) * 3600 + Number(args[4]) * 60 + Number(args[5]); }
  else return false;
  return lo <= hi ? (c >= lo && c <= hi) : (c >= lo || c <= hi);
}
function alert(message) {}
)JS";

duk_ret_t native_dns_resolve(duk_context* ctx) {
    std::string host = duk_safe_to_string(ctx, 0);
    auto address = resolve_host(host);
    if (address)
        duk_push_string(ctx, address->c_str());
    else
        duk_push_null(ctx);
    return 1;
}

duk_ret_t native_my_ip_address(duk_context* ctx) {
    duk_push_string(ctx, my_ip_address().c_str());
    return 1;
}

void fatal_handler(void*, const char* message) {
    logger().error("PAC engine failure: %s", message ? message : "");
    std::abort();
}

std::string trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

}  // namespace

std::unique_ptr<PacScript> PacScript::parse(const std::string& source) {
    std::unique_ptr<PacScript> script(new PacScript());
    duk_context* ctx = duk_create_heap(nullptr, nullptr, nullptr, nullptr, fatal_handler);
    if (!ctx) return nullptr;
    script->heap_ = ctx;
    duk_push_c_function(ctx, native_dns_resolve, 1);
    duk_put_global_string(ctx, "dnsResolve");
    duk_push_c_function(ctx, native_my_ip_address, 0);
    duk_put_global_string(ctx, "myIpAddress");
    if (duk_peval_string(ctx, PAC_HELPERS) != 0) {
        logger().error("PAC helper functions failed: %s", duk_safe_to_string(ctx, -1));
        return nullptr;
    }
    duk_pop(ctx);
    if (duk_peval_lstring(ctx, source.data(), source.size()) != 0) {
        logger().warning("PAC script cannot be parsed: %s", duk_safe_to_string(ctx, -1));
        return nullptr;
    }
    duk_pop(ctx);
    duk_get_global_string(ctx, "FindProxyForURL");
    bool is_function = duk_is_function(ctx, -1);
    duk_pop(ctx);
    if (!is_function) {
        logger().warning("PAC script defines no FindProxyForURL function.");
        return nullptr;
    }
    return script;
}

PacScript::~PacScript() {
    if (heap_) duk_destroy_heap(static_cast<duk_context*>(heap_));
}

std::optional<std::string> PacScript::find_proxy_for_url(const std::string& url, const std::string& host) {
    auto* ctx = static_cast<duk_context*>(heap_);
    duk_get_global_string(ctx, "FindProxyForURL");
    duk_push_lstring(ctx, url.data(), url.size());
    duk_push_lstring(ctx, host.data(), host.size());
    std::optional<std::string> out;
    if (duk_pcall(ctx, 2) == DUK_EXEC_SUCCESS) {
        if (!duk_is_null_or_undefined(ctx, -1)) out = duk_safe_to_string(ctx, -1);
    } else {
        logger().warning("PAC FindProxyForURL failed: %s", duk_safe_to_string(ctx, -1));
    }
    duk_pop(ctx);
    return out;
}

std::vector<std::optional<std::string>> parse_pac_result(const std::string& value) {
    std::vector<std::optional<std::string>> out;
    std::istringstream in(value);
    std::string entry;
    while (std::getline(in, entry, ';')) {
        entry = trim(entry);
        if (entry.empty()) continue;
        auto space = entry.find_first_of(" \t");
        std::string kind = entry.substr(0, space);
        std::transform(kind.begin(), kind.end(), kind.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        std::string address = space == std::string::npos ? std::string() : trim(entry.substr(space));
        if (kind == "DIRECT") {
            out.emplace_back(std::nullopt);
            continue;
        }
        if (address.empty()) continue;
        if (kind == "PROXY" || kind == "HTTP")
            out.emplace_back("http://" + address);
        else if (kind == "HTTPS")
            out.emplace_back("https://" + address);
        else if (kind == "SOCKS" || kind == "SOCKS5")
            out.emplace_back("socks5://" + address);
        else if (kind == "SOCKS4")
            out.emplace_back("socks4://" + address);
    }
    if (out.empty()) out.emplace_back(std::nullopt);
    return out;
}

std::vector<std::optional<std::string>> PacResolver::proxies_for(const std::string& url) {
    auto parts = parse_url(url);
    std::string host = parts ? parts->host : std::string();
    auto answer = script_->find_proxy_for_url(url, host);
    if (!answer) return {std::nullopt};
    return parse_pac_result(*answer);
}

std::string PacResolver::describe(const std::string& url) {
    auto parts = parse_url(url);
    auto answer = script_->find_proxy_for_url(url, parts ? parts->host : std::string());
    return answer ? *answer : std::string("DIRECT");
}

}  // namespace tessark::http
