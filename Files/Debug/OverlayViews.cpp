// The debug-view tree: views, their sections, the "current" view and
// section new items go into, how views and sections draw (a section's
// Copy and Paste move its values through the clipboard as JSON), and the
// overlay window that draws the tree.
#include "Files/Debug/OverlayViews.h"
#include "Files/Debug/Overlay.h"

#include "Files/StdLib/StdLib.h"
#include "Platform/Window/Window.h"

#include <imgui.h>
#include <json-c/json.h>

#include <cstdio>
#include <cstdlib>

namespace {

DebugViewTree s_tree;
// Every view, section and control takes the next number as its ImGui id.
int32_t s_nextId = 0;

// DebugViewWindow registers under this bit and OpenViews sets it, so both must use the same value
// for an added item to bring the window up.
constexpr uint32_t kViewsWindowBit = 0x100u;

void OpenViews() { Overlay_State().windowMask |= kOverlayShown | kViewsWindowBit; }

DbgView* CurrentViewOrDefault()
{
    // DebugView_AddView makes the new view current, so the return below is not null. The -1, -1
    // leaves the window's place to ImGui.
    if (!s_tree.current) DebugView_AddView(std::make_unique<DbgView>("Default", true, -1, -1, 500, 400));
    return s_tree.current;
}

// Switches the section's layout between full width and two columns.
void SetLayout(bool fullWidth)
{
    if (fullWidth) {
        if (ImGui::GetColumnsCount() != 1) ImGui::Columns(1);
    } else if (ImGui::GetColumnsCount() != 2) {
        ImGui::Columns(2, nullptr, true);
    }
}

void CopySection(const DbgSection& section) { Window_SetClipboardText(DbgSection_CopyJson(section).c_str()); }

void PasteSection(const DbgSection& section)
{
    if (!Window_ClipboardHasText()) return;
    char* text = Window_GetClipboardText();
    if (text) DbgSection_PasteJson(section, text);
    // The clipboard text belongs to this function once fetched; a null one skips the paste and is
    // harmless to free.
    std::free(text);
}

class DebugViewWindow final : public OverlayWindow {
public:
    DebugViewWindow() : OverlayWindow("DebugView", kViewsWindowBit) {}
    // Each view is a window of its own and sets its own next-window state.
    void PreDraw() override {}
    void Draw() override
    {
        for (const auto& v : s_tree.views) {
            ImGui::PushID(v->id);
            v->Draw();
            ImGui::PopID();
        }
    }
};

} // namespace

DbgControl::DbgControl(std::string label, int32_t fullWidth) : fullWidth(fullWidth), id(s_nextId++), label(std::move(label)) {}

DebugViewTree& DebugView_Tree() { return s_tree; }

DbgView* DebugView_AddView(std::unique_ptr<DbgView> view)
{
    s_tree.views.push_back(std::move(view));
    // The tree owns views through unique_ptr, so this raw pointer stays good when the vector grows
    // and moves its elements.
    s_tree.current = s_tree.views.back().get();
    OpenViews();
    return s_tree.current;
}

void DbgView::AddSection(std::unique_ptr<DbgSection> section)
{
    // The owner is set before the move, which leaves section empty.
    section->owner = this;
    sections.push_back(std::move(section));
    current = sections.back().get();
}

DbgSection* DebugView_AddSection(std::unique_ptr<DbgSection> section)
{
    DbgView* view = CurrentViewOrDefault();
    view->AddSection(std::move(section));
    OpenViews();
    return view->current;
}

DbgControl* DebugView_AddControl(std::unique_ptr<DbgControl> control)
{
    DbgView* view = CurrentViewOrDefault();
    // A view added without sections gets an open one here, so the controls line below can rely on
    // current.
    if (!view->current) view->AddSection(std::make_unique<DbgSection>("Default", true));
    view->current->controls.push_back(std::move(control));
    OpenViews();
    return view->current->controls.back().get();
}

