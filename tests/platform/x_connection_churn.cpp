// Opens and closes connections to the X server in $DISPLAY one after another, as tests and the game's
// own start do, and counts the ones the server refused.   x_connection_churn [COUNT]
// Exits 0 only when every connection was accepted.

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const long count = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 2000;
    long refused = 0;
    for (long i = 0; i < count; ++i) {
        Display* display = XOpenDisplay(nullptr);
        if (display == nullptr) {
            ++refused;
            continue;
        }
        XCloseDisplay(display);
    }
    std::printf("[x_connection_churn] connections=%ld refused=%ld\n", count, refused);
    return refused == 0 && count > 0 ? 0 : 1;
}
