/*
 * Runs HTTP requests over one shared libcurl multi handle and returns answers whose bodies are
 * read on demand. Transport::open goes to Impl::open, which follows redirects hop by hop. Each hop
 * goes through start_with_retries, which walks the proxies the request names and retries failed
 * connections. It calls start, which builds one easy handle (a Call) with the body, headers, proxy
 * and the adapter's TLS settings. drive runs the multi handle until the head is complete or body
 * bytes wait, and on_body buffers the body in the Call and pauses the transfer when too much is
 * unread; StreamedResponse then owns the Call, and read_into resumes and drives it, while perform
 * reads the whole body up to a size limit.
 */
#include "tessark/net/http/transport.h"
#include "tessark/net/http/url.h"

// The log levels come first: Windows headers pulled in below define ERROR.
#include "tessark/base/log.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>

#include "tessark/net/http/response_head.h"
#include "tessark/net/http/tk_http_adapter.h"
#include "tessark/base/util/text.h"

namespace tessark::http {

namespace {

using text::trim;
using text::lower;

// A transfer stops reading from the network while this much body waits for its reader.
constexpr std::size_t HIGH_WATER = 1024 * 1024;

// curl_global_init must run once before any handle is made; call_once has the first Impl do it,
// whichever thread builds it.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

// Failures where no connection was made; start_with_retries retries only these and connect
// time-outs.
bool is_connection_failure(CURLcode code) {
    return code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
           code == CURLE_COULDNT_RESOLVE_PROXY;
}

// A transfer that timed out before anything of the request was sent: the connection (TCP, the
// proxy tunnel or the TLS handshake) was not made within the connect time-out.
bool is_connect_timeout(CURL* easy, CURLcode code) {
    // The pre-transfer time stays 0 when the transfer never got ready to send. That separates a
    // connect time-out from a read time-out, since the low-speed rule also ends with
    // CURLE_OPERATION_TIMEDOUT.
    if (code != CURLE_OPERATION_TIMEDOUT) return false;
    curl_off_t pretransfer = 0;
    return curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer) == CURLE_OK && pretransfer == 0;
}

// The statuses open follows; any other status, 300 and 304 included, is returned to the caller as
// it is.
bool is_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// ---- URL helpers ----------------------------------------------------------------------------

std::optional<UrlParts> parse_url(const std::string& url) {
    // CURLU_NON_SUPPORT_SCHEME lets schemes this libcurl cannot fetch, such as a SOCKS proxy's,
    // parse too. User and password are URL-decoded and the host is not; the scheme is lowered.
    CURLU* u = curl_url();
    if (!u) return std::nullopt;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        curl_url_cleanup(u);
        return std::nullopt;
    }
    UrlParts parts;
    auto get = [&](CURLUPart part, unsigned flags = 0) {
        char* value = nullptr;
        std::string out;
        if (curl_url_get(u, part, &value, flags) == CURLUE_OK && value) out = value;
        curl_free(value);
        return out;
    };
    parts.scheme = lower(get(CURLUPART_SCHEME));
    parts.user = get(CURLUPART_USER, CURLU_URLDECODE);
    parts.password = get(CURLUPART_PASSWORD, CURLU_URLDECODE);
    parts.host = get(CURLUPART_HOST);
    std::string explicit_port = get(CURLUPART_PORT);
    parts.explicit_port = !explicit_port.empty();
    std::string port = explicit_port.empty() ? get(CURLUPART_PORT, CURLU_DEFAULT_PORT) : explicit_port;
    if (port.empty()) port = parts.scheme == "https" ? "443" : "80";
    // A port stoi cannot read becomes 0 instead of an exception.
    try {
        parts.port = std::stoi(port);
    } catch (...) {
        parts.port = 0;
    }
    curl_url_cleanup(u);
    return parts;
}

std::string netloc(const std::string& url) {
    auto parts = parse_url(url);
    if (!parts) return {};
    if (parts->explicit_port) return parts->host + ":" + std::to_string(parts->port);
    return parts->host;
}

