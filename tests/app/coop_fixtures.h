#pragma once

// Co-op in one process: the lobby server on a real ENet host on its own thread, and one game per
// player (world, client, files and the real frame callback over them) driven by scripted inputs.

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/fake_render_backend.h"
#include "app/frame_callback.h"
#include "audio/builtin_clips.h"
#include "core/save_file.h"
#include "core/temp_dir.h"
#include "game/game_world.h"
#include "game/materials.h"
#include "net/client_layer.h"
#include "net/server/lobby_host.h"

namespace velmor::cooptest {

class LobbyThread {
public:
    explicit LobbyThread(server::LobbyServerConfig config = {})
        : host_([this](const std::string& line) {
              std::lock_guard<std::mutex> lock(mutex_);
              lines_.push_back(line);
          }) {
        server::LobbyHostOptions options;
        options.port = 0;
        options.server = config;
        opened = host_.open(options, error);
        if (opened) thread_ = std::thread([this] { host_.runUntil(stop_); });
    }
    ~LobbyThread() { stop(); }
    LobbyThread(const LobbyThread&) = delete;
    LobbyThread& operator=(const LobbyThread&) = delete;

    // Stops serving and says goodbye to every client.
    void stop() {
        if (!thread_.joinable()) return;
        stop_ = true;
        thread_.join();
        host_.close();
    }
    uint16_t port() const { return host_.port(); }
    bool hasLine(const std::string& part) const {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const std::string& line : lines_) {
            if (line.find(part) != std::string::npos) return true;
        }
        return false;
    }

    bool opened = false;
    std::string error;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::atomic<bool> stop_{false};
    server::LobbyHost host_;
    std::thread thread_;
};

// main's objects for one player without audio or GPU, in its own temporary base directory.
struct CoopGame {
    CoopGame() {
        const char* argv[] = {"norvastel"};
        options = parseRunOptions(1, argv);
        config = buildRendererConfig(options, settings);
        applyQualityPreset(quality, settings, world);
        telemetry = std::make_unique<TelemetryWriter>(dir / kTelemetryFileName);
        state.previousPosition = world.position;
        state.lastClientState = client.state();
        context = std::make_unique<FrameCallbackContext>(
            FrameCallbackContext{world, client, settings, settingsPath, savePath, backend, config, quality,
                                 capabilities, options, materials, nullptr, clips, *telemetry, state});
    }

    bool step(const InputState& input = {}, float dt = 1.0f / 60.0f) {
        frame = RenderFrame{};
        return frameCallback(*context, dt, input, frame);
    }

    coretest::TempDir dir;
    std::filesystem::path settingsPath = dir / kSettingsFileName;
    std::filesystem::path savePath = dir / kSaveFileName;
    GameWorld world;
    MultiplayerClientLayer client;
    GameSettings settings;
    coretest::FakeRenderBackend backend;
    RendererConfig config;
    QualityState quality;
    RayTracingCapabilities capabilities;
    RunOptions options;
    MaterialTextureSet materials;
    BuiltInClips clips;
    std::unique_ptr<TelemetryWriter> telemetry;
    FrameCallbackState state;
    std::unique_ptr<FrameCallbackContext> context;
    RenderFrame frame;
};

inline InputState connectInput(uint16_t port, const char* name) {
    InputState input;
    input.connectRequested = true;
    input.serverHost = "127.0.0.1";
    input.serverPort = port;
    input.playerName = name;
    return input;
}

// Runs frames of every game (each with its own input from `input`, default none) until `done` holds;
// false when it never did within the frame budget. The short sleep lets the server thread answer.
inline bool runUntil(const std::vector<CoopGame*>& games, const std::function<bool()>& done,
                     const std::function<InputState(size_t game)>& input = {}, int maxFrames = 1500) {
    for (int frame = 0; frame < maxFrames; ++frame) {
        for (size_t i = 0; i < games.size(); ++i) games[i]->step(input ? input(i) : InputState{});
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// Eye positions of the remote avatars drawn in a frame, found by their torsos (suit colour, 0.78 m
// tall), whose centre hangs 0.72 m below the eye.
inline std::vector<vec3> avatarEyes(const RenderFrame& frame) {
    std::vector<vec3> eyes;
    for (const SceneObject& object : frame.objects) {
        const vec4& c = object.color;
        if (std::fabs(c.x - 0.1f) > 1e-6f || std::fabs(c.y - 0.42f) > 1e-6f || std::fabs(c.z - 0.54f) > 1e-6f) continue;
        const float* column1 = object.model.m[1];
        const float height = std::sqrt(column1[0] * column1[0] + column1[1] * column1[1] + column1[2] * column1[2]);
        if (std::fabs(height - 0.78f) > 1e-4f) continue;
        eyes.push_back(vec3{object.model.m[3][0], object.model.m[3][1] + 0.72f, object.model.m[3][2]});
    }
    return eyes;
}

}  // namespace velmor::cooptest
