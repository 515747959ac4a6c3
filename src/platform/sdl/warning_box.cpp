/*
 * Keeps a mutex-guarded, process-wide queue of warnings and draws its front entry as a Dear ImGui
 * modal. ShowWarningBox tries the system box first and posts to the queue only when that fails.
 * Any thread may post, while drawPendingWarning runs once per GUI frame and removes the front
 * entry only after OK or Enter.
 */
#include "platform/sdl/warning_box.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

#include "platform/sdl/sdl3_video.h"

namespace velmor::sdl {
namespace {

constexpr float kTextWidth = 520.0f;   // wraps the longest warning into a few readable lines
constexpr float kDisplayMargin = 40.0f;
constexpr float kOkWidth = 110.0f;
const ImVec2 kPadding(16.0f, 14.0f);

struct Warning {
    std::string title;
    std::string text;
    uint64_t serial = 0;  // gives each box its own popup, so the next one opens afresh
};

struct WarningQueue {
    std::mutex mutex;
    std::deque<Warning> waiting;
    uint64_t nextSerial = 1;
};

WarningQueue& queue() {
    // A function-local static, so the queue is built on first use whatever the order of static
    // initialisation.
    static WarningQueue instance;
    return instance;
}

}  // namespace

void ShowWarningBox(const std::string& title, const std::string& text, SDL_Window* parent) {
    if (!ShowSimpleMessageBox(kMessageBoxWarning, title.c_str(), text.c_str(), parent)) postWarning(title, text);
}

void postWarning(const std::string& title, const std::string& text) {
    WarningQueue& q = queue();
    std::lock_guard<std::mutex> lock(q.mutex);
    q.waiting.push_back({title, text, q.nextSerial++});
}

bool warningPending() {
    WarningQueue& q = queue();
    std::lock_guard<std::mutex> lock(q.mutex);
    return !q.waiting.empty();
}

void discardPendingWarnings() {
    WarningQueue& q = queue();
    std::lock_guard<std::mutex> lock(q.mutex);
    q.waiting.clear();
}

bool drawPendingWarning(bool confirm) {
    // The front warning is copied under the lock and drawn without it, so posting from other
    // threads never waits on ImGui.
    Warning warning;
    {
        WarningQueue& q = queue();
        std::lock_guard<std::mutex> lock(q.mutex);
        if (q.waiting.empty()) return false;
        warning = q.waiting.front();
    }
    // After "###", ImGui builds the popup's ID from the serial alone while still showing the
    // title, so two warnings with the same title get separate popups.
    const std::string popup = warning.title + "###VelmorWarning" + std::to_string(warning.serial);
    if (!ImGui::IsPopupOpen(popup.c_str())) ImGui::OpenPopup(popup.c_str());

    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(std::floor(io.DisplaySize.x * 0.5f), std::floor(io.DisplaySize.y * 0.5f)),
                            ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    bool dismissed = false;
    const ImGuiWindowFlags flags = ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoCollapse;
    // Padding and an edge of its own: the launcher's page window has neither.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, kPadding);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    const bool open = ImGui::BeginPopupModal(popup.c_str(), nullptr, flags);
    ImGui::PopStyleVar(2);
    if (open) {
        // The wrap width is clamped to 120 to 520 pixels: on a 400-pixel display it is 400 - 80 =
        // 320, and on a 150-pixel display the floor of 120 applies.
        const float width = std::max(120.0f, std::min(kTextWidth, io.DisplaySize.x - 2.0f * kDisplayMargin));
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
        ImGui::TextUnformatted(warning.text.c_str());
        ImGui::PopTextWrapPos();
        ImGui::Spacing();
        ImGui::Separator();
        ImGui::Spacing();
        // Bottom right, where a message box keeps its button.
        const float right = ImGui::GetWindowContentRegionMax().x;
        ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), std::floor(right - kOkWidth)));
        const int enterKey = ImGui::GetKeyIndex(ImGuiKey_Enter);
        // The Enter check ignores key repeat, so holding the key dismisses at most one warning per
        // press.
        const bool enter = confirm || (enterKey >= 0 && ImGui::IsKeyPressed(enterKey, false));
        if (ImGui::Button("OK", ImVec2(kOkWidth, 0.0f)) || enter) {
            dismissed = true;
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
    if (!dismissed) return true;
    WarningQueue& q = queue();
    std::lock_guard<std::mutex> lock(q.mutex);
    // The front entry is popped only if it is still the warning drawn here; otherwise a discard or
    // another dismissal in between would cause a newer warning to be removed.
    if (!q.waiting.empty() && q.waiting.front().serial == warning.serial) q.waiting.pop_front();
    return !q.waiting.empty();
}

}  // namespace velmor::sdl