std::optional<std::string> resolve_url(const std::string& base, const std::string& reference) {
    CURLU* u = curl_url();
    if (!u) return std::nullopt;
    std::optional<std::string> out;
    if (curl_url_set(u, CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_URL, reference.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        char* value = nullptr;
        if (curl_url_get(u, CURLUPART_URL, &value, 0) == CURLUE_OK && value) out = value;
        curl_free(value);
    }
    curl_url_cleanup(u);
    return out;
}

// ---- one transfer ---------------------------------------------------------------------------

struct Call : ResponseHead {
    // The Impl whose multi handle holds this transfer; the destructor and read_into reach the
    // multi handle through it.
    Transport::Impl* owner = nullptr;
    CURL* easy = nullptr;
    // libcurl writes its detailed message here, so the buffer must live as long as the easy handle
    // does.
    char errbuf[CURL_ERROR_SIZE] = {};
    // The lists and the mime belong to the Call and are freed after the easy handle, which reads
    // them during the transfer.
    curl_slist* header_list = nullptr;
    curl_slist* proxy_header_list = nullptr;
    curl_mime* mime = nullptr;
    std::vector<ByteSource> part_sources;  // copies used by the multipart read callbacks

    // Answer: the head (ResponseHead) and the body read so far.
    std::string buffer;
    // Bytes before pos have already gone to the reader; available() is what is left.
    std::size_t pos = 0;
    // Set when on_body returned the pause code; read_into clears it and unpauses the transfer.
    bool paused = false;
    // done and result are set by drive when the multi handle reports that this transfer ended.
    bool done = false;
    CURLcode result = CURLE_OK;

    // Request.
    const ByteSource* source = nullptr;
    // An exception thrown by a body source inside a libcurl callback, kept so the caller gets it
    // rather than libcurl's abort error.
    std::exception_ptr source_error;
    SentRequest sent;
    std::optional<std::string> proxy;

    ~Call();
    std::size_t available() const { return buffer.size() - pos; }
    // Prefers libcurl's detailed message in errbuf; without one, the generic text for result is
    // used.
    std::string failure_text() const {
        std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(result));
        return text;
    }
    // The proxy's status for CONNECT, or 0 when none was seen. A 407 here makes start_with_retries
    // forget the proxy's tunnel headers.
    long connect_code() const {
        long code = 0;
        if (easy) curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &code);
        return code;
    }
};

struct Transport::Impl {
    TKHTTPAdapter& https;
    TransportSettings settings;
    CURLM* multi = nullptr;

    // MAXCONNECTS caps the multi handle's cache of open connections kept for reuse, at 10.
    Impl(TKHTTPAdapter& h, TransportSettings s) : https(h), settings(s) {
        global_init();
        multi = curl_multi_init();
        curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 10L);
    }
    ~Impl() { curl_multi_cleanup(multi); }

    // Runs the multi handle until `ready` holds for the call (or the call ended).
    template <typename Pred> void drive(Call& call, Pred ready) {
        // Any transfer that ended is marked done, not only `call`, because its Call is found
        // through CURLINFO_PRIVATE. ready is checked again after each perform, so the loop stops
        // as soon as the head or body bytes arrive. curl_multi_poll waits at most 250 ms before
        // the next round.
        while (!call.done && !ready()) {
            int running = 0;
            curl_multi_perform(multi, &running);
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
                if (msg->msg != CURLMSG_DONE) continue;
                Call* owner_call = nullptr;
                curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &owner_call);
                if (owner_call) {
                    owner_call->done = true;
                    owner_call->result = msg->data.result;
                }
            }
            if (call.done || ready()) break;
            curl_multi_poll(multi, nullptr, 0, 250, nullptr);
        }
    }

    std::unique_ptr<Call> start(const HttpRequest& request, const std::optional<std::string>& proxy);
    std::unique_ptr<Call> start_with_retries(const HttpRequest& request);
    // The answer of the call as the caller's response, its body unread.
    static std::unique_ptr<StreamedResponse> _answer(const HttpRequest& hop, std::unique_ptr<Call> call);
    std::unique_ptr<StreamedResponse> open(const HttpRequest& request);
};

// The easy handle must leave the multi handle before curl_easy_cleanup. The lists and mime go last
// because the handle refers to them until then; the free calls accept null.
Call::~Call() {
    if (easy) {
        curl_multi_remove_handle(owner->multi, easy);
        curl_easy_cleanup(easy);
    }
    curl_slist_free_all(header_list);
    curl_slist_free_all(proxy_header_list);
    curl_mime_free(mime);
}

