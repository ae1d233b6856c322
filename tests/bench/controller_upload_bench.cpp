// Whole-process measurement of the Controller's upload routes against the development server:
// a resumable (TUS) upload and a form upload of one large file (1 GiB by default), each run in
// a child process of its own so that its peak memory is its own, and the same bytes sent by
// the curl command-line tool to the same server for comparison (TUS: the creation and one PATCH
// of the whole file; form: one multipart POST).
//
//   controller_upload_bench [--size BYTES] [--routes tus,form] [--repeat N]
//
// The prepared file is flushed to disk (sync) before each timed upload, so that writing it back
// does not compete with the transfer being measured. With --repeat the pair of measurements runs
// N times per route and the median ratio is printed as well.
//
// Needs TESSARK_DEVSERVER_URL and TESSARK_DEVSERVER_ADMIN_KEY (as the "devserver" ctest
// fixture or the ready file of tessark_devserver gives them) and curl on the PATH. Prints one
// line per measurement and the ratio of throughputs. Linux only (fork, wait4).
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
#include "tessark/clock.h"
#include "tessark/controller.h"
#include "tessark/log.h"
#include "tessark/util/base64.h"
#include "tessark/webdav.h"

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
};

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
        adapter->on_launch_editor = [](Document& d) {
            d.editor_process = std::make_unique<OpenEditor>();
            return LaunchResult::ok();
        };
        Json profile = route == "tus" ? Json{{"api", "json"}, {"lock", "service"}, {"upload", "tus"}}
                                      : Json{{"api", "form"}, {"lock", "webdav"}, {"upload", "form"}};
        id = "bench-" + route + "-" + std::to_string(std::random_device{}());
        server.admin("POST", "documents",
                     Json{{"id", id}, {"filename", "Big.bin"}, {"content_type", "application/octet-stream"},
                          {"profile", profile}, {"content", "small"}});
        std::string link = server.admin("POST", "token", Json{{"action", "checkout"}, {"documents", {id}}})["link"];
        client = std::make_shared<WebDAVClient>(*adapter, WebDAVClientOptions{&sleeper, std::nullopt});
        controller = std::make_unique<Controller>(adapter->documents_store_path(), *adapter, system_clock(), sleeper, client);
        controller->start();
        doc = controller->register_and_handle(link);
        if (!doc) throw std::runtime_error("the document could not be opened");
        std::ofstream out(doc->filename, std::ios::binary | std::ios::trunc);
        std::string block(1024 * 1024, '\0');
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('A' + i % 53);
        for (std::uint64_t done = 0; done < size;) {
            std::uint64_t n = std::min<std::uint64_t>(block.size(), size - done);
            out.write(block.data(), static_cast<std::streamsize>(n));
            done += n;
        }
        out.close();
        ::sync();  // the file is on disk before anything is timed
    }
    ~Prepared() {
        controller.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

struct Measured {
    double seconds = 0;
    long max_rss_kib = 0;
    int status = -1;
};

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
    m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m;
}

// Child: prepares untimed, then uploads through the Controller and reports the time itself.
int child(const std::string& route, std::uint64_t size, const std::string& result_file) {
    log::set_root_level(log::Level::WARNING);
    Server server;
    Prepared p(server, route, size);
    p.doc->metadata["synced_at"] = 0;
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    auto start = Clock::now();
    bool ok = route == "tus" ? p.controller->upload_via_api(*p.doc, false) : p.controller->upload_via_form(*p.doc, false);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    std::ofstream(result_file) << (ok ? 1 : 0) << " " << seconds << " " << before.ru_maxrss << " " << after.ru_maxrss
                               << "\n";
    return ok ? 0 : 1;
}

std::string write_header_file(const fs::path& dir, const std::vector<std::string>& lines) {
    fs::path file = dir / "headers.txt";
    std::ofstream out(file);
    for (const auto& l : lines) out << l << "\n";
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    return file.string();
}