void DbgView::Draw()
{
    // A hidden view sets no next-window state: it would fall to the next
    // view's window.
    if (!visible) return;
    // Only -1 for both means unplaced: -1, 50 still sets a position. ImGuiCond_Once lets the user
    // move and resize the window afterwards.
    if (x != -1 || y != -1) ImGui::SetNextWindowPos(ImVec2(float(x), float(y)), ImGuiCond_Once);
    ImGui::SetNextWindowSize(ImVec2(float(width), float(height)), ImGuiCond_Once);
    ImGui::SetNextWindowCollapsed(collapsed, ImGuiCond_Always);
    char title[256];
    // The address after ## keeps views with equal labels as separate windows. Cutting the label to
    // 200 bytes leaves room for that suffix in 256, so a long label cannot push it out.
    std::snprintf(title, sizeof title, "%.200s##%p", label.c_str(), static_cast<void*>(this));
    // The window's close button clears visible; DebugView_Menu can set it again.
    if (ImGui::Begin(title, &visible)) {
        ImGui::BeginChild("##Sections", ImVec2(0, 0), false, 0);
        for (const auto& s : sections) {
            ImGui::PushID(s->id);
            s->Draw();
            ImGui::PopID();
        }
        ImGui::EndChild();
    }
    // Read back between Begin and End, while this window is current. Line by line the field is
    // forced on the window each frame, so without this the user's collapsing would be undone.
    collapsed = ImGui::IsWindowCollapsed();
    // ImGui wants End even when Begin returned false, unlike the child above, which is closed only
    // where it was begun.
    ImGui::End();
}

void DbgSection::Draw()
{
    // The overlap flag lets the two buttons on the header take clicks. DefaultOpen counts only
    // until ImGui has stored a state for the header.
    const ImGuiTreeNodeFlags flags = ImGuiTreeNodeFlags_AllowItemOverlap | (open ? ImGuiTreeNodeFlags_DefaultOpen : 0);
    const bool shown = ImGui::CollapsingHeader(label.c_str(), flags);
    const float right = ImGui::GetWindowContentRegionMax().x;
    // Copy spans 122 to 62 from the right edge and Paste the last 60, leaving a gap of 2. Both
    // come before the return, so a closed section can still be copied and pasted.
    ImGui::SameLine(right - 122.0f);
    if (ImGui::Button("Copy##foo", ImVec2(60, 20))) CopySection(*this);
    ImGui::SameLine(right - 60.0f);
    if (ImGui::Button("Paste##foo", ImVec2(60, 20))) PasteSection(*this);
    if (!shown) return;
    int32_t mode = layoutMask;
    for (const auto& c : controls) {
        ImGui::PushID(c->id);
        // With a mask of 1 only the lowest bit counts: controls with 1, 0, 0, 1 switch to two
        // columns before the second and back before the fourth.
        const int32_t wanted = c->fullWidth & layoutMask;
        if (wanted != mode) SetLayout(wanted != 0);
        c->Draw();
        mode = wanted;
        ImGui::PopID();
    }
    // Ends any columns the last control left open, so the next section's header starts at full
    // width.
    SetLayout(true);
}

void DebugView_MarkValues()
{
    // Hidden views and closed sections are walked too, as their controls still hold values.
    for (const auto& v : s_tree.views)
        for (const auto& s : v->sections)
            for (const auto& c : s->controls) c->MarkValues();
}

void DebugView_Menu()
{
    for (const auto& v : s_tree.views) {
        ImGui::PushID(v->id);
        if (ImGui::MenuItem(v->label.c_str(), nullptr, v->visible)) v->visible = !v->visible;
        ImGui::PopID();
    }
}

std::unique_ptr<OverlayWindow> Overlay_MakeDebugViewWindow() { return std::make_unique<DebugViewWindow>(); }

std::string DbgSection_CopyJson(const DbgSection& section)
{
    json_object* object = json_object_new_object();
    std::string text = "null";
    if (object) {
        for (const auto& c : section.controls) c->SaveJson(object);
        // The returned text belongs to the object, so it is copied into the string before the put
        // below releases it.
        text = json_object_to_json_string_ext(object, JSON_C_TO_STRING_PRETTY);
    }
    json_object_put(object);
    return text;
}

void DbgSection_PasteJson(const DbgSection& section, const char* text)
{
    // Text must not be null, which PasteSection checks. Malformed text parses to null, and an
    // array or number fails the type test.
    json_object* parsed = json_tokener_parse(text);
    if (parsed && json_object_is_type(parsed, json_type_object)) {
        json_object_object_foreach(parsed, key, value)
        {
            // Every control is offered each key, so several bound to one reference can all take
            // it. The value is borrowed from parsed and goes with it below.
            for (const auto& c : section.controls) c->LoadJson(key, value);
        }
    }
    json_object_put(parsed);
}
