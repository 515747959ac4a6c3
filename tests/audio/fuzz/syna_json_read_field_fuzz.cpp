// The flat field scan over worker JSON. The first byte picks how many of the following bytes form
// the key; the rest is the text.

#include <cstdlib>

#include "audio/syna/worker_http.h"
#include "fuzz/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t keyLength = std::min<std::size_t>(data[0] % 16, size - 1);
    const std::string_view key(reinterpret_cast<const char*>(data + 1), keyLength);
    const std::string_view json(reinterpret_cast<const char*>(data + 1 + keyLength), size - 1 - keyLength);
    const std::string value = velmor::jsonReadField(json, key);
    if (value.size() > json.size()) std::abort();
    return 0;
}

std::vector<std::string> velmor::fuzz::seeds() {
    return {
        std::string("\x02id") + R"({"id":"job-1","status":"done"})",
        std::string("\x06status") + R"({"id":"job-1","status":"running"})",
        std::string("\x05error") + R"({"status":"error","error":"out of \"memory\"\n"})",
        std::string("\x02id") + R"({"id": 42 })",
        std::string("\x02id") + R"({"id":"cut \)",
    };
}