namespace {

// Every head line, the status line included, goes to read_head_line with the Call as its
// ResponseHead. Returning n tells libcurl the whole line was taken.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    std::size_t n = size * count;
    read_head_line(*static_cast<Call*>(user), std::string_view(data, n));
    return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& call = *static_cast<Call*>(user);
    std::size_t n = size * count;
    // A chunk is refused when unread bytes plus the chunk would pass HIGH_WATER; with nothing
    // unread, a chunk of any size is taken. Example: 900 KiB unread and a 200 KiB chunk pauses the
    // transfer, and libcurl delivers the same chunk again once unpaused.
    if (call.available() > 0 && call.available() + n > HIGH_WATER) {
        call.paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    // Once the reader has taken every byte, the buffer restarts from zero so it does not grow with
    // the whole body.
    if (call.pos > 0 && call.pos == call.buffer.size()) {
        call.buffer.clear();
        call.pos = 0;
    }
    call.buffer.append(data, n);
    return n;
}

// Exceptions must not cross libcurl's C callbacks. The exception is stored in the Call and the
// transfer is aborted; start_with_retries or read_into then rethrows it.
std::size_t read_source(const ByteSource& source, std::exception_ptr& error, char* buffer, std::size_t n) {
    try {
        return source.read(buffer, n);
    } catch (...) {
        error = std::current_exception();
        return CURL_READFUNC_ABORT;
    }
}

std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto& call = *static_cast<Call*>(user);
    return read_source(*call.source, call.source_error, buffer, size * count);
}

// libcurl seeks when it must send the body again. Only a seek back to the start works, and only
// when the source has a rewind that succeeds.
int on_seek(void* user, curl_off_t offset, int origin) {
    auto& call = *static_cast<Call*>(user);
    if (offset == 0 && origin == SEEK_SET && call.source->rewind && call.source->rewind()) return CURL_SEEKFUNC_OK;
    return CURL_SEEKFUNC_CANTSEEK;
}

// The context for one file part, allocated in start and deleted by libcurl through free_part when
// the mime is freed.
struct PartContext {
    Call* call;
    const ByteSource* source;
};

std::size_t on_part_read(char* buffer, std::size_t size, std::size_t count, void* arg) {
    auto* ctx = static_cast<PartContext*>(arg);
    return read_source(*ctx->source, ctx->call->source_error, buffer, size * count);
}

int on_part_seek(void* arg, curl_off_t offset, int origin) {
    auto* ctx = static_cast<PartContext*>(arg);
    if (offset == 0 && origin == SEEK_SET && ctx->source->rewind && ctx->source->rewind()) return CURL_SEEKFUNC_OK;
    return CURL_SEEKFUNC_CANTSEEK;
}

void free_part(void* arg) { delete static_cast<PartContext*>(arg); }

// Runs before a retry, a later proxy and a 307/308 redirect: the stream and every file source must
// rewind, or the body cannot be sent again. Raw bodies and form fields are held as data and need
// no rewind.
bool rewind_body(const HttpRequest& request) {
    if (request.stream && !(request.stream->rewind && request.stream->rewind())) return false;
    if (request.files)
        for (const auto& f : *request.files)
            if (!(f.source.rewind && f.source.rewind())) return false;
    return true;
}

}  // namespace

