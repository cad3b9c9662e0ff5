// The dbg_* built-ins called as the interpreter calls them: their argument
// checks and errors, the null control of a handle not made yet, one control
// a reference of an array, the current view and section as items go, the
// delete, exists and set built-ins on live and stale handles, and the
// gamepad answer; the sprite controls' frame, size and page part as drawn;
// then the controls' own conversions (the drop-down spec,
// the clamped int32 of the stepped sliders, the edit buffer's UTF-8 cut).
#include "Files/Debug/DebugRefs.h"
#include "Files/Debug/DebugTools.h"
#include "Files/Debug/OverlayViews.h"
#include "Files/Graphics/Graphics.h"
#include "Files/Graphics_API/DirectX11/Graphics.h"
#include "tests/Script/GCFixture.h"
#include "tests/support/BuiltinInvoke.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <utility>
#include <string>
#include <vector>

namespace debug_view_builtins_test {
namespace {

class DebugViewBuiltinsTest : public GCTest {
protected:
    void SetUp() override
    {
        GCTest::SetUp();
        int index = -1;
        if (!Function_FindIndex("ref_create", &index)) DbgRef_InitFunctions();
        if (!Function_FindIndex("dbg_view", &index)) DebugView_InitFunctions();
        if (!Function_FindIndex("show_debug_overlay", &index)) DebugOverlay_InitFunctions();
        SetNumber("speed", 2);
        RValue result;
        std::vector<RValue> args = {Global(), Text("speed")};
        EXPECT_EQ(Builtin_Invoke("ref_create", args, &result), "");
        speed = result;
        // A handle at the table's count that is still below its capacity.
        if (DbgRef_Count() == DbgRef_Capacity()) {
            EXPECT_EQ(Builtin_Invoke("ref_create", args, &result), "");
        }
    }
    void TearDown() override
    {
        DebugView_Tree().views.clear();
        DebugView_Tree().current = nullptr;
        GCTest::TearDown();
    }
    void SetNumber(const char* name, double d)
    {
        RValue v = RValue_Number(d);
        global->SetMember(name, &v, 0);
    }
    RValue Global() const
    {
        RValue v = RValue_Undefined();
        v.kind = VALUE_OBJECT;
        v.obj = global;
        return v;
    }
    static RValue Text(const char* s) { return Str(s); }
    // Calls the built-in; its error text, "" when none.
    static std::string Call(const char* name, std::vector<RValue> args, RValue* result = nullptr)
    {
        RValue r;
        const std::string error = Builtin_Invoke(name, args, &r);
        for (RValue& a : args) ValueFree(&a);
        if (result) *result = r;
        else ValueFree(&r);
        return error;
    }
    static void* Made(const char* name, std::vector<RValue> args)
    {
        RValue r;
        EXPECT_EQ(Call(name, std::move(args), &r), "") << name;
        EXPECT_EQ(r.Kind(), VALUE_PTR) << name;
        return r.Kind() == VALUE_PTR ? r.ptr : nullptr;
    }
    static bool Answer(const char* name, void* handle)
    {
        RValue r;
        EXPECT_EQ(Call(name, {RValue_Ptr(handle)}, &r), "");
        EXPECT_EQ(r.Kind(), VALUE_BOOL) << name;
        return r.real != 0;
    }
    RValue speed = RValue_Undefined();
};

TEST_F(DebugViewBuiltinsTest, ArgumentsAreCheckedBeforeAnythingIsMade)
{
    const int32_t capacity = DbgRef_Capacity();
    const std::string past = std::to_string(capacity);
    auto numbers = [](double a, double b) {
        RValue v = RValue_Undefined();
        Array_CreateNumbers(&v, 2, a, b);
        return v;
    };
    auto refs = [](double a) {
        RValue v = RValue_Undefined();
        Array_CreateNumbers(&v, 1, a);
        return v;
    };
    struct Case {
        const char* builtin;
        std::vector<RValue> args;
        std::string error;   // its start
    };
    const double live = RValue_RefIndex(&speed);
    const std::vector<Case> cases = {
        {"dbg_view", {Text("v")}, "dbg_view: argument 2 is missing"},
        {"dbg_section", {}, "dbg_section: argument 1 is missing"},
        {"dbg_text", {}, "dbg_text: argument 1 is missing"},
        {"dbg_text_separator", {}, "dbg_text_separator: argument 1 is missing"},
        {"dbg_slider", {}, "dbg_slider: argument 1 is missing"},
        {"dbg_drop_down", {speed}, "dbg_drop_down: argument 2 is missing"},
        {"dbg_button", {Text("b")}, "dbg_button: argument 2 is missing"},
        {"dbg_slider", {RValue_Ref(REFTAG_DBGREF, capacity)},
         "dbg_slider argument 1 invalid reference to (dbgref) - requested " + past + " max is " + past},
        {"dbg_slider_int", {RValue_Number(-1)}, "dbg_slider_int argument 1 invalid reference to (dbgref) - requested -1 max is " + past},
        {"dbg_watch", {numbers(live, capacity + 3)},
         "dbg_watch argument 2 invalid reference to (dbgref) - requested " + std::to_string(capacity + 3) + " max is " + past},
        {"dbg_checkbox", {RValue_Undefined()}, "dbg_checkbox argument 1 incorrect type (undefined)"},
        {"dbg_colour", {RValue_Ref(REFTAG_SPRITE, 0)}, "dbg_colour argument 1 incorrect type"},
        {"dbg_drop_down", {speed, Text("a,b"), refs(1)},
         "dbg_drop_down :: when value array is not provided, label array is not supported."},
        {"dbg_button", {Text("b"), RValue_Number(1e6)}, "argument 1 needs to be function"},
        {"dbg_button", {Text("b"), RValue_Ref(REFTAG_DBGREF, capacity)},
         "dbg_button argument 2 invalid reference to (dbgref) - requested " + past + " max is " + past},
        {"dbg_button", {Text("b"), RValue_Ref(REFTAG_SPRITE, 0)}, "dbg_button argument 2 incorrect type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.builtin + (" " + c.error));
        std::vector<RValue> args;
        for (const RValue& a : c.args) {
            RValue copy = RValue_Unset();
            ValueCopy(&copy, &a);
            args.push_back(copy);
        }
        RValue result;
        const std::string error = Call(c.builtin, args, &result);
        EXPECT_EQ(error.substr(0, c.error.size()), c.error);
        EXPECT_TRUE(DebugView_Tree().views.empty()) << "something was made";
        ValueFree(&result);
    }
    for (const Case& c : cases)
        for (const RValue& a : c.args) {
            RValue v = a;
            ValueFree(&v);
        }
}

TEST_F(DebugViewBuiltinsTest, ControlsGoIntoTheCurrentSectionOfADefaultView)
{
    // A handle at the table's count names no reference yet: a null control,
    // and nothing is made.
    RValue result;
    ASSERT_EQ(Call("dbg_slider", {RValue_Ref(REFTAG_DBGREF, DbgRef_Count())}, &result), "");
    EXPECT_EQ(result.Kind(), VALUE_PTR);
    EXPECT_EQ(result.ptr, nullptr);
    // A string callable makes nothing and answers undefined.
    ASSERT_EQ(Call("dbg_button", {Text("b"), Text("not a function")}, &result), "");
    EXPECT_EQ(result.Kind(), VALUE_UNDEFINED);
    EXPECT_TRUE(DebugView_Tree().views.empty());

    // An array of three references: three sliders, the third answered, in
    // a "Default" section of a "Default" 500 x 400 view.
    RValue three = RValue_Undefined();
    const double h = RValue_RefIndex(&speed);
    Array_CreateNumbers(&three, 3, h, h, h);
    void* last = Made("dbg_slider", {three, RValue_Number(0), RValue_Number(10), RValue_Undefined(), RValue_Number(2)});
    DebugViewTree& tree = DebugView_Tree();
    ASSERT_EQ(tree.views.size(), 1u);
    const DbgView& view = *tree.views[0];
    EXPECT_EQ(view.label, "Default");
    EXPECT_EQ(view.width, 500);
    EXPECT_EQ(view.height, 400);
    EXPECT_TRUE(view.visible);
    ASSERT_EQ(view.sections.size(), 1u);
    EXPECT_EQ(view.sections[0]->label, "Default");
    EXPECT_TRUE(view.sections[0]->open);
    ASSERT_EQ(view.sections[0]->controls.size(), 3u);
    EXPECT_EQ(view.sections[0]->controls[2].get(), last);
    // Controls label with the reference's name unless given one; a number
    // given to dbg_text is its fixed text.
    EXPECT_EQ(view.sections[0]->controls[0]->label, "speed");
    void* text = Made("dbg_text", {RValue_Number(5)});
    EXPECT_EQ(static_cast<DbgControl*>(text)->label, "5");
    EXPECT_EQ(static_cast<DbgControl*>(text)->fullWidth, 1);
    // dbg_view twice, then a control: a "Default" section of the second view.
    Made("dbg_view", {Text("one"), RValue_Bool(true)});
    void* second = Made("dbg_view", {Text("two"), RValue_Bool(false), RValue_Number(-1), RValue_Number(10)});
    Made("dbg_watch", {speed, Text("watched")});
    const DbgView& two = *static_cast<DbgView*>(second);
    EXPECT_FALSE(two.visible);
    EXPECT_EQ(two.x, -1);
    EXPECT_EQ(two.y, 10);
    ASSERT_EQ(two.sections.size(), 1u);
    EXPECT_EQ(two.sections[0]->label, "Default");
    ASSERT_EQ(two.sections[0]->controls.size(), 1u);
    EXPECT_EQ(two.sections[0]->controls[0]->label, "watched");
    EXPECT_TRUE(tree.views[1]->sections.empty());
}

TEST_F(DebugViewBuiltinsTest, DeletionMovesTheCurrentItemAndStaleHandlesAnswerFalse)
{
    void* view = Made("dbg_view", {Text("v"), RValue_Bool(true)});
    void* a = Made("dbg_section", {Text("a")});
    void* b = Made("dbg_section", {Text("b"), RValue_Bool(false)});
    void* c = Made("dbg_section", {Text("c")});
    EXPECT_FALSE(static_cast<DbgSection*>(b)->open);
    EXPECT_TRUE(Answer("dbg_set_section", b));
    // The current section deleted: the one after it becomes current; the
    // last one deleted: the one before it.
    EXPECT_TRUE(Answer("dbg_section_delete", b));
    EXPECT_EQ(static_cast<DbgView*>(view)->current, c);
    EXPECT_TRUE(Answer("dbg_section_delete", c));
    EXPECT_EQ(static_cast<DbgView*>(view)->current, a);
    void* control = Made("dbg_checkbox", {speed});
    ASSERT_EQ(static_cast<DbgSection*>(a)->controls.size(), 1u);
    EXPECT_TRUE(Answer("dbg_control_exists", control));
    // dbg_control_delete removes and still answers false.
    EXPECT_FALSE(Answer("dbg_control_delete", control));
    EXPECT_FALSE(Answer("dbg_control_exists", control));
    EXPECT_TRUE(static_cast<DbgSection*>(a)->controls.empty());
    // Stale handles and values that are not handles.
    for (const char* name : {"dbg_section_delete", "dbg_section_exists", "dbg_set_section"}) EXPECT_FALSE(Answer(name, b)) << name;
    for (const char* name : {"dbg_view_delete", "dbg_view_exists", "dbg_set_view", "dbg_section_exists", "dbg_control_exists"}) {
        RValue r;
        EXPECT_EQ(Call(name, {RValue_Number(1)}, &r), "");
        EXPECT_EQ(r.Kind(), VALUE_BOOL);
        EXPECT_EQ(r.real, 0) << name;
    }
    void* other = Made("dbg_view", {Text("w"), RValue_Bool(true)});
    EXPECT_TRUE(Answer("dbg_set_view", view));
    EXPECT_TRUE(Answer("dbg_view_delete", view));
    EXPECT_EQ(DebugView_Tree().current, other);
    for (const char* name : {"dbg_view_delete", "dbg_view_exists", "dbg_set_view"}) EXPECT_FALSE(Answer(name, view)) << name;
    EXPECT_TRUE(Answer("dbg_view_exists", other));
}

TEST_F(DebugViewBuiltinsTest, GamepadInputFollowsShowDebugOverlay)
{
    struct Case {
        std::vector<RValue> show;
        double answer;
    };
    const std::vector<Case> cases = {
        {{RValue_Bool(true)}, -3},
        {{RValue_Bool(true), RValue_Undefined(), RValue_Undefined(), RValue_Undefined(), RValue_Bool(false)}, -1},
        {{RValue_Bool(true), RValue_Undefined(), RValue_Undefined(), RValue_Undefined(), RValue_Bool(true), RValue_Number(2)}, 2},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Call("show_debug_overlay", c.show), "");
        RValue r;
        ASSERT_EQ(Call("dbg_get_gamepad_input", {}, &r), "");
        EXPECT_EQ(r.real, c.answer);
    }
    ASSERT_EQ(Call("show_debug_overlay", {RValue_Bool(false)}), "");
}

// Controls drawn in ImGui frames of their own, one under the other, with
// the pointer and typed characters given frame by frame.
class ControlFrames {
public:
    ControlFrames()
    {
        previous = ImGui::GetCurrentContext();
        context = ImGui::CreateContext();
        ImGui::SetCurrentContext(context);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(800, 600);
        io.DeltaTime = 1.0f / 60;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    ~ControlFrames()
    {
        ImGui::DestroyContext(context);
        ImGui::SetCurrentContext(previous);
    }
    // One frame; rects[i] is control i's last item.
    void Frame(ImVec2 mouse, bool down, const char* typed = "")
    {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        io.AddInputCharactersUTF8(typed);
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        ImGui::Begin("t");
        rects.clear();
        for (auto& c : controls) {
            c->Draw();
            rects.push_back({ImGui::GetItemRectMin(), ImGui::GetItemRectMax()});
        }
        for (DbgControl* c : inTree) {
            c->Draw();
            rects.push_back({ImGui::GetItemRectMin(), ImGui::GetItemRectMax()});
        }
        ImGui::End();
        ImGui::Render();
    }
    // Moves there, presses and lets go, a frame each.
    void Click(ImVec2 at)
    {
        Frame(at, false);
        Frame(at, true);
        Frame(at, false);
    }
    ImVec2 Centre(size_t i) const { return ImVec2((rects[i].first.x + rects[i].second.x) / 2, (rects[i].first.y + rects[i].second.y) / 2); }
    std::vector<std::unique_ptr<DbgControl>> controls;
    // Drawn after them: controls the debug-view tree holds.
    std::vector<DbgControl*> inTree;
    std::vector<std::pair<ImVec2, ImVec2>> rects;

private:
    ImGuiContext* previous = nullptr;
    ImGuiContext* context = nullptr;
};

// A stepped slider: 0 to 10 by 2 on 5 stands at position 2 of 5 and writes
// nothing while left alone; a press at position 3 writes 6. The check box
// then writes its flipped state.
TEST_F(DebugViewBuiltinsTest, ASteppedSliderWritesTheStepThePointerChose)
{
    ControlFrames frames;
    const DbgRef* ref = DbgRef_Get(RValue_RefIndex(&speed));
    frames.controls.push_back(DbgControl_Slider(ref, nullptr, 0, 10, 2, false));
    frames.controls.push_back(DbgControl_Checkbox(ref, nullptr));
    auto value = [&] { return global->FindMember("speed")->real; };
    SetNumber("speed", 5);
    for (int i = 0; i < 3; ++i) frames.Frame(ImVec2(-1, -1), false);
    EXPECT_EQ(value(), 5);
    // ImGui's integer slider: 6 positions over the frame less 2 pixels of
    // padding each side, the grab one position wide.
    const ImVec2 min = frames.rects[0].first, max = frames.rects[0].second;
    const float inner = max.x - min.x - 4;
    const float grab = inner / 6;
    frames.Click(ImVec2(min.x + 2 + grab / 2 + (inner - grab) * 3 / 5, (min.y + max.y) / 2));
    EXPECT_EQ(value(), 6);
    // 6 is true: the box flips it to false, written as a bool.
    frames.Click(frames.Centre(1));
    EXPECT_EQ(global->FindMember("speed")->Kind(), VALUE_BOOL);
    EXPECT_EQ(value(), 0);
}

// Sliders made without a range (2.2e-308 to 1.8e308), or with steps past
// int32, draw and write a number the pointer chose instead of ending the
// game in ImGui's range check.
TEST_F(DebugViewBuiltinsTest, SlidersWithoutARangeDrawAndWrite)
{
    const DbgRef* ref = DbgRef_Get(RValue_RefIndex(&speed));
    const double tiny = 2.2250738585072014e-308, huge = 1.7976931348623157e308;
    const struct {
        double min, max, step;
        bool integral;
    } cases[] = {{tiny, huge, -1, false}, {tiny, huge, -1, true}, {tiny, huge, 0, false}, {0, 1e12, 1, false}, {0, 1e12, 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.step) + (c.integral ? " integral" : ""));
        SetNumber("speed", 5);
        ControlFrames frames;
        frames.controls.push_back(DbgControl_Slider(ref, nullptr, c.min, c.max, c.step, c.integral));
        frames.Frame(ImVec2(-1, -1), false);
        EXPECT_EQ(global->FindMember("speed")->real, 5);
        frames.Click(ImVec2(frames.rects[0].first.x + 3, frames.Centre(0).y));
        const double written = global->FindMember("speed")->real;
        EXPECT_TRUE(std::isfinite(written)) << written;
        EXPECT_GE(written, 0);
    }
}

// A text input writes the kind it was made for: "7" typed after the shown
// "5" gives the string "57", the int64 57 or the real 57.
TEST_F(DebugViewBuiltinsTest, TextInputsWriteTheirKind)
{
    const DbgRef* ref = DbgRef_Get(RValue_RefIndex(&speed));
    const struct {
        int32_t kind;
        uint32_t written;
    } cases[] = {{1, VALUE_STRING}, {2, VALUE_INT64}, {3, VALUE_NUMBER}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        SetNumber("speed", 5);
        ControlFrames frames;
        frames.controls.push_back(DbgControl_TextInput(ref, nullptr, c.kind));
        frames.Frame(ImVec2(-1, -1), false);
        frames.Click(ImVec2(frames.rects[0].second.x - 4, frames.Centre(0).y));
        frames.Frame(ImVec2(-1, -1), false, "7");
        frames.Frame(ImVec2(-1, -1), false);
        const RValue* v = global->FindMember("speed");
        ASSERT_EQ(v->Kind(), c.written);
        EXPECT_EQ(RValue_Text(v), "57");
    }
}

// Drop-downs write the chosen item's value: the spec's integer as a real,
// the values form the value itself.
TEST_F(DebugViewBuiltinsTest, DropDownsWriteTheChosenItem)
{
    const DbgRef* ref = DbgRef_Get(RValue_RefIndex(&speed));
    RValue a = Text("a"), b = Text("b");
    const std::vector<const RValue*> values = {&a, &b};
    struct Case {
        std::unique_ptr<DbgControl> control;
        int item;
        const char* written;
        uint32_t kind;
    };
    Case cases[] = {
        {DbgControl_DropDownFromSpec(ref, nullptr, "Easy,Normal:5,Hard"), 2, "6", VALUE_NUMBER},
        {DbgControl_DropDownFromSpec(ref, nullptr, "Easy,Normal:5,Hard"), 1, "5", VALUE_NUMBER},
        {DbgControl_DropDownFromValues(ref, nullptr, values, {"first"}), 1, "b", VALUE_STRING},
    };
    ValueFree(&a);
    ValueFree(&b);
    for (Case& c : cases) {
        SCOPED_TRACE(c.written);
        SetNumber("speed", 3);
        ControlFrames frames;
        frames.controls.push_back(std::move(c.control));
        frames.Frame(ImVec2(-1, -1), false);
        const float bottom = frames.rects[0].second.y;
        frames.Click(frames.Centre(0));
        // The list opens under the box: 8 pixels of padding, then a row of
        // 13 pixels and 4 of spacing an item.
        frames.Click(ImVec2(frames.Centre(0).x, bottom + 8 + 17 * float(c.item) + 6));
        const RValue* v = global->FindMember("speed");
        ASSERT_EQ(v->Kind(), c.kind);
        EXPECT_EQ(RValue_Text(v), c.written);
    }
}

// A drop-down's values live as long as the tree holds the control: an
// array item that nothing else holds outlives a full collection and is
// written whole.
TEST_F(DebugViewBuiltinsTest, ADropDownKeepsItsValuesThroughACollection)
{
    const DbgRef* ref = DbgRef_Get(RValue_RefIndex(&speed));
    RValue first = RValue_Number(1), array = RValue_Undefined();
    Array_CreateNumbers(&array, 2, 10.0, 20.0);
    ControlFrames frames;
    frames.inTree.push_back(DebugView_AddControl(DbgControl_DropDownFromValues(ref, nullptr, {&first, &array}, {"one", "pair"})));
    ValueFree(&array);
    GC_CollectFull();
    GC_CollectFull();
    frames.Frame(ImVec2(-1, -1), false);
    const float bottom = frames.rects[0].second.y;
    frames.Click(frames.Centre(0));
    frames.Click(ImVec2(frames.Centre(0).x, bottom + 8 + 17 + 6));
    const RValue* v = global->FindMember("speed");
    ASSERT_EQ(v->Kind(), VALUE_ARRAY);
    ASSERT_EQ(v->arr->length, 2);
    EXPECT_EQ(v->arr->elements[1].real, 20.0);
}

// The sprite built-ins: too few arguments, references checked in argument
// order (an array's element by its position), a callable that is neither
// function nor reference, and handles not made yet.
TEST_F(DebugViewBuiltinsTest, SpriteControlsCheckTheirReferencesAndCallable)
{
    const int32_t capacity = DbgRef_Capacity();
    const std::string past = std::to_string(capacity);
    const double live = RValue_RefIndex(&speed);
    auto pair = [](double a, double b) {
        RValue v = RValue_Undefined();
        Array_CreateNumbers(&v, 2, a, b);
        return v;
    };
    auto bad = [&] { return RValue_Ref(REFTAG_DBGREF, capacity); };
    auto ref = [&] {
        RValue v = RValue_Unset();
        ValueCopy(&v, &speed);
        return v;
    };
    struct Case {
        const char* builtin;
        std::vector<RValue> args;
        std::string error;   // its start
    };
    const std::string invalid = " invalid reference to (dbgref) - requested " + past + " max is " + past;
    std::vector<Case> cases;
    cases.push_back({"dbg_sprite", {ref()}, "dbg_sprite: argument 2 is missing"});
    cases.push_back({"dbg_sprite_button", {ref(), ref()}, "dbg_sprite_button: argument 3 is missing"});
    cases.push_back({"dbg_sprite", {bad(), ref()}, "dbg_sprite argument 1" + invalid});
    cases.push_back({"dbg_sprite", {ref(), bad()}, "dbg_sprite argument 2" + invalid});
    cases.push_back({"dbg_sprite", {pair(live, live), pair(live, capacity)}, "dbg_sprite argument 2" + invalid});
    cases.push_back({"dbg_sprite", {pair(live, live), RValue_Number(live)}, "dbg_sprite argument 1 incorrect type (array)"});
    cases.push_back({"dbg_sprite_button", {RValue_Number(1e6), ref(), ref()}, "argument 0 needs to be function"});
    cases.push_back({"dbg_sprite_button", {bad(), ref(), ref()}, "dbg_sprite_button argument 1" + invalid});
    cases.push_back({"dbg_sprite_button", {ref(), bad(), ref()}, "dbg_sprite_button argument 2" + invalid});
    cases.push_back({"dbg_sprite_button", {ref(), ref(), bad()}, "dbg_sprite_button argument 3" + invalid});
    cases.push_back({"dbg_sprite_button", {ref(), ref(), RValue_Undefined()}, "dbg_sprite_button argument 3 incorrect type (undefined)"});
    for (Case& c : cases) {
        SCOPED_TRACE(c.builtin + (" " + c.error));
        RValue result;
        const std::string error = Call(c.builtin, std::move(c.args), &result);
        EXPECT_EQ(error.substr(0, c.error.size()), c.error);
        EXPECT_TRUE(DebugView_Tree().views.empty()) << "something was made";
        ValueFree(&result);
    }

    // Made nothing: a text as the callable answers undefined; a handle at
    // the table's count answers a null control.
    RValue result;
    ASSERT_EQ(Call("dbg_sprite_button", {Text("not a function"), ref(), ref()}, &result), "");
    EXPECT_EQ(result.Kind(), VALUE_UNDEFINED);
    for (int k = 0; k < 3; ++k) {
        std::vector<RValue> args = {ref(), ref(), ref()};
        ValueFree(&args[size_t(k)]);
        args[size_t(k)] = RValue_Ref(REFTAG_DBGREF, DbgRef_Count());
        ASSERT_EQ(Call("dbg_sprite_button", std::move(args), &result), "") << k;
        EXPECT_EQ(result.Kind(), VALUE_PTR) << k;
        EXPECT_EQ(result.ptr, nullptr) << k;
    }
    ASSERT_EQ(Call("dbg_sprite", {ref(), RValue_Ref(REFTAG_DBGREF, DbgRef_Count())}, &result), "");
    EXPECT_EQ(result.ptr, nullptr);
    EXPECT_TRUE(DebugView_Tree().views.empty());

    // Two arrays: a control a position of the shorter one, the last one
    // answered, labelled with the sprite reference's name.
    RValue three = RValue_Undefined();
    Array_CreateNumbers(&three, 3, live, live, live);
    void* last = Made("dbg_sprite", {three, pair(live, live)});
    const DbgSection& section = *DebugView_Tree().views[0]->sections[0];
    ASSERT_EQ(section.controls.size(), 2u);
    EXPECT_EQ(section.controls[1].get(), last);
    EXPECT_EQ(section.controls[0]->label, "speed");
    EXPECT_EQ(section.controls[0]->fullWidth, 0);
    // The button's label is its own address.
    void* button = Made("dbg_sprite_button", {ref(), ref(), ref()});
    char own[32];
    std::snprintf(own, sizeof own, "#%p", button);
    EXPECT_EQ(static_cast<DbgControl*>(button)->label, own);
    EXPECT_EQ(static_cast<DbgControl*>(button)->fullWidth, 0);
}

// A sprite of four 16 x 16 frames side by side on a 64 x 16 page; frame 3
// cropped to its 8 x 12 middle, 4 pixels in and 2 down.
class SpriteControlTest : public DebugViewBuiltinsTest {
protected:
    void SetUp() override
    {
        DebugViewBuiltinsTest::SetUp();
        std::vector<uint32_t> page(64 * 16, 0xFF0000FFu);
        texture = Texture_CreateFromData(64, 16, page.data(), int64_t(page.size() * 4), 6);
        ASSERT_GE(texture, 0);
        index = Sprite_CreateNew("s_cols");
        CSprite* s = Sprite_Get(index);
        ASSERT_NE(s, nullptr);
        s->fromGameFile = true;
        s->numFrames = 4;
        s->width = s->height = 16;
        s->frameEntries = new const TexturePageEntry*[4];
        s->frameEntryCount = 4;
        for (int k = 0; k < 4; ++k) {
            TexturePageEntry& e = entries[size_t(k)];
            e = TexturePageEntry{};
            e.Set(TexturePageEntry::X, 16 * k);
            for (auto f : {TexturePageEntry::WIDTH, TexturePageEntry::CROP_WIDTH, TexturePageEntry::FULL_WIDTH, TexturePageEntry::HEIGHT,
                           TexturePageEntry::CROP_HEIGHT, TexturePageEntry::FULL_HEIGHT})
                e.Set(f, 16);
            e.Set(TexturePageEntry::TEXTURE, texture);
            s->frameEntries[k] = &e;
        }
        TexturePageEntry& cropped = entries[3];
        cropped.Set(TexturePageEntry::X, 52);
        cropped.Set(TexturePageEntry::Y, 2);
        cropped.Set(TexturePageEntry::X_OFFSET, 4);
        cropped.Set(TexturePageEntry::Y_OFFSET, 2);
        cropped.Set(TexturePageEntry::WIDTH, 8);
        cropped.Set(TexturePageEntry::CROP_WIDTH, 8);
        cropped.Set(TexturePageEntry::HEIGHT, 12);
        cropped.Set(TexturePageEntry::CROP_HEIGHT, 12);
        SetNumber("spr", index);
        RValue result;
        std::vector<RValue> args = {Global(), Text("spr")};
        ASSERT_EQ(Builtin_Invoke("ref_create", args, &result), "");
        sprite = DbgRef_Get(RValue_RefIndex(&result));
        args = {Global(), Text("frame")};
        ASSERT_EQ(Builtin_Invoke("ref_create", args, &result), "");
        frame = DbgRef_Get(RValue_RefIndex(&result));
    }
    void TearDown() override
    {
        Sprite_Delete(index);
        DebugViewBuiltinsTest::TearDown();
    }
    // The drawn quad of the page texture in the last frame: uv and position
    // bounds.
    struct Quad {
        ImVec2 uvMin{1e9f, 1e9f}, uvMax{-1e9f, -1e9f}, posMin{1e9f, 1e9f}, posMax{-1e9f, -1e9f};
        int vertices = 0;
    };
    Quad Drawn() const
    {
        Quad q;
        const ImDrawData* data = ImGui::GetDrawData();
        GPUTexture* page = Texture_GetSlot(texture);
        for (int n = 0; data && n < data->CmdListsCount; ++n) {
            const ImDrawList* list = data->CmdLists[n];
            for (const ImDrawCmd& cmd : list->CmdBuffer) {
                if (cmd.TextureId != page) continue;
                for (unsigned k = 0; k < cmd.ElemCount; ++k) {
                    const ImDrawVert& v = list->VtxBuffer[int(cmd.VtxOffset + list->IdxBuffer[int(cmd.IdxOffset + k)])];
                    q.uvMin = ImMin(q.uvMin, v.uv);
                    q.uvMax = ImMax(q.uvMax, v.uv);
                    q.posMin = ImMin(q.posMin, v.pos);
                    q.posMax = ImMax(q.posMax, v.pos);
                    ++q.vertices;
                }
            }
        }
        return q;
    }
    // One quad of the page: its uv corners and its size.
    static void ExpectQuad(const Quad& q, ImVec2 uv0, ImVec2 uv1, ImVec2 size)
    {
        ASSERT_EQ(q.vertices, 6);
        EXPECT_FLOAT_EQ(q.uvMin.x, uv0.x);
        EXPECT_FLOAT_EQ(q.uvMin.y, uv0.y);
        EXPECT_FLOAT_EQ(q.uvMax.x, uv1.x);
        EXPECT_FLOAT_EQ(q.uvMax.y, uv1.y);
        EXPECT_FLOAT_EQ(q.posMax.x - q.posMin.x, size.x);
        EXPECT_FLOAT_EQ(q.posMax.y - q.posMin.y, size.y);
    }
    std::array<TexturePageEntry, 4> entries{};
    int texture = -1;
    int32_t index = -1;
    const DbgRef* sprite = nullptr;
    const DbgRef* frame = nullptr;
};

// The sprite control names the frame it shows (wrapped into the frames, a
// negative one counted back from the last) and draws that frame's part of
// the page at the size given or the frame's own, moved by the crop offset.
TEST_F(SpriteControlTest, TheSpriteShowsTheWrappedFrameAtItsSize)
{
    struct Case {
        double frame;
        int32_t width, height;
        const char* text;
        ImVec2 uv0, uv1, size, offset;
    };
    const Case cases[] = {
        {10, -1, -1, "s_cols - frame 2/4", {0.5f, 0}, {0.75f, 1}, {16, 16}, {0, 0}},
        {10, 64, 64, "s_cols - frame 2/4", {0.5f, 0}, {0.75f, 1}, {64, 64}, {0, 0}},
        {-3, 32, 0, "s_cols - frame 1/4", {0.25f, 0}, {0.5f, 1}, {32, 32}, {0, 0}},
        {-1, 16, -1, "s_cols - frame 3/4", {52 / 64.0f, 2 / 16.0f}, {60 / 64.0f, 14 / 16.0f}, {16, 24}, {4, 2}},
        {4, 0, 8, "s_cols - frame 0/4", {0, 0}, {0.25f, 1}, {16, 8}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SetNumber("frame", c.frame);
        ControlFrames frames;
        frames.controls.push_back(DbgControl_Sprite(sprite, frame, nullptr, c.width, c.height));
        ImGui::GetIO().IniFilename = nullptr;
        frames.Frame(ImVec2(-1, -1), false);
        // The text line of the frame drawn.
        ImGuiContext& g = *ImGui::GetCurrentContext();
        ImGui::NewFrame();
        ImGui::Begin("t");
        ImGui::LogToBuffer();
        frames.controls[0]->Draw();
        const std::string logged = g.LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::End();
        ImGui::Render();
        EXPECT_NE(logged.find(c.text), std::string::npos) << logged;
        const Quad q = Drawn();
        ExpectQuad(q, c.uv0, c.uv1, c.size);
        // The window's content starts at its padding (8, 8); the label line
        // and the frame's text line come first.
        EXPECT_FLOAT_EQ(q.posMin.x, 8 + c.offset.x);
    }
    // A sprite index with no sprite draws no text and no frame.
    SetNumber("spr", 999);
    ControlFrames frames;
    frames.controls.push_back(DbgControl_Sprite(sprite, frame, "named", -1, -1));
    frames.Frame(ImVec2(-1, -1), false);
    EXPECT_EQ(Drawn().vertices, 0);
}

// The sprite button draws the part of the frame's cropped image asked for,
// cut at the image's edges, at its size inside the frame padding, on its
// background colour.
TEST_F(SpriteControlTest, TheSpriteButtonDrawsThePartAskedFor)
{
    struct Case {
        double frame;
        DbgSpritePart part;
        ImVec2 uv0, uv1;
    };
    // 40 x 40 on green: the part at (x, y), w x h.
    auto part = [](int32_t x, int32_t y, int32_t w, int32_t h) { return DbgSpritePart{40, 40, x, y, w, h, 0xFF00FF00u, 0xFFFFFFFFu}; };
    const Case cases[] = {
        // The whole frame 2.
        {2, part(0, 0, 0, 0), {32 / 64.0f, 0}, {48 / 64.0f, 1}},
        // A 4 x 4 part at (2, 3) of frame 1.
        {1, part(2, 3, 4, 4), {18 / 64.0f, 3 / 16.0f}, {22 / 64.0f, 7 / 16.0f}},
        // The rest of frame 0 from (12, 10): 4 x 6.
        {0, part(12, 10, 0, 0), {12 / 64.0f, 10 / 16.0f}, {16 / 64.0f, 1}},
        // A part passing the cropped image's edges is cut there.
        {-1, part(2, 4, 20, 20), {54 / 64.0f, 6 / 16.0f}, {60 / 64.0f, 14 / 16.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        SetNumber("frame", c.frame);
        ControlFrames frames;
        // A built-in function's index is callable.
        int builtin = -1;
        ASSERT_TRUE(Function_FindIndex("dbg_view", &builtin));
        SetNumber("call", builtin);
        RValue result;
        std::vector<RValue> args = {Global(), Text("call")};
        ASSERT_EQ(Builtin_Invoke("ref_create", args, &result), "");
        frames.controls.push_back(DbgControl_SpriteButton(DbgRef_Get(RValue_RefIndex(&result)), sprite, frame, c.part));
        frames.Frame(ImVec2(-1, -1), false);
        ExpectQuad(Drawn(), c.uv0, c.uv1, ImVec2(40, 40));
    }
    // A callable reference that is no function: disabled, nothing drawn.
    SetNumber("frame", 0);
    ControlFrames frames;
    frames.controls.push_back(DbgControl_SpriteButton(DbgRef_Get(RValue_RefIndex(&speed)), sprite, frame, part(0, 0, 0, 0)));
    SetNumber("speed", 1e6);
    frames.Frame(ImVec2(-1, -1), false);
    EXPECT_EQ(Drawn().vertices, 0);
}

TEST(DebugViewConversions, DropDownSpecsSliderStepsAndEditBuffers)
{
    struct Spec {
        const char* spec;
        std::vector<std::string> labels;
        std::vector<int64_t> values;
    };
    const std::vector<Spec> specs = {
        {"Easy,Normal:5,Hard", {"Easy", "Normal", "Hard"}, {0, 5, 6}},
        {"Off,On", {"Off", "On"}, {0, 1}},
        {" a :-2, b,:x", {" a ", " b", ""}, {-2, -1, 0}},
        {"", {""}, {0}},
    };
    for (const Spec& s : specs) {
        std::vector<std::string> labels;
        std::vector<int64_t> values;
        DbgControl_ParseSpec(s.spec, &labels, &values);
        EXPECT_EQ(labels, s.labels) << s.spec;
        EXPECT_EQ(values, s.values) << s.spec;
    }
    const struct {
        double in;
        int32_t out;
    } clamps[] = {{2.9, 2}, {-2.9, -2}, {1.7976931348623157e308, INT32_MAX}, {-1e300, INT32_MIN}, {std::nan(""), 0}, {INFINITY, INT32_MAX}};
    for (const auto& c : clamps) EXPECT_EQ(DbgControl_ClampToInt(c.in), c.out) << c.in;
    // "é" is two bytes: a cut through it keeps the character out.
    const std::string text = std::string(1022, 'a') + "\xC3\xA9" + "b";
    EXPECT_EQ(DbgControl_FitUtf8(text.c_str(), 1024), 1022u);
    EXPECT_EQ(DbgControl_FitUtf8(text.c_str() + 1, 1024), 1023u);
    EXPECT_EQ(DbgControl_FitUtf8("short", 1024), 5u);
}

} // namespace
} // namespace debug_view_builtins_test
