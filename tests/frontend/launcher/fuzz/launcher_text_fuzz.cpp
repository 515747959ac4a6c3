// GPU, adapter and reason texts reach the launcher's labels from drivers and plugin probes, as any
// bytes at all. Whatever comes in, the label text must be valid UTF-8 (the GUI library reads it as
// such), and text that already was valid must pass unchanged.

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/launcher/launcher_state.h"
#include "fuzz/fuzz_target.h"

namespace {

using velmor::launcher::displayText;
using velmor::launcher::utf8ToWide;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string shown = displayText(input);
    // Shown text is valid UTF-8: reading it again changes nothing.
    if (displayText(shown) != shown) std::abort();
    // Every input character survives the round trip through wide characters.
    if (utf8ToWide(shown) != utf8ToWide(input)) std::abort();
    return 0;
}

std::vector<std::string> velmor::fuzz::seeds() {
    return {"", "llvmpipe (LLVM 15.0.6, 256 bits)", "Radeon\xE2\x84\xA2 RX 570", "GPU \xE9", "\xC0\x80",
            "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82"};
}