// curl sending the same bytes; answers the time of the transfer requests only.
Measured curl_upload(Server& server, const std::string& route, std::uint64_t size) {
    Prepared p(server, route, size);
    std::string auth = "Authorization: " + p.doc->auth().value_or("");
    std::string file = p.doc->filename.string();
    Measured total;
    if (route == "tus") {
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
        Measured patch = run_child({"curl", "-s", "-f", "-o", "/dev/null", "-X", "PATCH", "-H", "@" + patch_headers,
                                    "-T", file, location});
        total.seconds = create.seconds + patch.seconds;
        total.max_rss_kib = std::max(create.max_rss_kib, patch.max_rss_kib);
        total.status = create.status == 0 ? patch.status : create.status;
    } else {
        std::string headers = write_header_file(p.root, {auth});
        total = run_child({"curl", "-s", "-f", "-o", "/dev/null", "-H", "@" + headers, "-F",
                           "form.widgets.file.action=replace", "-F", "form.buttons.upload=tk-file-upload", "-F",
                           "_authenticator=" + p.doc->csrf_token().value_or(""), "-F",
                           "form.widgets.file=@" + file + ";type=application/octet-stream", p.doc->upload_form_url()});
    }
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t size = 1024ull * 1024 * 1024;
    std::vector<std::string> routes = {"tus", "form"};
    int repeat = 1;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--child" && i + 3 < argc) return child(argv[i + 1], std::stoull(argv[i + 2]), argv[i + 3]);
        if (a == "--size" && i + 1 < argc) size = std::stoull(argv[++i]);
        if (a == "--repeat" && i + 1 < argc) repeat = std::max(1, std::stoi(argv[++i]));
        if (a == "--routes" && i + 1 < argc) {
            routes.clear();
            std::stringstream s(argv[++i]);
            for (std::string r; std::getline(s, r, ',');) routes.push_back(r);
        }
    }
    if (env("TESSARK_DEVSERVER_URL").empty() || env("TESSARK_DEVSERVER_ADMIN_KEY").empty()) {
        std::fprintf(stderr, "Set TESSARK_DEVSERVER_URL and TESSARK_DEVSERVER_ADMIN_KEY (development server).\n");
        return 2;
    }
    log::set_root_level(log::Level::WARNING);
    Server server;
    double mib = static_cast<double>(size) / (1024.0 * 1024.0);
    for (const auto& route : routes) {
        std::vector<double> ratios;
        for (int run = 0; run < repeat; ++run) {
            // Our route in a child of its own; the file is prepared there untimed (written in 1 MiB
            // blocks) and only the upload call is timed. Peak memory is the child's: the process
            // baseline, the preparation and the upload.
            fs::path result = fs::temp_directory_path() / ("tk-upload-bench-" + route + ".txt");
            Measured child_run = run_child({"/proc/self/exe", "--child", route, std::to_string(size), result.string()});
            int ok = 0;
            double seconds = 0;
            long rss_before = 0, rss_peak = 0;
            std::ifstream(result) >> ok >> seconds >> rss_before >> rss_peak;
            std::error_code ec;
            fs::remove(result, ec);
            Measured theirs = curl_upload(server, route, size);
            std::printf("%-5s tessark: %7.2f s %8.1f MiB/s  peak RSS %7.1f MiB (before the upload %7.1f MiB)  ok=%d exit=%d\n",
                        route.c_str(), seconds, mib / seconds, rss_peak / 1024.0, rss_before / 1024.0, ok, child_run.status);
            std::printf("%-5s curl:    %7.2f s %8.1f MiB/s  peak RSS %7.1f MiB  exit=%d\n", route.c_str(), theirs.seconds,
                        mib / theirs.seconds, theirs.max_rss_kib / 1024.0, theirs.status);
            std::printf("%-5s throughput ratio tessark/curl: %.2f\n", route.c_str(), theirs.seconds / seconds);
            std::fflush(stdout);
            ratios.push_back(theirs.seconds / seconds);
        }
        if (ratios.size() > 1) {
            std::sort(ratios.begin(), ratios.end());
            std::printf("%-5s median throughput ratio tessark/curl over %zu runs: %.2f\n", route.c_str(), ratios.size(),
                        ratios[ratios.size() / 2]);
            std::fflush(stdout);
        }
    }
    return 0;
}
