// Preloaded ahead of SDL, this definition of SDL_CreateRenderer is the one the program's calls reach:
// every renderer is refused with a reason, like SDL on a display where none can be made.

#include <SDL.h>

extern "C" SDL_Renderer* SDL_CreateRenderer(SDL_Window*, int, Uint32) {
    SDL_SetError("no renderer on this display (refused by velmor_refuse_sdl_renderer)");
    return nullptr;
}
