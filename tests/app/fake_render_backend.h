#pragma once

// A render backend that draws nothing: it records the live-switch calls made on it and answers with
// scripted results, so the frame callback can be driven without a GPU. Texture uploads are kept and
// get ids from 2 upwards (1 is the renderer's white fallback texture).

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "render/render_backend.h"

namespace velmor::coretest {

class FakeRenderBackend final : public IRenderBackend {
public:
    struct Answer {
        bool ok = true;
        std::string message;
    };

    // Scripted answers, used front to back; an empty queue answers {true, ""}.
    std::deque<Answer> vsyncAnswers;
    std::deque<Answer> rayTracingAnswers;

    std::vector<bool> vsyncCalls;
    std::vector<uint32_t> targetFpsCalls;
    std::vector<RayTracingSettings> rayTracingCalls;

    // initialize and the game loop.
    bool initializeResult = true;
    std::vector<RendererConfig> initializeCalls;
    std::vector<RendererConfig>* configLog = nullptr;  // also receives every configuration, if set
    float frameDt = 1.0f / 60.0f;  // every frame of runGame
    uint64_t maxFrames = 2000;     // runGame gives up after this many frames
    // Runs after each frame with the frame the callback filled; false ends runGame (lets a test pace
    // the loop or stop it once something arrived from another thread).
    std::function<bool(const RenderFrame&)> afterFrame;
    // The input of frame n (1-based), as the menus would have left it; empty = a default InputState.
    std::function<InputState(uint64_t frame)> inputFor;
    int runResult = 0;
    uint64_t framesRun = 0;
    // A clock the test reads as the program's steady clock: each drawn frame advances it this much.
    int64_t* wallClockNs = nullptr;
    int64_t frameWallNs = 0;

    RayTracingCapabilities capabilities;
    RayTracingState rayState;
    UpscalerAvailability availability;
    UpscalingState upscaling;
    std::string gpu = "Fake GPU";

    std::vector<TextureData> uploads;
    bool failUploads = false;
    uint32_t nextTexture = 2;

    bool initialize(const RendererConfig& config) override {
        initializeCalls.push_back(config);
        if (configLog != nullptr) configLog->push_back(config);
        return initializeResult;
    }
    int runBenchmark(bool, double) override { return 0; }
    // Fresh input and frame each time, as the real loop; ends when the callback says so.
    int runGame(const FrameCallback& callback) override {
        while (framesRun < maxFrames) {
            RenderFrame frame;
            ++framesRun;
            if (!callback(frameDt, inputFor ? inputFor(framesRun) : InputState{}, frame)) break;
            if (wallClockNs != nullptr) *wallClockNs += frameWallNs;  // the frame's draw and present
            if (afterFrame && !afterFrame(frame)) break;
        }
        return runResult;
    }
    int runEditor(const FrameCallback&) override { return 0; }
    uint32_t uploadMesh(const MeshData&) override { return 0; }
    void destroyMesh(uint32_t) override {}
    uint32_t uploadTexture(const TextureData& texture) override {
        uploads.push_back(texture);
        if (failUploads) return 0;
        return nextTexture++;
    }
    uint64_t textureHandle(uint32_t texture) override { return texture; }
    std::string_view backendName() const override { return "Fake"; }
    const std::string& gpuName() const override { return gpu; }
    size_t workerCount() const override { return 0; }
    uint32_t gpuCount() const override { return 1; }
    bool isMultiGpuActive() const override { return false; }
    std::string_view multiGpuStatus() const override { return "Single GPU"; }
    const RayTracingCapabilities& rayTracingCapabilities() const override { return capabilities; }
    const RayTracingState& rayTracingState() const override { return rayState; }
    const UpscalerAvailability& upscalerAvailability() const override { return availability; }
    const UpscalingState& upscalingState() const override { return upscaling; }
    bool setRayTracingLive(const RayTracingSettings& settings, std::string& message) override {
        rayTracingCalls.push_back(settings);
        return answer(rayTracingAnswers, message);
    }
    bool setUpscalingLive(const UpscalingSettings&, std::string&) override { return false; }
    bool setVsync(bool enabled, std::string& message) override {
        vsyncCalls.push_back(enabled);
        return answer(vsyncAnswers, message);
    }
    void setTargetFps(uint32_t fps) override { targetFpsCalls.push_back(fps); }
    uint64_t upscalerDispatchCount() const override { return 0; }

private:
    static bool answer(std::deque<Answer>& answers, std::string& message) {
        if (answers.empty()) return true;
        const Answer next = answers.front();
        answers.pop_front();
        message = next.message;
        return next.ok;
    }
};

}  // namespace velmor::coretest