// Builds one easy handle and adds it to the multi handle without running it. The Call's address is
// the data for every callback and for CURLINFO_PRIVATE, so the Call lives on the heap and must not
// move.
std::unique_ptr<Call> Transport::Impl::start(const HttpRequest& request, const std::optional<std::string>& proxy) {
    auto call = std::make_unique<Call>();
    call->owner = this;
    call->easy = curl_easy_init();
    if (!call->easy) throw TransportException({"Cannot create a transfer.", std::nullopt, std::nullopt});
    CURL* e = call->easy;
    call->proxy = proxy;
    call->sent = SentRequest{request.method, request.url, request.headers};

    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    // Only http and https are allowed, and libcurl follows no redirect itself; open follows them
    // so it can drop credentials and change the method.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, call->errbuf);
    curl_easy_setopt(e, CURLOPT_PRIVATE, call.get());
    // The read time-out is a low-speed rule: under 1 byte per second for read_timeout_seconds ends
    // the transfer with a time-out.
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout_seconds * 1000));
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, settings.read_timeout_seconds);
    // An empty string offers every encoding libcurl supports, and libcurl decodes the body before
    // on_body sees it.
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024L);
    curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, call.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, call.get());
    https.apply_tls(e);

    // Body.
    const std::string& method = request.method;
    // custom starts true: any method libcurl would not choose from the body options alone is sent
    // through CURLOPT_CUSTOMREQUEST at the end.
    bool has_content_type = request.headers.count("Content-Type") > 0;
    bool custom = true;
    // Form fields and files go as multipart form data. Field values are copied into the mime,
    // while files are read through the part callbacks, with -1 for an unknown length. MIMEPOST
    // makes a POST, so any other method is kept through the custom request.
    if (request.form_fields || request.files) {
        call->mime = curl_mime_init(e);
        if (request.form_fields)
            for (const auto& [name, value] : *request.form_fields) {
                curl_mimepart* part = curl_mime_addpart(call->mime);
                curl_mime_name(part, name.c_str());
                curl_mime_data(part, value.data(), value.size());
            }
        if (request.files)
            for (const auto& file : *request.files) {
                curl_mimepart* part = curl_mime_addpart(call->mime);
                curl_mime_name(part, file.field.c_str());
                // A part without a file name goes as a plain field of the form.
                if (!file.filename.empty()) curl_mime_filename(part, file.filename.c_str());
                if (!file.content_type.empty()) curl_mime_type(part, file.content_type.c_str());
                curl_off_t length = file.source.length ? static_cast<curl_off_t>(*file.source.length) : -1;
                curl_mime_data_cb(part, length, on_part_read, on_part_seek, free_part,
                                  new PartContext{call.get(), &file.source});
            }
        curl_easy_setopt(e, CURLOPT_MIMEPOST, call->mime);
        custom = method != "POST";
    } else if (request.stream) {
        // A streamed body goes as POST data for POST and as an upload for any other method. The
        // upload's default method is replaced unless the method is PUT; -1 marks an unknown
        // length.
        call->source = request.stream;
        curl_easy_setopt(e, CURLOPT_READFUNCTION, on_read);
        curl_easy_setopt(e, CURLOPT_READDATA, call.get());
        curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, on_seek);
        curl_easy_setopt(e, CURLOPT_SEEKDATA, call.get());
        curl_off_t length = request.stream->length ? static_cast<curl_off_t>(*request.stream->length) : -1;
        if (method == "POST") {
            curl_easy_setopt(e, CURLOPT_POST, 1L);
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, length);
            custom = false;
        } else {
            curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, length);
            custom = method != "PUT";
        }
        // A header with no value stops libcurl from adding its own, here the default Content-Type
        // of a POST, unless the caller set one.
        if (!has_content_type) call->header_list = curl_slist_append(call->header_list, "Content-Type:");
    } else if (request.raw || (method != "GET" && method != "HEAD")) {
        // A body, or none for a method that carries one: "Content-Length: 0" is sent then.
        const std::string empty;
        const std::string& raw = request.raw ? *request.raw : empty;
        // COPYPOSTFIELDS copies the bytes into the handle, and setting the size first keeps bytes
        // after a NUL. With no raw body, a method such as POST or PUT sends an empty body.
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(raw.size()));
        curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, raw.c_str());
        custom = method != "POST";
        if (!has_content_type) call->header_list = curl_slist_append(call->header_list, "Content-Type:");
    } else if (method == "HEAD") {
        // HEAD asks for no body, and GET is set explicitly so that nothing left from another body
        // option applies.
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        custom = false;
    } else {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        custom = false;
    }
    if (custom) curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());

    // Headers. An empty value is sent as an empty header ("Name;" in curl's terms).
    for (const auto& [name, value] : request.headers) {
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        call->header_list = curl_slist_append(call->header_list, line.c_str());
    }
    // An empty Expect removes libcurl's "Expect: 100-continue", so a body goes without waiting for
    // an interim answer.
    call->header_list = curl_slist_append(call->header_list, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, call->header_list);

    // Proxy. The process environment never chooses one: an empty proxy means a direct connection.
    if (proxy && !proxy->empty()) {
        auto proxy_parts = parse_url(*proxy);
        // Credentials are taken out of the proxy URL handed to libcurl. They reach the proxy only
        // through the tunnel headers or the Basic auth below; a URL without them is passed
        // unchanged.
        std::string plain = *proxy;
        if (proxy_parts && (!proxy_parts->user.empty() || !proxy_parts->password.empty())) {
            plain = proxy_parts->scheme + "://" + proxy_parts->host + ":" + std::to_string(proxy_parts->port);
        }
        curl_easy_setopt(e, CURLOPT_PROXY, plain.c_str());
        // The proxy's answer to CONNECT is kept away from on_header, so the head that is parsed is
        // the server's.
        curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        auto target = parse_url(request.url);
        // Tunnel headers are an HTTP proxy's affair; a SOCKS proxy (from a PAC answer) has none.
        bool http_proxy = !proxy_parts || proxy_parts->scheme == "http" || proxy_parts->scheme == "https";
        // An https target is always tunnelled, with the headers the adapter gives for this proxy,
        // keyed by the full proxy URL. A plain http target is sent to the proxy as a forwarded
        // request, with the URL's user as Basic proxy auth.
        if (target && target->scheme == "https" && http_proxy) {
            curl_easy_setopt(e, CURLOPT_HTTPPROXYTUNNEL, 1L);
            HeaderMap tunnel = https.proxy_headers(*proxy, target->host + ":" + std::to_string(target->port));
            for (const auto& [name, value] : tunnel) {
                std::string line = name + ": " + value;
                call->proxy_header_list = curl_slist_append(call->proxy_header_list, line.c_str());
            }
            // Separate headers keep the tunnel headers on the CONNECT only and the request's own
            // headers off it.
            curl_easy_setopt(e, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE);
            curl_easy_setopt(e, CURLOPT_PROXYHEADER, call->proxy_header_list);
        } else if (proxy_parts && !proxy_parts->user.empty()) {
            curl_easy_setopt(e, CURLOPT_PROXYAUTH, CURLAUTH_BASIC);
            curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, proxy_parts->user.c_str());
            curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, proxy_parts->password.c_str());
        }
    } else {
        curl_easy_setopt(e, CURLOPT_PROXY, "");
    }

    // The transfer starts only when drive runs the multi handle. A failure to add it throws with
    // the request that was to be sent.
    CURLMcode added = curl_multi_add_handle(multi, e);
    if (added != CURLM_OK) throw TransportException({curl_multi_strerror(added), call->sent, std::nullopt});
    return call;
}

