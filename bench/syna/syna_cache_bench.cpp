// A cache lookup among 10,000 cached files. Ours: findCachedWav for one sound id and hash (the
// directory scan with the prefix and extension tests and a last-write time per candidate). Peer: a
// bare listing of the same directory with readdir, touching every name and nothing else: the
// least work any lookup that scans the folder must do. The ratio is the cost of our per-entry
// checks over the listing itself.

#include <benchmark/benchmark.h>
#include <dirent.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "audio/syna/syna_cache.h"

namespace {

namespace fs = std::filesystem;

constexpr int kCachedFiles = 10000;

// A cache folder of kCachedFiles small files under 100 sound ids, two generations of the one looked
// up; made once per process, removed at exit.
const fs::path& cacheFolder() {
    static const fs::path folder = [] {
        std::string pattern = (fs::temp_directory_path() / "velmor-syna-cache-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        const fs::path dir(pattern);
        for (int i = 0; i < kCachedFiles; ++i) {
            const std::string id = "syna.sfx.bench." + std::to_string(i % 100);
            std::ofstream(dir / velmor::cacheFileName(id, 1000 + i / 100, static_cast<std::uint64_t>(i) + 1)) << "RIFF";
        }
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(cacheFolder(), ignored);
        });
        return dir;
    }();
    return folder;
}

void BM_FindCachedWav(benchmark::State& state) {
    const fs::path& dir = cacheFolder();
    for (auto _ : state) {
        auto found = velmor::findCachedWav(dir, "syna.sfx.bench.42", 1050);
        if (!found) state.SkipWithError("cached file not found");
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * kCachedFiles);
}
BENCHMARK(BM_FindCachedWav)->Unit(benchmark::kMicrosecond);

void BM_PeerReaddirListing(benchmark::State& state) {
    const std::string dir = cacheFolder().string();
    for (auto _ : state) {
        DIR* stream = ::opendir(dir.c_str());
        if (stream == nullptr) {
            state.SkipWithError("opendir failed");
            break;
        }
        std::size_t names = 0;
        while (const dirent* entry = ::readdir(stream)) {
            benchmark::DoNotOptimize(entry->d_name[0]);
            ++names;
        }
        ::closedir(stream);
        benchmark::DoNotOptimize(names);
    }
    state.SetItemsProcessed(state.iterations() * kCachedFiles);
}
BENCHMARK(BM_PeerReaddirListing)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
