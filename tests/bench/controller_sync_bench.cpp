// The cost of one synchronisation pass over documents in work when nothing has changed: every
// editor reports its document open and every file still has its synchronised time, so the
// pass asks each monitor and reads each modification time, and sends nothing to the server.
//
// The documents are written into the store folder as a restart would find them; the client
// points at a closed port, so any request would fail and leave its mark ("upload_failed_at",
// the retry list), which the benchmark checks after the timed loop.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "support/scripted_adapter.h"
#include "tessark/clock.h"
#include "tessark/controller.h"
#include "tessark/document_store.h"
#include "tessark/log.h"
#include "tessark/util/retrying.h"
#include "tessark/webdav.h"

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

struct World {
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
            m["url"] = "http://127.0.0.1:9/docs/d" + std::to_string(i);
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
        controller = std::make_unique<Controller>(store, *adapter, client, nullptr, &sleeper);
        for (auto& doc : controller->documents()) doc->editor_process = std::make_unique<OpenEditor>();
    }
    ~World() {
        controller.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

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
    state.counters["documents"] = static_cast<double>(state.range(0));
    state.counters["per_document"] =
        benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)), benchmark::Counter::kIsRate |
                                                                                       benchmark::Counter::kInvert);
}

BENCHMARK(BM_SyncPassNothingChanged)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
