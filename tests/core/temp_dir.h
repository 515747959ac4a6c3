/*
 * Gives each core test a private directory plus whole-file text helpers. Both helpers use binary
 * mode, so \r\n and NUL bytes pass through unchanged.
 */
#pragma once

// A fresh directory per test, removed with everything in it at the end of the test.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

namespace velmor::coretest {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velmor-core-XXXXXX").string();
        // mkdtemp replaces the six X's in place and creates the directory. On failure path_ stays
        // empty, so the destructor removes nothing.
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempDir() {
        // The error_code overload of remove_all reports failure instead of throwing, which keeps
        // the destructor from throwing.
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    // A copy would make two objects delete the same directory.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline void writeText(const std::filesystem::path& path, std::string_view text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
}

inline std::string readText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    // Reads every byte; a missing file yields an empty string because the stream iterator starts
    // at its end.
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

}  // namespace velmor::coretest
