// Throughput and memory of the HTTP client on large files: a streamed download and a WebDAV PUT
// against Apache httpd (mod_dav) on a loopback port, each compared with the curl command on the
// same server and file in the same run.
//
// Counters: MiB_per_s (the client), curl_MiB_per_s, ratio_vs_curl (client throughput divided by
// curl's; the goal is at least 0.95) and peak_rss_MiB (the process's peak resident memory after
// the run; the goal is at most 32 MiB whatever the file size). The file size is the benchmark's
// argument in MiB (64 and 1024 by default; TK_BENCH_SIZES="64,256" overrides).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "interop/interop_servers.h"
#include "support/scripted_adapter.h"
#include "tessark/base/log.h"
#include "tessark/net/webdav.h"

namespace {

using namespace tessark;

struct Environment {
    test::TempDir dir;
    std::unique_ptr<test::ApacheDav> apache;
    std::unique_ptr<test::ScriptedAdapter> adapter;
    std::unique_ptr<WebDAVClient> client;

    Environment() {
        log::set_root_level(log::Level::WARNING);
        apache = std::make_unique<test::ApacheDav>(dir / "apache");
        adapter = std::make_unique<test::ScriptedAdapter>(dir / "adapter");
        client = std::make_unique<WebDAVClient>(*adapter);
    }
    // A file of `mib` MiB of varied bytes, made once per size.
    std::filesystem::path file(std::size_t mib) {
        auto path = dir / ("data-" + std::to_string(mib) + ".bin");
        if (!std::filesystem::exists(path)) {
            std::ofstream out(path, std::ios::binary);
            std::string block(1024 * 1024, '\0');
            for (std::size_t i = 0; i < mib; ++i) {
                for (std::size_t k = 0; k < block.size(); k += 64) block[k] = static_cast<char>((i * 131 + k) & 0xff);
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
            }
        }
        return path;
    }
};

Environment& env() {
    static Environment e;
    return e;
}

double peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double seconds_of(const std::function<void()>& run) {
    auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Download(benchmark::State& state) {
    auto& e = env();
    auto mib = static_cast<std::size_t>(state.range(0));
    auto source = e.file(mib);
    std::string name = "dl-" + std::to_string(mib) + ".bin";
    std::filesystem::copy_file(source, e.apache->docroot() / name, std::filesystem::copy_options::overwrite_existing);
    std::string url = e.apache->url("/" + name);
    auto target = e.dir / "download.out";
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        double t = seconds_of([&] {
            auto response = e.client->get(url, {}, STREAM);
            std::ofstream out(target, std::ios::binary | std::ios::trunc);
            std::string chunk;
            while (!(chunk = response->read(StreamedResponse::CHUNK_SIZE)).empty())
                out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            response->close();
        });
        state.SetIterationTime(t);
        ours += t;
        state.PauseTiming();
        theirs += seconds_of([&] { test::run("curl -s -o '" + target.string() + "' '" + url + "'"); });
        state.ResumeTiming();
    }
    double n = static_cast<double>(state.iterations());
    state.counters["MiB_per_s"] = static_cast<double>(mib) * n / ours;
    state.counters["curl_MiB_per_s"] = static_cast<double>(mib) * n / theirs;
    state.counters["ratio_vs_curl"] = theirs / ours;
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}

void BM_WebDAVPut(benchmark::State& state) {
    auto& e = env();
    auto mib = static_cast<std::size_t>(state.range(0));
    auto source = e.file(mib);
    std::string url = e.apache->url("/put-" + std::to_string(mib) + ".bin");
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        double t = seconds_of([&] {
            auto result = e.client->put(WebDAVParams{url}, source, std::string("application/octet-stream"));
            if (!result || !result->ok()) state.SkipWithError("PUT failed");
        });
        state.SetIterationTime(t);
        ours += t;
        state.PauseTiming();
        theirs += seconds_of([&] { test::run("curl -s -o /dev/null -T '" + source.string() + "' '" + url + "'"); });
        state.ResumeTiming();
    }
    double n = static_cast<double>(state.iterations());
    state.counters["MiB_per_s"] = static_cast<double>(mib) * n / ours;
    state.counters["curl_MiB_per_s"] = static_cast<double>(mib) * n / theirs;
    state.counters["ratio_vs_curl"] = theirs / ours;
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}

void sizes(benchmark::internal::Benchmark* b) {
    const char* text = std::getenv("TK_BENCH_SIZES");
    std::stringstream in(text ? text : "64,1024");
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty()) b->Arg(std::stol(item));
    b->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
}

BENCHMARK(BM_Download)->Apply(sizes);
BENCHMARK(BM_WebDAVPut)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
