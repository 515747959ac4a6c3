// The command-line parser on any argument vector (the input split at NUL bytes): it never fails,
// keeps the port in 1..65535 and the benchmark time finite, and the renderer configuration built
// from it stays within the renderer's ranges.

#include <cmath>
#include <string>
#include <vector>

#include "core/run_options.h"
#include "fuzz/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args{"norvastel"};
    std::string current;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    if (!current.empty()) args.push_back(current);
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    argv.push_back(nullptr);

    const velmor::RunOptions options = velmor::parseRunOptions(static_cast<int>(args.size()), argv.data());
    VELMOR_FUZZ_CHECK(options.serverPort >= 1);
    VELMOR_FUZZ_CHECK(std::isfinite(options.benchmarkSeconds));
    VELMOR_FUZZ_CHECK(!options.rayGpuSmoke || options.smoke);
    VELMOR_FUZZ_CHECK(!options.rayCpuSmoke || options.smoke);
    VELMOR_FUZZ_CHECK(!options.fsrSmoke || options.smoke);

    const velmor::RendererConfig config = velmor::buildRendererConfig(options, velmor::GameSettings{});
    VELMOR_FUZZ_CHECK(config.width > 0 && config.height > 0);
    VELMOR_FUZZ_CHECK(config.primaryShare >= 0.35f && config.primaryShare <= 0.95f);
    return 0;
}

std::vector<std::string> velmor::fuzz::seeds() {
    using namespace std::string_literals;
    return {
        "--smoke"s,
        "--benchmark\0" "600"s,
        "--benchmark\0" "-5\0--mp-port\0" "70000"s,
        "--connect\0" "127.0.0.1\0--mp-port\0" "0\0--player-name\0Kappa\0--steam-client"s,
        "--ray-gpu-smoke\0--ray-cpu-smoke\0--fsr-smoke\0--package-smoke\0--vsync\0--no-vsync"s,
        "--benchmark\0" "1e308\0--mp-port\0" "99999999999999999999999\0--connect"s,
    };
}