// Proxy candidates come from proxies_for, and an empty list means one direct attempt (nullopt).
// Each candidate is attempted until the answer's head arrives. Only connection failures and
// connect time-outs are retried, up to max_retries more times, so max_retries 2 allows 3 attempts
// per proxy.
std::unique_ptr<Call> Transport::Impl::start_with_retries(const HttpRequest& request) {
    std::vector<std::optional<std::string>> candidates;
    if (request.proxies_for) candidates = request.proxies_for(request.url);
    if (candidates.empty()) candidates.push_back(std::nullopt);

    std::optional<TransportFailure> failure;
    CURLcode last = CURLE_OK;
    bool connect_timed_out = false;
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        const auto& proxy = candidates[c];
        for (int attempt = 0;; ++attempt) {
            if ((attempt > 0 || c > 0) && !rewind_body(request)) {
                if (failure) throw TransportException(*failure);
            }
            auto call = start(request, proxy);
            Call& ref = *call;
            // Waits only for the head; the Call comes back with its body unread.
            drive(ref, [&] { return ref.headers_done; });
            if (call->headers_done) return call;
            if (call->source_error) std::rethrow_exception(call->source_error);
            // A transfer that ended without error but without a complete head fails at once, with
            // no retry.
            if (call->done && call->result == CURLE_OK) {
                failure = TransportFailure{"The server answered without a complete HTTP response.", call->sent,
                                           std::nullopt};
                throw TransportException(*failure);
            }
            failure = TransportFailure{call->failure_text(), call->sent, std::nullopt};
            last = call->result;
            // After a 407 to CONNECT, the next call for this proxy makes the adapter work out the
            // tunnel headers again.
            if (proxy && call->connect_code() == 407) https.forget_proxy_headers(*proxy);
            connect_timed_out = is_connect_timeout(call->easy, call->result);
            bool not_connected = is_connection_failure(call->result) || connect_timed_out;
            if (not_connected && attempt < settings.max_retries) continue;
            break;
        }
        // The next proxy of a PAC answer is tried only when this one could not be reached.
        bool proxy_unreachable =
            proxy && (last == CURLE_COULDNT_CONNECT || last == CURLE_COULDNT_RESOLVE_PROXY || connect_timed_out);
        // A direct candidate (nullopt) always ends the search, and so does a proxy that was
        // reached. A proxy that cannot resolve the target host therefore does not lead on to the
        // next candidate.
        if (!proxy_unreachable) break;
    }
    // Reached only after every tried candidate failed; failure is set by then, because each
    // attempt sets it before the loop breaks.
    throw TransportException(*failure);
}

