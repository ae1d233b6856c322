// The cost of one synchronisation pass over documents in work when nothing has changed: every
// editor reports its document open and every file still has its synchronised time, so the
// pass asks each monitor and reads each modification time, and sends nothing to the server.
// And the time the start takes to reload a store of documents in work ("metadata.json" of each).
// Counters: server_requests (must be 0), per_document, peak_rss_MiB. scripts/bench runs it.
//
// The documents are written into the store folder as a restart would find them; their server is
// a listening socket on the loopback that counts the connections made to it and closes each at
// once, so a request would show in the count (and fail fast, leaving "upload_failed_at"), which
// the benchmark checks after the timed loop. Linux only (POSIX sockets).
#include <arpa/inet.h>
#include <sys/resource.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>

#include "support/scripted_adapter.h"
#include "tessark/base/clock.h"
#include "tessark/flow/controller.h"
#include "tessark/docs/document_store.h"
#include "tessark/base/log.h"
#include "tessark/base/retrying.h"
#include "tessark/net/webdav.h"

namespace {

namespace fs = std::filesystem;
using namespace tessark;

class NoSleeper : public Sleeper {
public:
    void sleep(double) override {}
};

class OpenEditor : public EditorProcess {
public:
    bool is_open() override { return true; }
};

// A server that answers nothing: it accepts every connection, counts it and closes it.
class CountingServer {
public:
    CountingServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        socklen_t len = sizeof addr;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 64) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("cannot listen on the loopback");
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0) continue;
                int c = ::accept(fd_, nullptr, nullptr);
                if (c >= 0) {
                    ++connections_;
                    ::close(c);
                }
            }
        });
    }
    ~CountingServer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int connections() const { return connections_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

struct World {
    CountingServer server;
    fs::path root;
    std::unique_ptr<test::ScriptedAdapter> adapter;
    NoSleeper sleeper;
    std::shared_ptr<WebDAVClient> client;
    std::unique_ptr<Controller> controller;

    explicit World(int count) {
        root = fs::temp_directory_path() / ("tk-sync-bench-" + std::to_string(std::random_device{}()));
        adapter = std::make_unique<test::ScriptedAdapter>(root);
        fs::path store = adapter->documents_store_path();
        fs::create_directories(store);
        for (int i = 0; i < count; ++i) {
            char checksum[33];
            std::snprintf(checksum, sizeof checksum, "%032x", i + 1);
            fs::path folder = store / checksum;
            fs::create_directories(folder);
            std::string basename = "Document " + std::to_string(i) + ".docx";
            std::ofstream(folder / basename, std::ios::binary) << "content of document " << i;
            Metadata m = Metadata::object();
            m["url"] = server.url() + "/docs/d" + std::to_string(i);
            m["basename"] = basename;
            m["checksum"] = checksum;
            m["action"] = "checkout";
            m["jwt"] = "e30.e30.sig";
            m["upload"] = "upload";
            m["lock"] = "lock";
            m["unlock"] = "unlock";
            m["lock-token"] = "token-" + std::to_string(i);
            m["synced_at"] = retrying_getmtime(folder / basename, sleeper);
            metadata_file::write(folder / METADATA_FILENAME, m, sleeper);
        }
        client = std::make_shared<WebDAVClient>(*adapter, WebDAVClientOptions{&sleeper, std::nullopt});
        controller = std::make_unique<Controller>(store, *adapter, system_clock(), sleeper, client);
        controller->start();
        for (auto& doc : controller->documents()) doc->editor_process = std::make_unique<OpenEditor>();
    }
    ~World() {
        controller.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

double peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_SyncPassNothingChanged(benchmark::State& state) {
    log::set_root_level(log::Level::INFO);
    World world(static_cast<int>(state.range(0)));
    if (world.controller->documents().size() != static_cast<std::size_t>(state.range(0))) {
        state.SkipWithError("the store did not load every document");
        return;
    }
    for (auto _ : state) world.controller->sync_all();
    for (auto& doc : world.controller->documents()) {
        if (doc->metadata.contains("upload_failed_at")) {
            state.SkipWithError("a pass tried to upload an unchanged document");
            return;
        }
    }
    if (!world.controller->retry_sync_docs.empty()) state.SkipWithError("a pass queued a retry");
    if (world.server.connections() != 0) state.SkipWithError("a pass made a server request");
    state.counters["server_requests"] = static_cast<double>(world.server.connections());
    // The probe itself: a changed document does reach the server.
    world.controller->documents().front()->metadata["synced_at"] = 0.0;
    world.controller->sync_all();
    if (world.server.connections() == 0) state.SkipWithError("the request probe saw no request of a changed document");
    state.counters["documents"] = static_cast<double>(state.range(0));
    state.counters["peak_rss_MiB"] = peak_rss_mib();
    state.counters["per_document"] =
        benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)), benchmark::Counter::kIsRate |
                                                                                       benchmark::Counter::kInvert);
}

// The start of a Controller over a store of documents in work: reading every record back.
void BM_StoreReload(benchmark::State& state) {
    log::set_root_level(log::Level::WARNING);
    World world(static_cast<int>(state.range(0)));
    fs::path store = world.adapter->documents_store_path();
    std::size_t loaded = 0;
    for (auto _ : state) {
        Controller again(store, *world.adapter, system_clock(), world.sleeper, world.client);
        again.start();
        loaded = again.documents().size();
    }
    if (loaded != static_cast<std::size_t>(state.range(0))) state.SkipWithError("the store did not load every document");
    state.counters["documents"] = static_cast<double>(loaded);
    state.counters["server_requests"] = static_cast<double>(world.server.connections());
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}

BENCHMARK(BM_SyncPassNothingChanged)->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StoreReload)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
