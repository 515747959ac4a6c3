// Loses one heap block of a size nothing else allocates, so that LeakSanitizer's report of it can only
// be this program's. The sanitizer build runs it to show that a leak of ours still fails the run.

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t kLostBytes = 4243;  // the report says "Direct leak of 4243 byte(s)"

// Out of line, so that no register or stack slot of main keeps the address until the leak check.
[[gnu::noinline]] void loseBlock() {
    char* volatile block = static_cast<char*>(std::malloc(kLostBytes));
    if (block != nullptr) std::memset(block, 0x5a, kLostBytes);
    block = nullptr;
}

}  // namespace

int main() {
    loseBlock();
    std::puts("own_leak: one block lost");
    return 0;
}
