#pragma once

// A shared library loaded at run time (dlopen with RTLD_NOW | RTLD_LOCAL): every symbol is bound at
// load, so a library with a missing dependency fails here rather than on its first call, and its
// symbols never leak into the process's global namespace.

#include <filesystem>
#include <string>

namespace velmor {

class DynamicLibrary {
public:
    DynamicLibrary() = default;
    ~DynamicLibrary() { close(); }
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;
    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;

    // Closes what was open, then loads path. False with lastError() set when it does not load.
    bool open(const std::filesystem::path& path);
    // The address of an exported symbol; null when the library is not open or lacks it.
    void* symbol(const char* name) const;
    // Unloads the library (when open); the addresses it gave are invalid afterwards.
    void close();

    bool isOpen() const { return handle_ != nullptr; }
    void* nativeHandle() const { return handle_; }
    // The loader's text for the last failed open, empty after a successful one.
    const std::string& lastError() const { return lastError_; }

private:
    void* handle_ = nullptr;
    std::string lastError_;
};

}  // namespace velmor
