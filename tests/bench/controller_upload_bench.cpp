// Whole-process measurement of a document's transfers against the development server, each next
// to the curl command-line tool on the same server and file: the download (the client's streamed
// GET into a file, as a checkout does), WebDAV PUT, the upload form and the resumable (TUS) upload,
// each of one large file (1 GiB by default). Every measurement of Tessark runs in a child process
// of its own so that its peak memory is its own; curl sends the same bytes (TUS: the creation and
// one PATCH of the whole file; form: one multipart POST; PUT: one PUT; download: one GET). The two
// alternate over the rounds; the ratio is the median over the rounds of curl's time divided by
// Tessark's. A further run of Tessark on a small file tells whether its memory grows with the size.
//
//   controller_upload_bench [--size BYTES] [--small-size BYTES] [--rounds N]
//                           [--routes download,webdav_put,form_upload,tus_upload]
//
// Prints one line per transfer, the ratio first:
//   tus_upload ratio_to_curl=0.97 spread=0.93-1.01 cpu_s=0.40 curl_cpu_s=0.42 rss_mib=16.1 ...
// (the median ratio, the lowest and highest of the rounds' ratios, the median processor times).
// The prepared file is flushed to disk (sync) before each timed transfer, so that writing it back
// does not compete with the transfer being measured.
//
// Needs TESSARK_DEVSERVER_URL and TESSARK_DEVSERVER_ADMIN_KEY (as the "devserver" ctest
// fixture or the ready file of tessark_devserver gives them) and curl on the PATH. scripts/bench
// runs it. Linux only (fork, wait4).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/scripted_adapter.h"
#include "tessark/base/clock.h"
#include "tessark/flow/controller.h"
#include "tessark/base/log.h"
#include "tessark/base/util/base64.h"
#include "tessark/net/webdav.h"

namespace {

namespace fs = std::filesystem;
using namespace tessark;
using Clock = std::chrono::steady_clock;

class NoSleeper : public Sleeper {
public:
    void sleep(double) override {}
};

class OpenEditor : public EditorProcess {
public:
    bool is_open() override { return true; }
};

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

struct Server {
    std::string url = env("TESSARK_DEVSERVER_URL");
    std::string key = env("TESSARK_DEVSERVER_ADMIN_KEY");
    test::ScriptedAdapter adapter{fs::temp_directory_path() / "tk-upload-bench-admin"};
    NoSleeper sleeper;
    WebDAVClient client{adapter, WebDAVClientOptions{&sleeper, std::nullopt}};

    Json admin(const std::string& method, const std::string& path, const Json& body) {
        WebDAVParams params;
        params.url = url + "/_admin/" + path;
        ClientResult r = client.request(method, params, body, {}, HeaderMap{{"X-Tessark-Admin-Key", key}});
        if (!r.status || *r.status / 100 != 2 || !r.response) throw std::runtime_error("admin " + path + " failed");
        return r.response->json();
    }
    // Back to the sample documents: the documents an upload round left go, and with them their
    // files and the memory the system caches them in. Otherwise every round leaves two more
    // large files behind, and once the cache fills the rounds slow down by half.
    void reset() {
        WebDAVParams params;
        params.url = url + "/_admin/reset";
        ClientResult r = client.request("POST", params, std::nullopt, {}, HeaderMap{{"X-Tessark-Admin-Key", key}});
        if (!r.status || *r.status / 100 != 2) throw std::runtime_error("admin reset failed");
    }
};

// The transfers measured, by the name of their output line.
const std::vector<std::string> ROUTES = {"download", "webdav_put", "form_upload", "tus_upload"};

// The server variant of a route's document.
Json profile_of(const std::string& route) {
    if (route == "tus_upload") return Json{{"api", "json"}, {"lock", "service"}, {"upload", "tus"}};
    if (route == "form_upload") return Json{{"api", "form"}, {"lock", "webdav"}, {"upload", "form"}};
    return Json{{"api", "form"}, {"lock", "webdav"}, {"upload", "webdav"}};
}

void fill(const fs::path& file, std::uint64_t size) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    std::string block(1024 * 1024, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('A' + i % 53);
    for (std::uint64_t done = 0; done < size;) {
        std::uint64_t n = std::min<std::uint64_t>(block.size(), size - done);
        out.write(block.data(), static_cast<std::streamsize>(n));
        done += n;
    }
}

// A document checked out and locked by the Controller, its local file filled with `size` bytes.
struct Prepared {
    fs::path root;
    std::unique_ptr<test::ScriptedAdapter> adapter;
    NoSleeper sleeper;
    std::shared_ptr<WebDAVClient> client;
    std::unique_ptr<Controller> controller;
    DocumentPtr doc;
    std::string id;