// ---- streamed answers -----------------------------------------------------------------------

}  // namespace tessark::http

namespace tessark {

using http::Call;
using http::TransportException;
using http::TransportFailure;

// meta is a copy of the head taken when the answer was handed over. The Call stays alive until
// close so the body can still be read.
struct StreamedResponse::Impl {
    std::unique_ptr<Call> call;
    Response meta;
    bool closed = false;
};

StreamedResponse::StreamedResponse(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Destroying the response closes it, which removes and frees the transfer even when body is left
// unread.
StreamedResponse::~StreamedResponse() { close(); }

int StreamedResponse::status() const { return impl_->meta.status; }
const std::string& StreamedResponse::reason() const { return impl_->meta.reason; }
const HeaderMap& StreamedResponse::headers() const { return impl_->meta.headers; }
std::optional<std::string> StreamedResponse::header(const std::string& name) const { return impl_->meta.header(name); }
const Response& StreamedResponse::response() const { return impl_->meta; }
bool StreamedResponse::closed() const { return impl_->closed; }

// Resetting the Call takes its handle out of the multi handle and drops any body not yet read; a
// second close does nothing.
void StreamedResponse::close() {
    if (impl_->closed) return;
    impl_->closed = true;
    impl_->call.reset();
}

// Loops until body bytes are buffered or the transfer has ended. A paused transfer is resumed
// first, and unpausing can hand the held chunk to on_body at once, so the bytes may already be
// there. Otherwise drive runs until bytes arrive or on_body pauses again.
std::size_t StreamedResponse::read_into(char* buffer, std::size_t size) {
    if (impl_->closed || size == 0) return 0;
    Call& call = *impl_->call;
    while (call.available() == 0 && !call.done) {
        if (call.paused) {
            call.paused = false;
            curl_easy_pause(call.easy, CURLPAUSE_CONT);
            if (call.available() > 0) break;
        }
        call.owner->drive(call, [&] { return call.available() > 0 || call.paused; });
    }
    // Zero bytes with the transfer done marks the end of the body. The exception is a failed body
    // source or a libcurl error, which is thrown with the head already received.
    if (call.available() == 0) {
        if (call.source_error) std::rethrow_exception(call.source_error);
        if (call.result != CURLE_OK) {
            TransportFailure failure{call.failure_text(), call.sent, impl_->meta};
            throw TransportException(std::move(failure));
        }
        return 0;
    }
    // Copies at most size bytes of what is buffered; the rest waits for the next call.
    std::size_t n = std::min(size, call.available());
    std::memcpy(buffer, call.buffer.data() + call.pos, n);
    call.pos += n;
    return n;
}

// A max of 0 returns an empty string without touching the transfer; otherwise the string is cut
// down to the bytes actually read.
std::string StreamedResponse::read(std::size_t max) {
    std::string out;
    if (max == 0) return out;
    out.resize(max);
    std::size_t filled = 0;
    // One call gives what is at hand (at least one byte unless the body ended).
    filled = read_into(out.data(), max);
    out.resize(filled);
    return out;
}

}  // namespace tessark

namespace tessark::http {

// Copies the head into the response's metadata, with the hop's URL (the last redirect target) as
// its URL. It then hands over the Call so the body can be streamed.
std::unique_ptr<StreamedResponse> Transport::Impl::_answer(const HttpRequest& hop, std::unique_ptr<Call> call) {
    auto impl = std::make_unique<StreamedResponse::Impl>();
    impl->meta.status = call->status;
    impl->meta.reason = call->reason;
    impl->meta.headers = call->headers;
    impl->meta.url = hop.url;
    impl->meta.request = call->sent;
    impl->call = std::move(call);
    return std::make_unique<StreamedResponse>(std::move(impl));
}

std::unique_ptr<StreamedResponse> Transport::Impl::open(const HttpRequest& original) {
    HttpRequest hop = original;
    std::optional<std::string> hop_raw = original.raw;
    for (int redirects = 0;; ++redirects) {
        auto call = start_with_retries(hop);
        long effective_status = call->status;
        auto location = call->headers.find("Location");
        // A redirect is followed only when the request allows it, the status is one of
        // is_redirect's and a non-empty Location is present; any other answer is returned as it
        // is.
        if (hop.allow_redirects && is_redirect(static_cast<int>(effective_status)) && location != call->headers.end() &&
            !location->second.empty()) {
            // Going past max_redirects throws with the redirect answer's head and no body.
            // Example: with max_redirects 3, three redirects are followed and the fourth redirect
            // answer throws.
            if (redirects >= settings.max_redirects) {
                Response partial;
                partial.status = call->status;
                partial.reason = call->reason;
                partial.headers = call->headers;
                partial.url = hop.url;
                partial.request = call->sent;
                throw TransportException(
                    {"Exceeded " + std::to_string(settings.max_redirects) + " redirects.", call->sent, partial});
            }
            auto next = resolve_url(hop.url, location->second);
            if (!next) throw TransportException({"Invalid redirect location: " + location->second, call->sent, std::nullopt});
            // When the caller's check refuses the target, the redirect answer itself is returned
            // instead of being followed.
            if (hop.redirect_allowed && !hop.redirect_allowed(hop.url, *next)) return _answer(hop, std::move(call));
            auto before = parse_url(hop.url);
            auto after = parse_url(*next);
            // Credentials go only back to the same host (an upgrade from http to https on the
            // default ports included).
            bool same_origin = before && after && before->host == after->host &&
                               ((before->scheme == after->scheme && before->port == after->port) ||
                                (before->scheme == "http" && after->scheme == "https" && before->port == 80 &&
                                 after->port == 443));
            if (!same_origin) {
                hop.headers.erase("Authorization");
                hop.headers.erase("Cookie");
            }
            int status = call->status;
            bool keep_body = status == 307 || status == 308;
            // 303 and 302 turn any method but HEAD into GET, 301 turns only POST into GET, and 307
            // and 308 keep both method and body. Example: a PUT answered with 302 is repeated as a
            // GET without a body.
            if ((status == 303 && hop.method != "HEAD") || (status == 302 && hop.method != "HEAD") ||
                (status == 301 && hop.method == "POST"))
                hop.method = "GET";
            // Along with the body, the headers that describe it are dropped, so the next hop sends
            // no stale Content-Length.
            if (!keep_body) {
                hop.raw.reset();
                hop.stream = nullptr;
                hop.form_fields = nullptr;
                hop.files = nullptr;
                hop.headers.erase("Content-Type");
                hop.headers.erase("Content-Length");
                hop.headers.erase("Transfer-Encoding");
            } else if (!rewind_body(hop)) {
                // The kept body must be sent again from its start; a source that cannot rewind
                // stops the redirect with an error.
                throw TransportException({"The request body cannot be sent again for a redirect.", call->sent, std::nullopt});
            }
            hop.url = *next;
            // The redirect answer's transfer is freed before the next hop starts.
            call.reset();
            continue;
        }
        return _answer(hop, std::move(call));
    }
}

// ---- Transport ------------------------------------------------------------------------------

Transport::Transport(TKHTTPAdapter& https, TransportSettings settings)
    : impl_(std::make_unique<Impl>(https, settings)) {}
Transport::~Transport() = default;

std::unique_ptr<StreamedResponse> Transport::open(const HttpRequest& request) { return impl_->open(request); }

// Reads the whole body in 64 KiB chunks. An answer past max_answer_bytes keeps its head but no
// body and is marked too_large; the transfer is then closed without reading the rest.
Response Transport::perform(const HttpRequest& request) {
    auto stream = impl_->open(request);
    Response response = stream->response();
    char chunk[64 * 1024];
    try {
        for (;;) {
            std::size_t n = stream->read_into(chunk, sizeof chunk);
            if (n == 0) break;
            if (response.body.size() + n > impl_->settings.max_answer_bytes) {
                // Nothing of an answer this large is kept: a part of it would read as a
                // different, shorter answer.
                response.body.clear();
                response.body.shrink_to_fit();
                response.too_large = true;
                stream->close();
                break;
            }
            response.body.append(chunk, n);
        }
    } catch (TransportException& e) {
        // A failure partway through is rethrown with the head and the body read so far attached.
        e.failure.response = response;
        throw;
    }
    return response;
}

}  // namespace tessark::http
