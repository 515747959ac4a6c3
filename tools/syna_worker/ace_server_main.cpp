// The stand-alone worker double, built as "ace-server" in the worker installation layout. It takes
// the worker's command line, records what it was started with beside itself
// (ace-server.record.json: argv, GGML_BACKEND, working directory, process id) and then serves the
// worker protocol. ace-server.script.json beside it, when present, changes how it starts:
//   {"exitAtOnce": true, "exitCode": 3}   end before listening
//   {"answerAfterMs": 2000}               listen only after this long
//   {"neverAnswer": true}                 accept connections but never reply
//   {"pollsBeforeDone": 2}                job polls that report "running" first

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "worker_double.h"

namespace {

namespace fs = std::filesystem;
using velmor::platform::LoopbackConnection;
using velmor::platform::LoopbackListener;
using velmor::platform::SocketClock;

fs::path ownDirectory() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::current_path() : self.parent_path();
}

nlohmann::json readScript(const fs::path& path) {
    std::ifstream in(path);
    if (!in) return nlohmann::json::object();
    nlohmann::json script = nlohmann::json::parse(in, nullptr, false);
    return script.is_object() ? script : nlohmann::json::object();
}

int usage(const std::string& problem) {
    std::cerr << "ace-server: " << problem << "\n"
              << "usage: ace-server --host ADDRESS --port PORT --models DIR --adapters DIR [--max-batch N]"
                 " [--vae-chunk N] [--vae-overlap N]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path directory = ownDirectory();
    std::vector<std::string> arguments(argv, argv + argc);

    nlohmann::json record;
    record["argv"] = arguments;
    const char* backend = std::getenv("GGML_BACKEND");
    record["ggmlBackend"] = backend != nullptr ? nlohmann::json(backend) : nlohmann::json(nullptr);
    std::error_code cwdError;
    record["workingDirectory"] = fs::current_path(cwdError).string();
    record["pid"] = static_cast<long long>(::getpid());
    {
        // Written whole under a temporary name, so a reader never sees half a record.
        const fs::path temporary = directory / "ace-server.record.json.tmp";
        std::ofstream(temporary) << record.dump(2) << "\n";
        fs::rename(temporary, directory / "ace-server.record.json", cwdError);
    }

    std::string host;
    long port = -1;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        const bool known = option == "--host" || option == "--port" || option == "--models" ||
                           option == "--adapters" || option == "--max-batch" || option == "--vae-chunk" ||
                           option == "--vae-overlap";
        if (!known) return usage("unknown option " + option);
        if (i + 1 >= arguments.size()) return usage(option + " needs a value");
        const std::string& value = arguments[++i];
        if (option == "--host") host = value;
        if (option == "--port") port = std::strtol(value.c_str(), nullptr, 10);
    }
    if (host != "127.0.0.1") return usage("only 127.0.0.1 is served");
    if (port <= 0 || port > 65535) return usage("--port must be 1..65535");

    const nlohmann::json script = readScript(directory / "ace-server.script.json");
    if (script.value("exitAtOnce", false)) return script.value("exitCode", 3);
    if (const int delay = script.value("answerAfterMs", 0); delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));

    if (script.value("neverAnswer", false)) {
        LoopbackListener listener;
        if (!listener.listen(static_cast<std::uint16_t>(port))) return 4;
        std::vector<LoopbackConnection> held;
        for (;;) {
            LoopbackConnection connection = listener.accept(SocketClock::now() + std::chrono::seconds(60));
            if (connection.valid()) held.push_back(std::move(connection));
        }
    }

    velmor::tools::WorkerDouble worker(static_cast<std::uint16_t>(port));
    if (!worker.listening()) return 4;
    worker.behaviour().setPollsBeforeDone(script.value("pollsBeforeDone", 1));
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
