/*
 * Runs proxy auto-config scripts in a Duktape heap whose allocator and time-out hook both answer
 * to one PacBudget. parse builds the heap, installs the native dnsResolve and myIpAddress and the
 * JavaScript helpers, runs the script's top level and checks that FindProxyForURL exists, all
 * under one Evaluation. Each find_proxy_for_url call arms its own Evaluation, so every call gets
 * the full time limit, while memory is counted over the heap's whole life. Every engine step goes
 * through a protected call, so failures come back as results. parse_pac_result turns the script's
 * text answer into proxy URLs, and PacResolver ties the two together per URL, keeping the last
 * answer for describe.
 */
#include "tessark/net/http/pac.h"
#include "tessark/net/http/url.h"

// The log levels come first: Windows headers pulled in below define ERROR.
#include "tessark/base/log.h"

#include <duktape.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "tessark/base/clock.h"
#include "tessark/net/http/pac_engine.h"
#include "tessark/base/util/host_network.h"
#include "tessark/net/http/transport.h"
#include "tessark/base/util/text.h"

namespace tessark::http {

namespace {

using text::trim;
using text::lower;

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

}  // namespace

// ---- the evaluation budget ------------------------------------------------------------------

// What one script may use: time per evaluation (armed around each evaluation) and memory for
// the whole engine heap. The engine reaches it as its heap's user data.
struct PacBudget {
    // Set by parse before any evaluation; every read of the time, for the deadline and for
    // dnsResolve's wait, goes through it.
    const Clock* clock = nullptr;
    double time_limit = 0;
    std::size_t memory_limit = 0;
    // Sum of the sizes of all live blocks, headers excluded: raised by budget_alloc and
    // budget_realloc, lowered by budget_free, and kept at or under memory_limit by their checks.
    std::size_t memory_used = 0;
    bool armed = false;
    // Sticky within one evaluation: once set it is only cleared by Evaluation's constructor or
    // destructor.
    bool expired = false;
    // Monotonic seconds on the budget's clock; native_dns_resolve pushes it later by the time
    // spent waiting.
    double deadline = 0;
};

// Once the deadline passes, the answer stays true without reading the clock again until
// Evaluation's destructor disarms the budget. Outside an evaluation, for example while the heap is
// built or destroyed, the answer is false, so nothing times out there.
bool pac_execution_expired(void* heap_udata) {
    auto* budget = static_cast<PacBudget*>(heap_udata);
    if (!budget || !budget->armed) return false;
    if (!budget->expired && budget->clock->monotonic() >= budget->deadline) budget->expired = true;
    return budget->expired;
}

namespace {

// Arms the budget for one evaluation and disarms it when the evaluation (and the reading of
// its answer or error) is over.
class Evaluation {
public:
    // Each evaluation starts with a fresh deadline: with a 5-second limit and monotonic time 100,
    // the deadline is 105.
    explicit Evaluation(PacBudget& budget) : budget_(budget) {
        budget_.expired = false;
        budget_.deadline = budget_.clock->monotonic() + budget_.time_limit;
        budget_.armed = true;
    }
    // Clearing both flags lets the next evaluation, and the heap's destruction, allocate without
    // the time check.
    ~Evaluation() {
        budget_.armed = false;
        budget_.expired = false;
    }
    Evaluation(const Evaluation&) = delete;
    Evaluation& operator=(const Evaluation&) = delete;
    // Only meaningful while this object lives, since the destructor clears the flag; callers read
    // it before the evaluation goes out of scope.
    bool expired() const { return budget_.expired; }

private:
    PacBudget& budget_;
};

// The engine's allocator: every block carries its size in front, so the heap's total is known
// and held under the memory limit (the engine answers a refused allocation with a RangeError
// after a garbage collection).
constexpr std::size_t BLOCK_HEADER = alignof(std::max_align_t);

// The engine looks at the time only every few hundred thousand bytecode instructions, and not
// at all inside built-in functions: a loop around a slow built-in ("new Array(1e6).join()")
// would run for minutes between two looks. Large allocations, the mark of such built-ins, look
// too; once the time is up an evaluation gets no more of them, so the built-in fails with an
// error and the engine's own check ends the evaluation soon after.
constexpr std::size_t TIME_CHECKED_ALLOCATION = 64 * 1024;

// Only large requests read the clock, so the many small allocations stay cheap; a 4 KiB allocation
// after the deadline still succeeds.
bool out_of_time(PacBudget& budget, duk_size_t size) {
    return size >= TIME_CHECKED_ALLOCATION && budget.armed && pac_execution_expired(&budget);
}

// The limit is checked as remaining room: with a 128 MiB limit and 127 MiB used, a 2 MiB request
// is refused. The header before the block holds its size, and BLOCK_HEADER keeps the returned
// pointer aligned for any type.
void* budget_alloc(void* udata, duk_size_t size) {
    auto& budget = *static_cast<PacBudget*>(udata);
    if (size > budget.memory_limit - budget.memory_used) return nullptr;
    if (out_of_time(budget, size)) return nullptr;
    auto* raw = static_cast<unsigned char*>(std::malloc(size + BLOCK_HEADER));
    if (!raw) return nullptr;
    std::memcpy(raw, &size, sizeof size);
    budget.memory_used += size;
    return raw + BLOCK_HEADER;
}

// Reads back the size stored by budget_alloc or budget_realloc, so the total drops by exactly what
// was counted.
void budget_free(void* udata, void* ptr) {
    if (!ptr) return;
    auto& budget = *static_cast<PacBudget*>(udata);
    auto* raw = static_cast<unsigned char*>(ptr) - BLOCK_HEADER;
    duk_size_t size = 0;
    std::memcpy(&size, raw, sizeof size);
    budget.memory_used -= size;
    std::free(raw);
}

// Only growth is checked against the limit and the time; shrinking always goes through. Example: a
// 100-byte block grown to 300 needs 200 bytes of room and raises memory_used by 200.
void* budget_realloc(void* udata, void* ptr, duk_size_t size) {
    if (!ptr) return budget_alloc(udata, size);
    if (size == 0) {
        budget_free(udata, ptr);
        return nullptr;
    }
    auto& budget = *static_cast<PacBudget*>(udata);
    auto* raw = static_cast<unsigned char*>(ptr) - BLOCK_HEADER;
    duk_size_t old = 0;
    std::memcpy(&old, raw, sizeof old);
    if (size > old && size - old > budget.memory_limit - budget.memory_used) return nullptr;
    if (size > old && out_of_time(budget, size)) return nullptr;
    auto* moved = static_cast<unsigned char*>(std::realloc(raw, size + BLOCK_HEADER));
    // std::realloc leaves the old block and its header intact when it fails, so memory_used is
    // still right.
    if (!moved) return nullptr;
    std::memcpy(moved, &size, sizeof size);
    budget.memory_used = budget.memory_used - old + size;
    return moved + BLOCK_HEADER;
}

// The budget given as user data to duk_create_heap in parse comes back from the heap's memory
// functions, so no global state is needed.
PacBudget& budget_of(duk_context* ctx) {
    duk_memory_functions functions{};
    duk_get_memory_functions(ctx, &functions);
    return *static_cast<PacBudget*>(functions.udata);
}

// ---- native helpers -------------------------------------------------------------------------

// dnsResolve(host): the host's IPv4 address, or null. The wait for the resolver does not count
// against the script's time.
duk_ret_t native_dns_resolve(duk_context* ctx) {
    // The function is registered with one argument, so index 0 always exists; a non-string is
    // converted to its string form.
    const char* raw = duk_safe_to_string(ctx, 0);
    char address[64] = {};
    {
        std::string host(raw ? raw : "");
        PacBudget& budget = budget_of(ctx);
        double started = budget.clock->monotonic();
        auto resolved = resolve_host(host);
        // Moves the deadline by the time spent waiting: a lookup of 1.5 seconds gives the script
        // 1.5 more seconds.
        budget.deadline += budget.clock->monotonic() - started;
        // The copy keeps a terminating zero, so an answer of 64 characters or more is dropped and
        // the call yields null, as a failed lookup does.
        if (resolved && resolved->size() < sizeof address) std::memcpy(address, resolved->data(), resolved->size());
    }
    // Nothing with a destructor is alive below: the engine may unwind from here.
    if (address[0])
        duk_push_string(ctx, address);
    else
        duk_push_null(ctx);
    return 1;
}

duk_ret_t native_my_ip_address(duk_context* ctx) {
    char address[64] = {};
    {
        std::string own = my_ip_address();
        if (own.size() < sizeof address) std::memcpy(address, own.data(), own.size());
    }
    duk_push_string(ctx, address[0] ? address : "127.0.0.1");
    return 1;
}

// Reached only by errors outside any protected call; it does not return, since the engine cannot
// go on after a fatal error.
void fatal_handler(void*, const char* message) {
    logger().error("PAC engine failure: %s", message ? message : "");
    std::abort();
}

// Every call into the engine runs inside a protected call, so that an error (a time-out, a
// refused allocation, a throwing getter) comes back as a result and never reaches the fatal
// handler.
duk_ret_t install_natives(duk_context* ctx, void*) {
    // Fixed argument counts make the engine normalize the stack for each native: one value for
    // dnsResolve, none for myIpAddress.
    duk_push_c_function(ctx, native_dns_resolve, 1);
    duk_put_global_string(ctx, "dnsResolve");
    duk_push_c_function(ctx, native_my_ip_address, 0);
    duk_put_global_string(ctx, "myIpAddress");
    return 0;
}

struct Source {
    const char* data;
    std::size_t size;
};

// Evaluated as global code, so the script's function declarations, FindProxyForURL among them,
// become globals that later calls find by name; a syntax error or a throw unwinds to the protected
// call.
duk_ret_t run_source(duk_context* ctx, void* udata) {
    auto* source = static_cast<Source*>(udata);
    duk_eval_lstring_noresult(ctx, source->data, source->size);
    return 0;
}

// Leaves one boolean as the result; a missing global reads as undefined and gives false.
duk_ret_t has_find_proxy(duk_context* ctx, void*) {
    duk_get_global_string(ctx, "FindProxyForURL");
    duk_push_boolean(ctx, duk_is_function(ctx, -1));
    return 1;
}

struct CallArguments {
    const std::string* url;
    const std::string* host;
};

// FindProxyForURL(url, host), its answer turned into a string (null and undefined kept).
duk_ret_t call_find_proxy(duk_context* ctx, void* udata) {
    auto* args = static_cast<CallArguments*>(udata);
    duk_get_global_string(ctx, "FindProxyForURL");
    duk_push_lstring(ctx, args->url->data(), args->url->size());
    duk_push_lstring(ctx, args->host->data(), args->host->size());
    duk_call(ctx, 2);
    // Other answers are converted here, inside the protected call, so a throwing toString counts
    // as a failure: the number 5 becomes "5".
    if (!duk_is_null_or_undefined(ctx, -1)) duk_to_string(ctx, -1);
    return 1;
}

// {:g} drops trailing zeros: 5.0 prints as "5", 0.25 as "0.25".
std::string limit_text(double seconds) { return fmt::format("{:g}", seconds); }

}  // namespace

PacScript::PacScript() : budget_(std::make_unique<PacBudget>()) {}

std::unique_ptr<PacScript> PacScript::parse(const std::string& source, const PacLimits& limits) {
    std::unique_ptr<PacScript> script(new PacScript());
    PacBudget& budget = *script->budget_;
    budget.clock = limits.clock ? limits.clock : &system_clock();
    budget.time_limit = limits.time_limit_seconds;
    budget.memory_limit = limits.memory_limit_bytes;
    // The budget is the heap's user data, through which the allocator functions and
    // pac_execution_expired all reach it; it lives in the PacScript behind a pointer, so its
    // address stays fixed.
    duk_context* ctx = duk_create_heap(budget_alloc, budget_realloc, budget_free, &budget, fatal_handler);
    if (!ctx) {
        logger().error("PAC engine cannot be started.");
        return nullptr;
    }
    // Stored before any step that may fail, so the destructor frees the heap on every early return
    // below.
    script->heap_ = ctx;

    // One evaluation covers the natives, the helpers, the script's top level and the
    // FindProxyForURL check, so they all share a single time limit.
    Evaluation evaluation(budget);
    // The protected call leaves one value and the eval one more; the || skips the eval after a
    // failure, so -1 then holds the first error. On success both values are dropped by duk_pop_2.
    if (duk_safe_call(ctx, install_natives, nullptr, 0, 1) != DUK_EXEC_SUCCESS ||
        duk_peval_string(ctx, PAC_HELPERS) != DUK_EXEC_SUCCESS) {
        logger().error("PAC helper functions failed: %s", duk_safe_to_string(ctx, -1));
        return nullptr;
    }
    duk_pop_2(ctx);
    Source text{source.data(), source.size()};
    if (duk_safe_call(ctx, run_source, &text, 0, 1) != DUK_EXEC_SUCCESS) {
        if (evaluation.expired())
            logger().warning("PAC script did not finish within %s seconds; it is not used.",
                             limit_text(budget.time_limit));
        else
            logger().warning("PAC script cannot be parsed: %s", duk_safe_to_string(ctx, -1));
        return nullptr;
    }
    duk_pop(ctx);
    // When the protected call fails, the && skips the boolean read and the error counts as no
    // function; the pop removes whichever value is there.
    bool is_function = duk_safe_call(ctx, has_find_proxy, nullptr, 0, 1) == DUK_EXEC_SUCCESS && duk_get_boolean(ctx, -1);
    duk_pop(ctx);
    if (!is_function) {
        logger().warning("PAC script defines no FindProxyForURL function.");
        return nullptr;
    }
    return script;
}

// Runs before the members are destroyed, so budget_ is still alive while the heap frees its blocks
// through budget_free.
PacScript::~PacScript() {
    if (heap_) duk_destroy_heap(static_cast<duk_context*>(heap_));
}

std::optional<std::string> PacScript::find_proxy_for_url(const std::string& url, const std::string& host) {
    auto* ctx = static_cast<duk_context*>(heap_);
    // Each call gets its own full time limit; memory keeps counting whatever earlier calls left on
    // the heap.
    Evaluation evaluation(*budget_);
    CallArguments args{&url, &host};
    std::optional<std::string> out;
    if (duk_safe_call(ctx, call_find_proxy, &args, 0, 1) == DUK_EXEC_SUCCESS) {
        // A null or undefined answer leaves out empty without a log line; PacResolver then treats
        // it as DIRECT.
        if (duk_is_string(ctx, -1)) {
            duk_size_t length = 0;
            const char* text = duk_get_lstring(ctx, -1, &length);
            out = std::string(text, length);
        }
    } else if (evaluation.expired()) {
        logger().warning("PAC FindProxyForURL did not finish within %s seconds; the request goes direct.",
                         limit_text(budget_->time_limit));
    } else {
        logger().warning("PAC FindProxyForURL failed: %s", duk_safe_to_string(ctx, -1));
    }
    // Removes the one value the protected call left, answer or error, so the stack stays balanced
    // over many calls.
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
        // An entry such as "PROXY" with nothing after it is skipped, not turned into DIRECT;
        // unknown kinds fall through every branch below and are dropped too.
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
    // An answer with no usable entry, such as "" or "FOO x", becomes a single DIRECT.
    if (out.empty()) out.emplace_back(std::nullopt);
    return out;
}

// A URL that parse_url cannot read gives an empty host. Failed answers are remembered too, so
// describe reports the same failure for that URL.
std::optional<std::string> PacResolver::_answer(const std::string& url) {
    auto parts = parse_url(url);
    std::string host = parts ? lower(parts->host) : std::string();
    auto answer = script_->find_proxy_for_url(url, host);
    last_ = std::make_pair(url, answer);
    return answer;
}

// A failed script gives a single DIRECT rather than an empty list.
std::vector<std::optional<std::string>> PacResolver::proxies_for(const std::string& url) {
    auto answer = _answer(url);
    if (!answer) return {std::nullopt};
    return parse_pac_result(*answer);
}

std::string PacResolver::describe(const std::string& url) {
    // Only the last URL is kept; any other URL runs the script again and replaces last_.
    std::optional<std::string> answer = last_ && last_->first == url ? last_->second : _answer(url);
    return answer ? *answer : std::string("DIRECT");
}

}  // namespace tessark::http
