// Chunked transfer bodies as the worker might send them, sizes and extensions included.

#include <cstdlib>

#include "audio/syna/worker_http.h"
#include "fuzz/fuzz_target.h"
#include "worker_double.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> input(data, data + size);
    const std::vector<std::uint8_t> output = velmor::decodeChunkedBody(input);
    // Every decoded byte comes from the input, with at least one size line besides.
    if (!output.empty() && output.size() + 3 > size) std::abort();
    return 0;
}

std::vector<std::string> velmor::fuzz::seeds() {
    const std::string reply = velmor::tools::chunkedReply(200, {"Wiki", "pedia", std::string(300, 'z')}).bytes;
    return {
        reply.substr(reply.find("\r\n\r\n") + 4),
        "4;ext=1\r\nWiki\r\n0\r\nTrailer: x\r\n\r\n",
        "ffffffffffffffff\r\nab\r\n",
        "3\r\nabc",
    };
}
