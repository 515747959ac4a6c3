// Whole worker replies: status line, header block, chunked or plain body.

#include <cstdlib>
#include <stdexcept>

#include "audio/syna/worker_http.h"
#include "fuzz/fuzz_target.h"
#include "worker_double.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    try {
        const velmor::HttpResponse response = velmor::parseHttpResponse(raw);
        // The header block is the reply's start and the body can only shrink when de-chunked.
        if (raw.substr(0, response.headers.size()) != response.headers) std::abort();
        if (response.body.size() + response.headers.size() + 4 > size) std::abort();
    } catch (const std::runtime_error&) {
    }
    return 0;
}

std::vector<std::string> velmor::fuzz::seeds() {
    using namespace velmor::tools;
    const std::vector<std::uint8_t> wav = synthesiseWav(0.01f, 4);
    return {
        httpReply(200, R"({"status":"ok"})").bytes,
        httpReply(503, "{}").bytes,
        httpReply(200, std::string(wav.begin(), wav.end()), "audio/wav").bytes,
        chunkedReply(200, {"{\"id\":", "\"job-1\"}"}, "transfer-ENCODING: Chunked").bytes,
        "garbage\r\n\r\n",
        "HTTP/1.1 200 OK\r\n",
    };
}
