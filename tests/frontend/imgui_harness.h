#pragma once

// Dear ImGui without a window or GPU: a context with a built font atlas, a display size, and mouse
// input fed frame by frame. Widgets are found by their identifier by sweeping the mouse over a window
// and watching which item the library reports as hovered, so tests click exactly what a player would.

#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

namespace velmor::test {

class HeadlessGui {
public:
    explicit HeadlessGui(ImVec2 displaySize = ImVec2(1280, 720)) {
        previous_ = ImGui::GetCurrentContext();
        context_ = ImGui::CreateContext();
        ImGui::SetCurrentContext(context_);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.LogFilename = nullptr;
        io.DisplaySize = displaySize;
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        io.MousePos = ImVec2(-1, -1);
    }
    ~HeadlessGui() {
        ImGui::DestroyContext(context_);
        ImGui::SetCurrentContext(previous_);
    }
    HeadlessGui(const HeadlessGui&) = delete;
    HeadlessGui& operator=(const HeadlessGui&) = delete;

    using Draw = std::function<void()>;

    void frame(const Draw& draw) {
        ImGui::NewFrame();
        draw();
        ImGui::Render();
    }

    // Every text one frame renders (labels, values, combo previews, progress overlays) up to the end
    // of the first window it draws, through the library's own text log: the log ends with that
    // window and hands its text over as clipboard text.
    std::string renderedText(const Draw& draw) {
        frame(draw);  // auto-sized windows draw nothing on their first frame
        ImGuiIO& io = ImGui::GetIO();
        std::string text;
        io.ClipboardUserData = &text;
        io.SetClipboardTextFn = [](void* user, const char* logged) { *static_cast<std::string*>(user) += logged; };
        ImGui::NewFrame();
        ImGui::LogToClipboard();
        draw();
        if (GImGui->LogEnabled) ImGui::LogFinish();
        ImGui::Render();
        io.SetClipboardTextFn = nullptr;
        io.ClipboardUserData = nullptr;
        return text;
    }

    // The identifier a label gets inside a window, through any pushed labels (tree nodes) before it.
    static ImGuiID idIn(const char* windowName, std::initializer_list<const char*> labels) {
        ImGuiID seed = ImHashStr(windowName);
        for (const char* label : labels) seed = ImHashStr(label, 0, seed);
        return seed;
    }

    // Where the item with the identifier sits, by sweeping the window top to bottom at a few
    // indents; empty when it is not drawn (or fully covered).
    std::optional<ImVec2> locate(const char* windowName, ImGuiID id, const Draw& draw) {
        frame(draw);
        frame(draw);
        ImGuiWindow* window = ImGui::FindWindowByName(windowName);
        if (window == nullptr || !window->Active) return std::nullopt;
        const ImVec2 pos = window->Pos;
        const ImVec2 size = window->Size;
        std::optional<float> first;
        float last = 0.0f;
        float column = 0.0f;
        for (float y = pos.y + 1.0f; y < pos.y + size.y; y += 2.0f) {
            bool hit = false;
            for (float x : {12.0f, 36.0f, 60.0f, 90.0f}) {
                if (first && x != column) continue;
                if (x >= size.x) break;
                ImGui::GetIO().MousePos = ImVec2(pos.x + x, y);
                frame(draw);
                if (GImGui->HoveredId == id) {
                    hit = true;
                    column = x;
                    break;
                }
            }
            if (hit) {
                if (!first) first = y;
                last = y;
            } else if (first) {
                break;
            }
        }
        ImGui::GetIO().MousePos = ImVec2(-1, -1);
        if (!first) return std::nullopt;
        return ImVec2(pos.x + column, (*first + last) * 0.5f);
    }

    // Press and release the left button at a point, one frame each, then a frame with the mouse away.
    void click(ImVec2 at, const Draw& draw) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = at;
        frame(draw);
        io.MouseDown[0] = true;
        frame(draw);
        io.MouseDown[0] = false;
        frame(draw);
        io.MousePos = ImVec2(-1, -1);
    }

    // Locate and click; false when the item is not there.
    bool clickItem(const char* windowName, ImGuiID id, const Draw& draw) {
        const std::optional<ImVec2> at = locate(windowName, id, draw);
        if (!at) return false;
        click(*at, draw);
        return true;
    }

    // Open a combo and pick its entry `index` (entries are pushed by index inside the popup).
    bool selectComboItem(const char* windowName, ImGuiID comboId, int index, const char* itemText, const Draw& draw) {
        if (!clickItem(windowName, comboId, draw)) return false;
        char popupName[32];
        ImFormatString(popupName, sizeof(popupName), "##Combo_%02d", 0);
        const ImGuiID popupSeed = ImHashStr(popupName);
        const ImGuiID itemId = ImHashStr(itemText, 0, ImHashData(&index, sizeof(index), popupSeed));
        // The popup must stay open while it is swept: locate's frames keep the mouse button up.
        return clickItem(popupName, itemId, draw);
    }

    static bool windowDrawn(const char* name) {
        ImGuiWindow* window = ImGui::FindWindowByName(name);
        return window != nullptr && window->Active;
    }

private:
    ImGuiContext* previous_ = nullptr;
    ImGuiContext* context_ = nullptr;
};

// Draws the body inside a plain window at the top-left, as the menus host the pages.
inline HeadlessGui::Draw inHostWindow(const char* name, std::function<void()> body) {
    return [name, body = std::move(body)] {
        ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
        ImGui::Begin(name, nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize |
                                        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove);
        body();
        ImGui::End();
    };
}

}  // namespace velmor::test
