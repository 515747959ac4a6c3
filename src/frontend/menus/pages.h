#pragma once

// The in-game settings and lobby pages drawn inside the pause and main menus. A page never touches
// the renderer, the audio client or the network: it shows the current values of the frame's settings
// mirror and multiplayer panel and writes the player's changes, with a request flag, through its
// binding into the run loop's menu state. Call between ImGui::NewFrame and ImGui::Render, inside an
// open window.

#include <cstddef>
#include <cstdint>

#include "core/frame_records.h"

namespace velmor {

inline constexpr size_t kPlayerNameBufferBytes = 64;   // terminator included
inline constexpr size_t kServerHostBufferBytes = 128;  // terminator included

struct GraphicsPageBinding {
    const RenderFrame* frame = nullptr;
    const bool* portrait = nullptr;
    const InputState* input = nullptr;  // viewport width and height
    int32_t* quality = nullptr;
    uint32_t* frameLimit = nullptr;  // 0 = unlimited
    bool* vsync = nullptr;
    bool* dynamicResolution = nullptr;
    bool* apply = nullptr;
};

struct RayTracingPageBinding {
    const RenderFrame* frame = nullptr;
    bool* enabled = nullptr;
    int32_t* mode = nullptr;     // RayTracingMode value, 0..4
    int32_t* quality = nullptr;  // RayTracingQuality value, 0..3
    bool* shadows = nullptr;
    bool* reflections = nullptr;
    bool* ambientOcclusion = nullptr;
    bool* apply = nullptr;
};

struct AiAudioPageBinding {
    const RenderFrame* frame = nullptr;
    bool* enabled = nullptr;
    int32_t* computeDevice = nullptr;  // 0 auto, 1 NPU, 2 GPU, 3 CPU
    bool* sfx = nullptr;
    bool* ambience = nullptr;
    bool* music = nullptr;
    bool* apply = nullptr;
};

struct MultiplayerPageBinding {
    const RenderFrame* frame = nullptr;
    uint8_t* mapIndex = nullptr;
    bool* mapChange = nullptr;
    bool* joinOrReady = nullptr;
    bool* leave = nullptr;
    char* playerName = nullptr;  // kPlayerNameBufferBytes
    bool* findLobbies = nullptr;
    char* serverHost = nullptr;  // kServerHostBufferBytes
    int32_t* serverPort = nullptr;
};

// Frame-limit choices of the graphics page, in combo order; 0 is "Unlimited".
inline constexpr uint32_t kFrameLimitChoices[] = {30, 45, 60, 90, 120, 144, 165, 240, 250, 0};
// The combo entry showing a limit; limits outside the list show 60.
int frameLimitChoiceIndex(uint32_t maxFps);

// idSuffix ("pause" or "main") keeps the same page unique in both menus.
void drawGraphicsPage(const GraphicsPageBinding& binding, const char* idSuffix, float itemWidth);
void drawRayTracingPage(const RayTracingPageBinding& binding, const char* idSuffix, float itemWidth);
void drawAiAudioPage(const AiAudioPageBinding& binding, const char* idSuffix, float itemWidth);
void drawMultiplayerPage(const MultiplayerPageBinding& binding, const char* idSuffix, float itemWidth,
                         float buttonWidth);

}  // namespace velmor
