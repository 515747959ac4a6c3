/*
 * Tests fill rayCapabilities and upscalers before create, which copies them into the state.
 * runtimeRoot and report are instead read on every service call, so changing them after create
 * shapes the next lookup or probe. create installs the services before building the controls, and
 * building the controls can already call them; that is why several tests reset runtimeLookups or
 * probedModes right after create. Tests then drive controls through select and press and read the
 * results from warnings, probedModes and the settings file.
 */
#pragma once

// A launcher state over a temporary settings file, with every outside call replaced: warnings are
// recorded, the generated-audio runtime root and the backend report are whatever the test sets.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/settings.h"
#include "core/temp_dir.h"
#include "frontend/launcher/launcher_state.h"

namespace velmor::launcher::test {

struct Warning {
    std::string title;
    std::string text;
};

class LauncherFixture {
public:
    void create(const GameSettings& settings = {}) {
        state.settings = settings;
        state.settingsPath = dir / kSettingsFileName;
        state.rayCapabilities = rayCapabilities;
        state.upscalers = upscalers;
        // The lambdas capture this, so a fixture must stay where it is once create has run; a copy
        // would still report to the original.
        state.services.showWarning = [this](const std::string& title, const std::string& text) {
            warnings.push_back({title, text});
        };
        state.services.detectAudioRuntime = [this] {
            ++runtimeLookups;
            return runtimeRoot;
        };
        state.services.probeAudioBackends = [this](const std::filesystem::path&, uint8_t mode) {
            probedModes.push_back(mode);
            return report;
        };
        completeServices(state.services);
        createLauncherControls(state);
    }

    // Throws instead of returning null, so a wrong id fails the test at once.
    Control& control(int id) {
        Control* found = findControl(state, id);
        if (found == nullptr) throw std::runtime_error("no control " + std::to_string(id));
        return *found;
    }
    void select(int id, int index) {
        control(id).selected = index;
        launcherCommand(state, id, kSelectionChanged);
    }
    void press(int id) { launcherCommand(state, id, kClicked); }
    // The temporary directory starts empty, so the file existing means this state wrote it.
    bool saved() const { return std::filesystem::exists(state.settingsPath); }
    GameSettings savedSettings() const {
        GameSettings read;
        loadSettings(state.settingsPath, read);
        return read;
    }
    const std::string& text(size_t label) const { return state.controls[label].text; }

    coretest::TempDir dir;
    RayTracingCapabilities rayCapabilities;
    UpscalerAvailability upscalers;
    std::filesystem::path runtimeRoot;  // empty = no generated-audio runtime
    AudioBackendReport report;
    LauncherState state;
    std::vector<Warning> warnings;
    std::vector<uint8_t> probedModes;
    int runtimeLookups = 0;
};

}  // namespace velmor::launcher::test
