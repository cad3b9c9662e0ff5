// The game's own debug views: a tree of views (overlay windows), their
// collapsible sections and the sections' controls, each control bound to a
// debug reference it reads every overlay frame and writes when edited. The
// tree lives in its own record, made on first use (a view may be built
// before the overlay's first frame) and kept for the run; the overlay's
// "DebugView" window draws it. Main thread only.
#pragma once
#include "Files/Debug/DebugRefs.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct json_object;

class DbgControl {
public:
    DbgControl(std::string label, int32_t fullWidth);
    virtual ~DbgControl() = default;
    virtual void Draw() = 0;
    // A section's Copy: the control's values under their references' names.
    virtual void SaveJson(json_object*) {}
    // A section's Paste: the value of a key naming one of its references.
    virtual void LoadJson(const char*, json_object*) {}
    // Marks the script values the control holds for the collector.
    virtual void MarkValues() const {}

    int32_t fullWidth;
    int32_t id;
    int32_t layoutMask = 1;
    std::string label;
};

class DbgSection final : public DbgControl {
public:
    DbgSection(std::string name, bool open) : DbgControl(std::move(name), 0), open(open) {}
    void Draw() override;
    std::vector<std::unique_ptr<DbgControl>> controls;
    class DbgView* owner = nullptr;
    bool open;
};

class DbgView final : public DbgControl {
public:
    DbgView(std::string name, bool visible, int32_t x, int32_t y, int32_t width, int32_t height)
        : DbgControl(std::move(name), 0), visible(visible), x(x), y(y), width(width), height(height)
    {
    }
    void Draw() override;
    void AddSection(std::unique_ptr<DbgSection> section);
    bool visible;
    bool collapsed = false;
    int32_t x, y, width, height;
    std::vector<std::unique_ptr<DbgSection>> sections;
    DbgSection* current = nullptr;
};

// The tree's record.
struct DebugViewTree {
    std::vector<std::unique_ptr<DbgView>> views;
    DbgView* current = nullptr;
};
DebugViewTree& DebugView_Tree();

// Appends to the current section of the current view, making a "Default"
// view and section first when there is none; every addition opens the
// overlay and its views window. Both answer the item added.
DbgControl* DebugView_AddControl(std::unique_ptr<DbgControl> control);
DbgSection* DebugView_AddSection(std::unique_ptr<DbgSection> section);
DbgView* DebugView_AddView(std::unique_ptr<DbgView> view);
// The collector's root scanner over the tree: the values controls hold.
void DebugView_MarkValues();
// The "Views" menu's entries: one a view, ticked while it is visible.
void DebugView_Menu();
// A section's Copy: its controls' values as a JSON object's text.
std::string DbgSection_CopyJson(const DbgSection& section);
// A section's Paste: each key of a JSON object's text to the controls
// whose reference it names; any other text changes nothing.
void DbgSection_PasteJson(const DbgSection& section, const char* text);

// The control kinds (OverlayViewControls.cpp). Each takes a reference that
// exists (the built-ins check handles before they build).
std::unique_ptr<DbgControl> DbgControl_Slider(const DbgRef* ref, const char* label, double min, double max, double step, bool integral);
// Items from a spec text ("Easy,Normal:5,Hard").
std::unique_ptr<DbgControl> DbgControl_DropDownFromSpec(const DbgRef* ref, const char* label, const char* spec);
// Items of the values with the labels (empty labels past the end of them).
std::unique_ptr<DbgControl> DbgControl_DropDownFromValues(const DbgRef* ref, const char* label, const std::vector<const RValue*>& values,
                                                          const std::vector<std::string>& labels);
std::unique_ptr<DbgControl> DbgControl_Watch(const DbgRef* ref, const char* label);
// Full-width text: the reference's value, or the fixed text without one.
std::unique_ptr<DbgControl> DbgControl_Text(const DbgRef* ref, const char* text);
std::unique_ptr<DbgControl> DbgControl_TextSeparator(const DbgRef* ref, const char* text, float alignment);
// kind: 1 string, 2 integer, 3 real.
std::unique_ptr<DbgControl> DbgControl_TextInput(const DbgRef* ref, const char* label, int32_t kind);
std::unique_ptr<DbgControl> DbgControl_Checkbox(const DbgRef* ref, const char* label);
std::unique_ptr<DbgControl> DbgControl_Colour(const DbgRef* ref, const char* label);
std::unique_ptr<DbgControl> DbgControl_Button(const DbgRef* ref, const char* label, int32_t width, int32_t height);
std::unique_ptr<DbgControl> DbgControl_SameLine();
// A sprite's frame (wrapped into its frames) with its name and number, at
// width x height (-1 or 0: from the frame).
std::unique_ptr<DbgControl> DbgControl_Sprite(const DbgRef* sprite, const DbgRef* frame, const char* label, int32_t width, int32_t height);
// What a sprite button shows: its size, the part of the frame's cropped
// image (0 for the whole or the rest), and its colours (red in the low
// byte, alpha in the top).
struct DbgSpritePart {
    int32_t width = 0, height = 0;
    int32_t partX = 0, partY = 0, partWidth = 0, partHeight = 0;
    uint32_t background = 0xFF000000u, tint = 0xFFFFFFFFu;
};
std::unique_ptr<DbgControl> DbgControl_SpriteButton(const DbgRef* callable, const DbgRef* sprite, const DbgRef* frame,
                                                    const DbgSpritePart& part);

// The stepped sliders' conversions: a real to int32, clamped (NaN gives 0).
int32_t DbgControl_ClampToInt(double value);
// The drop-down spec's items: labels and values ("Easy,Normal:5,Hard" gives
// 0, 5, 6).
void DbgControl_ParseSpec(const char* spec, std::vector<std::string>* labels, std::vector<int64_t>* values);
// Text cut to fit size bytes with its zero, at a UTF-8 character's start.
size_t DbgControl_FitUtf8(const char* text, size_t size);