    Prepared(Server& server, const std::string& route, std::uint64_t size) {
        root = fs::temp_directory_path() / ("tk-upload-bench-" + std::to_string(std::random_device{}()));
        adapter = std::make_unique<test::ScriptedAdapter>(root);
        adapter->settings_values.machine["TrustedServers"] = server.url;  // as an administrator sets it
        adapter->on_launch_editor = [](Document& d) {
            d.editor_process = std::make_unique<OpenEditor>();
            return LaunchResult::ok();
        };
        id = "bench-" + route + "-" + std::to_string(std::random_device{}());
        server.admin("POST", "documents",
                     Json{{"id", id}, {"filename", "Big.bin"}, {"content_type", "application/octet-stream"},
                          {"profile", profile_of(route)}, {"content", "small"}});
        std::string link = server.admin("POST", "token", Json{{"action", "checkout"}, {"documents", {id}}})["link"];
        client = std::make_shared<WebDAVClient>(*adapter, WebDAVClientOptions{&sleeper, std::nullopt});
        controller = std::make_unique<Controller>(adapter->documents_store_path(), *adapter, system_clock(), sleeper, client);
        controller->start();
        doc = controller->register_and_handle(link);
        if (!doc) throw std::runtime_error("the document could not be opened");
        fill(doc->filename, size);
        ::sync();  // the file is on disk before anything is timed
    }
    ~Prepared() {
        controller.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // The download address of the document and the headers of a checkout's download.
    std::string download_url() const {
        std::string url = doc->url().value_or("") + "/download";
        if (auto csrf = doc->csrf_token()) url += "?_authenticator=" + *csrf;
        return url;
    }
};

struct Measured {
    double seconds = 0;
    double cpu_seconds = 0;  // user and system time of the child
    long max_rss_kib = 0;
    int status = -1;
};

double cpu_seconds(const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Writes every file's pending data to disk before a timed transfer: otherwise the write-back of
// the file just prepared (or of the server's copy from the round before) runs during the transfer
// and makes one round twice as slow as the next.
void settle() { ::sync(); }

// Runs argv in a child process; wall time and the child's peak resident memory.
Measured run_child(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Measured m;
    m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    m.max_rss_kib = usage.ru_maxrss;
    m.cpu_seconds = cpu_seconds(usage);
    m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m;
}

// The streamed GET of a checkout's download into a file, as the checkout writes it.
bool download(WebDAVClient& client, const std::string& url, const std::string& auth, const fs::path& target) {
    auto response = client.get(url, HeaderMap{{"Authorization", auth}}, STREAM);
    if (!response || response->status() != 200) return false;
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    std::vector<char> buffer(StreamedResponse::CHUNK_SIZE);
    for (;;) {
        std::size_t n = response->read_into(buffer.data(), buffer.size());
        if (n == 0) break;
        out.write(buffer.data(), static_cast<std::streamsize>(n));
    }
    response->close();
    out.close();
    return static_cast<bool>(out);
}

// Child: prepares untimed, then runs the transfer through the Controller (the client for the
// download) and reports the time itself. The download's document is the parent's (its address
// and credentials come in the environment).
int child(const std::string& route, std::uint64_t size, const std::string& result_file) {
    log::set_root_level(log::Level::WARNING);
    Server server;
    bool ok = false;
    double seconds = 0;
    rusage before{};
    if (route == "download") {
        fs::path target = fs::temp_directory_path() / ("tk-download-bench-" + std::to_string(getpid()) + ".bin");
        settle();
        getrusage(RUSAGE_SELF, &before);
        auto start = Clock::now();
        ok = download(server.client, env("TK_BENCH_DOWNLOAD_URL"), env("TK_BENCH_DOWNLOAD_AUTH"), target);
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::error_code ec;
        ok = ok && fs::file_size(target, ec) == size;
        fs::remove(target, ec);
    } else {
        Prepared p(server, route, size);
        p.doc->metadata["synced_at"] = 0;
        settle();
        getrusage(RUSAGE_SELF, &before);
        auto start = Clock::now();
        if (route == "tus_upload") ok = p.controller->upload_via_api(*p.doc, false);
        else if (route == "form_upload") ok = p.controller->upload_via_form(*p.doc, false);
        else ok = p.controller->upload_via_webdav(*p.doc, false);
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    std::ofstream(result_file) << (ok ? 1 : 0) << " " << seconds << " " << before.ru_maxrss << " " << after.ru_maxrss
                               << " " << cpu_seconds(after) - cpu_seconds(before) << "\n";
    return ok ? 0 : 1;
}

std::string write_header_file(const fs::path& dir, const std::vector<std::string>& lines) {
    fs::path file = dir / "headers.txt";
    std::ofstream out(file);
    for (const auto& l : lines) out << l << "\n";
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    return file.string();
}

// curl moving the same bytes; answers the time of the transfer requests only. "Expect:" keeps
// curl from waiting for a "100 Continue" before a large body, as Tessark's client does.
Measured curl_transfer(Server& server, const std::string& route, std::uint64_t size, const Prepared* source) {
    if (route == "download") {
        fs::path dir = fs::temp_directory_path() / ("tk-download-curl-" + std::to_string(getpid()));
        fs::create_directories(dir);
        std::string headers = write_header_file(dir, {"Authorization: " + source->doc->auth().value_or("")});
        settle();
        Measured m = run_child({"curl", "-s", "-f", "-o", (dir / "download.bin").string(), "-H", "@" + headers,
                                source->download_url()});
        std::error_code ec;
        if (fs::file_size(dir / "download.bin", ec) != size) m.status = 1;
        fs::remove_all(dir, ec);
        return m;
    }
    Prepared p(server, route, size);
    std::string auth = "Authorization: " + p.doc->auth().value_or("");
    std::string file = p.doc->filename.string();
    Measured total;
    if (route == "tus_upload") {
        std::string headers = write_header_file(
            p.root, {auth, "Tus-Resumable: 1.0.0", "Upload-Length: " + std::to_string(size),
                     "Upload-Metadata: filename " + base64::encode("Big.bin") + ",content-type " +
                         base64::encode("application/octet-stream")});
        fs::path dump = p.root / "created.txt";
        Measured create = run_child({"curl", "-s", "-o", "/dev/null", "-D", dump.string(), "-X", "POST", "-H",
                                     "@" + headers, p.doc->upload_api_url()});
        std::ifstream in(dump);
        std::string line, location;
        while (std::getline(in, line))
            if (line.rfind("Location:", 0) == 0 || line.rfind("location:", 0) == 0) {
                location = line.substr(9);
                while (!location.empty() && (location.front() == ' ')) location.erase(location.begin());
                while (!location.empty() && (location.back() == '\r' || location.back() == ' ')) location.pop_back();
            }
        if (location.empty()) throw std::runtime_error("curl: no upload created");
        std::string patch_headers = write_header_file(
            p.root, {auth, "Tus-Resumable: 1.0.0", "Upload-Offset: 0", "Content-Type: application/offset+octet-stream",
                     "Lock-Token: " + p.doc->text("lock-token").value_or(""), "Expect:"});
        settle();
        Measured patch = run_child({"curl", "-s", "-f", "-o", "/dev/null", "-X", "PATCH", "-H", "@" + patch_headers,
                                    "-T", file, location});
        total.seconds = create.seconds + patch.seconds;
        total.cpu_seconds = create.cpu_seconds + patch.cpu_seconds;
        total.max_rss_kib = std::max(create.max_rss_kib, patch.max_rss_kib);
        total.status = create.status == 0 ? patch.status : create.status;
    } else if (route == "form_upload") {
        std::string headers = write_header_file(p.root, {auth, "Expect:"});
        settle();
        total = run_child({"curl", "-s", "-f", "-o", "/dev/null", "-H", "@" + headers, "-F",
                           "form.widgets.file.action=replace", "-F", "form.buttons.upload=tk-file-upload", "-F",
                           "_authenticator=" + p.doc->csrf_token().value_or(""), "-F",
                           "form.widgets.file=@" + file + ";type=application/octet-stream", p.doc->upload_form_url()});
    } else {
        WebDAVParams params = p.doc->dav_params();
        std::vector<std::string> lines{"Content-Type: application/octet-stream", "Expect:"};
        if (params.auth_header) lines.push_back("Authorization: " + *params.auth_header);
        if (params.lock_token) lines.push_back("If: (<" + *params.lock_token + ">)");
        std::string headers = write_header_file(p.root, lines);
        settle();
        total = run_child({"curl", "-s", "-f", "-o", "/dev/null", "-H", "@" + headers, "-T", file, params.url});
    }
    return total;
}

struct OurRun {
    int ok = 0;
    double seconds = 0;
    double cpu_seconds = 0;  // of the transfer alone
    long rss_peak_kib = 0;
    int exit = -1;
};

OurRun run_ours(const std::string& route, std::uint64_t size) {
    fs::path result = fs::temp_directory_path() / ("tk-upload-bench-" + route + "-" + std::to_string(getpid()) + ".txt");
    Measured m = run_child({"/proc/self/exe", "--child", route, std::to_string(size), result.string()});
    OurRun r;
    long rss_before = 0;
    std::ifstream(result) >> r.ok >> r.seconds >> rss_before >> r.rss_peak_kib >> r.cpu_seconds;
    r.exit = m.status;
    std::error_code ec;
    fs::remove(result, ec);
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t size = 1024ull * 1024 * 1024;
    std::uint64_t small_size = 64ull * 1024 * 1024;
    std::vector<std::string> routes = ROUTES;
    int rounds = 3;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--child" && i + 3 < argc) return child(argv[i + 1], std::stoull(argv[i + 2]), argv[i + 3]);
        if (a == "--size" && i + 1 < argc) size = std::stoull(argv[++i]);
        if (a == "--small-size" && i + 1 < argc) small_size = std::stoull(argv[++i]);
        if ((a == "--rounds" || a == "--repeat") && i + 1 < argc) rounds = std::max(1, std::stoi(argv[++i]));
        if (a == "--routes" && i + 1 < argc) {
            routes.clear();
            std::stringstream s(argv[++i]);
            for (std::string r; std::getline(s, r, ',');) {
                if (r == "tus") r = "tus_upload";
                if (r == "form") r = "form_upload";
                if (std::find(ROUTES.begin(), ROUTES.end(), r) == ROUTES.end()) {
                    std::fprintf(stderr, "unknown route %s\n", r.c_str());
                    return 2;
                }
                routes.push_back(r);
            }
        }
    }
    if (env("TESSARK_DEVSERVER_URL").empty() || env("TESSARK_DEVSERVER_ADMIN_KEY").empty()) {
        std::fprintf(stderr, "Set TESSARK_DEVSERVER_URL and TESSARK_DEVSERVER_ADMIN_KEY (development server).\n");
        return 2;
    }
    log::set_root_level(log::Level::WARNING);
    Server server;
    double mib = static_cast<double>(size) / (1024.0 * 1024.0);
    int failures = 0;
    for (const auto& route : routes) {
        // The download's documents (the large one and the small one of the memory check), filled
        // once through WebDAV PUT; Tessark and curl then fetch the same document.
        std::unique_ptr<Prepared> large, small;
        auto serve = [&](std::unique_ptr<Prepared>& p, std::uint64_t bytes) {
            p = std::make_unique<Prepared>(server, "webdav_put", bytes);
            if (!p->controller->upload_via_webdav(*p->doc, false)) throw std::runtime_error("cannot fill the download");
            setenv("TK_BENCH_DOWNLOAD_URL", p->download_url().c_str(), 1);
            setenv("TK_BENCH_DOWNLOAD_AUTH", p->doc->auth().value_or("").c_str(), 1);
        };
        if (route == "download") serve(large, size);

        std::vector<double> ratios, ours_s, curl_s, ours_cpu, curl_cpu;
        long rss_kib = 0;
        std::string detail;
        bool ok = true;
        for (int round = 0; round < rounds; ++round) {
            const bool upload = route != "download";
            OurRun ours = run_ours(route, size);
            if (upload) server.reset();
            Measured theirs = curl_transfer(server, route, size, large.get());
            if (upload) server.reset();
            ok = ok && ours.ok == 1 && ours.exit == 0 && theirs.status == 0;
            rss_kib = std::max(rss_kib, ours.rss_peak_kib);
            ours_s.push_back(ours.seconds);
            curl_s.push_back(theirs.seconds);
            ours_cpu.push_back(ours.cpu_seconds);
            curl_cpu.push_back(theirs.cpu_seconds);
            ratios.push_back(ours.seconds > 0 ? theirs.seconds / ours.seconds : 0);
            char part[160];
            std::snprintf(part, sizeof part, "%s%.2f", detail.empty() ? "" : ",", ratios.back());
            detail += part;
            std::fprintf(stderr,
                         "%s round %d: tessark %.2f s (ok=%d, processor %.2f s), curl %.2f s (exit %d, processor %.2f s)\n",
                         route.c_str(), round + 1, ours.seconds, ours.ok, ours.cpu_seconds, theirs.seconds,
                         theirs.status, theirs.cpu_seconds);
        }
        large.reset();
        if (route == "download") serve(small, small_size);
        OurRun little = run_ours(route, small_size);
        small.reset();
        server.reset();
        ok = ok && little.ok == 1;
        if (!ok) ++failures;
        double growth = (rss_kib - little.rss_peak_kib) / 1024.0;
        // The spread of the per-round ratios shows how far one round says anything; the processor
        // times (medians) show whether a difference is the program's or the machine's.
        const auto [lowest, highest] = std::minmax_element(ratios.begin(), ratios.end());
        std::printf("%s ratio_to_curl=%.2f spread=%.2f-%.2f cpu_s=%.2f curl_cpu_s=%.2f rss_mib=%.1f rss_small_mib=%.1f "
                    "rss_growth_mib=%.1f mib_per_s=%.1f curl_mib_per_s=%.1f rounds=%s size_mib=%.0f small_size_mib=%.0f "
                    "ok=%d\n",
                    route.c_str(), median(ratios), *lowest, *highest, median(ours_cpu), median(curl_cpu),
                    rss_kib / 1024.0, little.rss_peak_kib / 1024.0, growth, mib / median(ours_s),
                    mib / median(curl_s), detail.c_str(), mib, static_cast<double>(small_size) / (1024.0 * 1024.0),
                    ok ? 1 : 0);
        std::fflush(stdout);
    }
    return failures == 0 ? 0 : 1;
}
