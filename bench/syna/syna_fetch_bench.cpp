// A 90 s music clip (about 17 MB, the largest reply the worker sends) fetched over loopback from
// the worker double. Ours: httpRequest with its deadline, size limit and cancellable reads, then
// the WAV taken out of the body. Peer: one blocking socket, the same request bytes, recv into a
// buffer already sized for the reply, and a memmem for the RIFF header: the least work that gets
// the same bytes. The peer runs with the client's 16 KiB reads and with 1 MiB reads.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "audio/syna/worker_http.h"
#include "audio/syna/worker_wav.h"
#include "worker_double.h"

namespace {

using velmor::tools::Endpoint;
using velmor::tools::WorkerDouble;

constexpr float kClipSeconds = 90.0f;

WorkerDouble& sharedWorker(std::size_t& replyBytes) {
    static WorkerDouble worker;
    static std::size_t bytes = [] {
        const std::vector<std::uint8_t> wav = velmor::tools::synthesiseWav(kClipSeconds, 7);
        velmor::tools::ScriptedReply reply =
            velmor::tools::httpReply(200, std::string(wav.begin(), wav.end()), "audio/wav");
        const std::size_t size = reply.bytes.size();
        worker.script(Endpoint::JobResult, std::move(reply));
        return size;
    }();
    replyBytes = bytes;
    return worker;
}

void BM_FetchClip_Velmor(benchmark::State& state) {
    std::size_t replyBytes = 0;
    WorkerDouble& worker = sharedWorker(replyBytes);
    for (auto _ : state) {
        velmor::HttpResponse response =
            velmor::httpRequest(worker.port(), "GET", "/job?id=job-1&result=1", {}, 15000, "audio/wav");
        auto wav = velmor::extractWav(std::move(response.body));
        if (!wav) state.SkipWithError("no WAV");
        benchmark::DoNotOptimize(wav);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * replyBytes));
}
BENCHMARK(BM_FetchClip_Velmor)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FetchClip_PlainRecv(benchmark::State& state) {
    std::size_t replyBytes = 0;
    WorkerDouble& worker = sharedWorker(replyBytes);
    const std::string request = velmor::buildHttpRequest(worker.port(), "GET", "/job?id=job-1&result=1", {}, "audio/wav");
    std::vector<char> buffer(replyBytes + 65536);
    for (auto _ : state) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(worker.port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            state.SkipWithError("connect");
            ::close(fd);
            break;
        }
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        std::size_t got = 0;
        const auto readSize = static_cast<std::size_t>(state.range(0));
        for (ssize_t n; (n = ::recv(fd, buffer.data() + got, std::min(readSize, buffer.size() - got), 0)) > 0;)
            got += static_cast<std::size_t>(n);
        ::close(fd);
        const void* riff = ::memmem(buffer.data(), got, "RIFF", 4);
        if (riff == nullptr) state.SkipWithError("no RIFF");
        benchmark::DoNotOptimize(riff);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * replyBytes));
}
BENCHMARK(BM_FetchClip_PlainRecv)->Arg(16384)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
