// The replay program of a fuzz target:
//   NAME_replay                      runs the target's seeds and every file in its findings folder
//   NAME_replay --write-seeds DIR    writes the seeds as files, the corpus libFuzzer starts from
//   NAME_replay FILE|DIR...          runs the given inputs
// A crash or sanitizer report fails the run; otherwise it prints how many inputs ran.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"

namespace {

namespace fs = std::filesystem;

bool runFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.string().c_str());
        return false;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return true;
}

// Returns the number of inputs run, or -1 when one could not be read.
int runPath(const fs::path& path) {
    std::error_code error;
    if (!fs::is_directory(path, error)) return runFile(path) ? 1 : -1;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(path, error))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    int count = 0;
    for (const auto& file : files) {
        if (!runFile(file)) return -1;
        ++count;
    }
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "--write-seeds") {
        const fs::path dir = args[1];
        fs::create_directories(dir);
        int index = 0;
        for (const std::string& seed : velmor::fuzz::seeds()) {
            std::ofstream out(dir / ("seed-" + std::to_string(index++)), std::ios::binary | std::ios::trunc);
            out.write(seed.data(), static_cast<std::streamsize>(seed.size()));
            if (!out) return 1;
        }
        return 0;
    }
    int count = 0;
    if (args.empty()) {
        for (const std::string& seed : velmor::fuzz::seeds()) {
            LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(seed.data()), seed.size());
            ++count;
        }
        const fs::path findings = VELMOR_FUZZ_FINDINGS_DIR;
        std::error_code error;
        if (fs::is_directory(findings, error)) {
            const int found = runPath(findings);
            if (found < 0) return 1;
            count += found;
        }
    } else {
        for (const std::string& arg : args) {
            const int ran = runPath(arg);
            if (ran < 0) return 1;
            count += ran;
        }
    }
    std::printf("replayed %d inputs\n", count);
    return 0;
}
