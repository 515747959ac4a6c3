// decode -> encode -> decode of every packet type: whatever the decoder accepts, the encoder writes
// back into bytes that decode to the same packet.

#include <cstdlib>

#include "fuzz/fuzz_target.h"
#include "net/fuzz/packet_samples.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmor;
    const auto first = decodeMessage({data, size});
    if (!first) return 0;
    const std::vector<uint8_t> encoded = encodeMessage(first->message, first->sequence);
    // Encoding never grows what was accepted, except a Reject whose missing reason is written as an
    // empty one.
    const bool emptyReject = std::holds_alternative<RejectMessage>(first->message) &&
                             std::get<RejectMessage>(first->message).reason.empty();
    if (encoded.size() > size + (emptyReject ? 1 : 0)) std::abort();
    const auto second = decodeMessage(encoded);
    if (!second || second->message.index() != first->message.index()) std::abort();
    if (encodeMessage(second->message, second->sequence) != encoded) std::abort();
    return 0;
}

std::vector<std::string> velmor::fuzz::seeds() {
    std::vector<std::string> out;
    for (const Message& m : samplePackets()) out.push_back(test::asString(encodeMessage(m, 9)));
    return out;
}
