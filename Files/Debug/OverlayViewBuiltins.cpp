// The dbg_* built-ins: views, sections and controls a game builds on its
// debug references, their deletion and the tests for them, the current
// view and section, and what the overlay does with the mouse, the keyboard
// and the gamepad. Handles of views, sections and controls are pointer
// values, searched for in the tree before use.
#include "Files/Debug/Overlay.h"
#include "Files/Debug/OverlayFonts.h"
#include "Files/Debug/OverlayViews.h"

#include "Files/Script/Script.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

namespace {

// Lets scripts build and manage a tree of views, sections and controls. A creating call turns its
// reference arguments into DbgRef pointers, builds the item and hands it to the tree; the item's
// address goes back to the script as its handle. Most controls pass through ForEachRef, which
// makes one per reference. A handle that comes back is compared with the addresses the tree owns
// before anything is done with it, so one that matches nothing is reported as not found. Deleting
// a view or section also moves the current choice, which would otherwise point at a destroyed
// item.
const char* Name() { return g_CurrentFunction && g_CurrentFunction->name ? g_CurrentFunction->name : "Unknown Function"; }

// An undefined argument counts as absent, so a script can skip one in the middle and still give
// later ones. The count is tested first, which keeps the read inside the array.
bool Given(int argc, const RValue* args, int i) { return argc > i && args[i].Kind() != VALUE_UNDEFINED; }

// Too few arguments are refused rather than read past the end.
bool Need(int argc, int n)
{
    if (argc >= n) return true;
    // argc is also the zero-based index of the first missing argument, so one is added: with n 3
    // and argc 1 the message names argument 2.
    Error_Raise("%s: argument %d is missing", Name(), argc + 1);
    return false;
}

// The fallback is returned as it stands and may be null; callers that pass nullptr hand a null
// label on to the control builder.
const char* TextOr(int argc, const RValue* args, int i, const char* fallback)
{
    return Given(argc, args, i) ? Arg_GetString(args, i) : fallback;
}
double RealOr(int argc, const RValue* args, int i, double fallback) { return Given(argc, args, i) ? Arg_GetReal(args, i) : fallback; }
int32_t IntOr(int argc, const RValue* args, int i, int32_t fallback) { return Given(argc, args, i) ? Arg_GetInt32(args, i) : fallback; }

// The checked handle of values[i] (its errors name argument i + 1): false
// after the error for one past the table's capacity; *ref is null for a
// handle not made yet.
bool CheckedRef(const RValue* values, int i, const DbgRef** ref)
{
    // values may be the argument list or the elements of a script array, since both are read by
    // index; for an array, the errors count elements.
    const int32_t handle = Arg_GetRefIndex(values, i, REFTAG_DBGREF);
    const int32_t capacity = DbgRef_Capacity();
    if (handle < 0 || handle >= capacity) {
        Arg_RaiseInvalidRef(i, REFTAG_DBGREF, handle, capacity);
        return false;
    }
    *ref = DbgRef_Get(handle);
    return true;
}

// The references of argument i: one, or one per element of an array (an
// element's errors name its position). False after an error.
bool RefsOf(const RValue* args, int i, std::vector<const DbgRef*>* refs)
{
    if (args[i].Kind() != VALUE_ARRAY) {
        const DbgRef* ref = nullptr;
        if (!CheckedRef(args, i, &ref)) return false;
        refs->push_back(ref);
        return true;
    }
    // A null array adds no references and still counts as success, so the caller ends with a null
    // handle, not an error.
    const ScriptArray* array = Arg_GetArray(args, i);
    for (int32_t k = 0; array && k < array->length; ++k) {
        const DbgRef* ref = nullptr;
        if (!CheckedRef(array->elements, k, &ref)) return false;
        refs->push_back(ref);
    }
    return true;
}

// The handle is the bare address and owns nothing: the item lives as long as the tree keeps it.
// The cast only satisfies RValue_Ptr's parameter.
RValue Handle(const void* item) { return RValue_Ptr(const_cast<void*>(item)); }

// One control a reference; the result is the last one (null when its
// reference is not made yet).
template <typename Make>
void ForEachRef(RValue& result, int argc, RValue* args, int first, Make make)
{
    // The result tells failures apart: undefined after a refused call, a null pointer when the
    // last reference is not made yet or there are none.
    result = RValue_Undefined();
    if (!Need(argc, first + 1)) return;
    std::vector<const DbgRef*> refs;
    // All references are collected before the first control is made, so an error in the third
    // element of an array leaves no two controls behind.
    if (!RefsOf(args, first, &refs)) return;
    result = Handle(nullptr);
    for (const DbgRef* ref : refs) result = Handle(ref ? DebugView_AddControl(make(ref)) : nullptr);
}

void F_DbgView(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Undefined();
    if (!Need(argc, 2)) return;
    // The name may be undefined and becomes empty text, but the second argument is read without a
    // fallback, which is why two arguments are required.
    auto view = std::make_unique<DbgView>(TextOr(argc, args, 0, ""), Arg_GetBool(args, 1), IntOr(argc, args, 2, -1),
                                          IntOr(argc, args, 3, -1), IntOr(argc, args, 4, 500), IntOr(argc, args, 5, 400));
    // Ownership moves to the tree here; the script gets just the address that comes back.
    result = Handle(DebugView_AddView(std::move(view)));
}

void F_DbgSection(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Undefined();
    if (!Need(argc, 1)) return;
    const bool open = Given(argc, args, 1) ? Arg_GetBool(args, 1) : true;
    result = Handle(DebugView_AddSection(std::make_unique<DbgSection>(TextOr(argc, args, 0, ""), open)));
}

// Shared by both slider built-ins, which differ in the integral flag alone. The options are read
// before the count is checked; that works because the helpers test argc themselves, and ForEachRef
// then refuses a call without a reference.
void SliderBuiltin(RValue& result, int argc, RValue* args, bool integral)
{
    const double min = RealOr(argc, args, 1, 2.2250738585072014e-308);
    const double max = RealOr(argc, args, 2, 1.7976931348623157e308);
    const char* label = TextOr(argc, args, 3, nullptr);
    const double step = RealOr(argc, args, 4, -1);
    ForEachRef(result, argc, args, 0, [&](const DbgRef* ref) { return DbgControl_Slider(ref, label, min, max, step, integral); });
}

void F_DbgSlider(RValue& result, CInstance*, CInstance*, int argc, RValue* args) { SliderBuiltin(result, argc, args, false); }
void F_DbgSliderInt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) { SliderBuiltin(result, argc, args, true); }

void F_DbgDropDown(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Undefined();
    if (!Need(argc, 2)) return;
    // The kind of the second argument picks the form: an array gives the values themselves,
    // anything else is read as a text specification.
    const ScriptArray* values = args[1].Kind() == VALUE_ARRAY ? Arg_GetArray(args, 1) : nullptr;
    const char* spec = values ? nullptr : Arg_GetString(args, 1);
    // Without a label array the values serve as their own labels.
    const ScriptArray* labelSource = values;
    // The control's label is the fourth argument when the third is a label array. A third argument
    // of another kind is taken as the label below and replaces this one.
    const char* label = argc >= 4 ? TextOr(argc, args, 3, nullptr) : nullptr;
    if (argc >= 3) {
        if (args[2].Kind() == VALUE_ARRAY) {
            if (!values) {
                Error_Raise("dbg_drop_down :: when value array is not provided, label array is not supported.");
                return;
            }
            labelSource = Arg_GetArray(args, 2);
        } else {
            label = TextOr(argc, args, 2, nullptr);
        }
    }
    std::vector<const RValue*> items;
    std::vector<std::string> labels;
    if (values) {
        // These are pointers into the script array's own elements, not copies, so the array must
        // not change before the controls are built.
        for (int32_t i = 0; i < values->length; ++i) items.push_back(&values->elements[i]);
        // Labels stop at the shorter array: 5 values with 3 labels give 3 names, so the builder
        // must accept fewer labels than items.
        const int32_t named = labelSource ? std::min(values->length, labelSource->length) : 0;
        for (int32_t i = 0; i < named; ++i) {
            const char* text = Arg_GetString(labelSource->elements, i);
            labels.push_back(text ? text : "");
        }
    }
    ForEachRef(result, argc, args, 0, [&](const DbgRef* ref) {
        return values ? DbgControl_DropDownFromValues(ref, label, items, labels) : DbgControl_DropDownFromSpec(ref, label, spec);
    });
}

void F_DbgWatch(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    const char* label = TextOr(argc, args, 1, nullptr);
    ForEachRef(result, argc, args, 0, [&](const DbgRef* ref) { return DbgControl_Watch(ref, label); });
}

void F_DbgCheckbox(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    const char* label = TextOr(argc, args, 1, nullptr);
    ForEachRef(result, argc, args, 0, [&](const DbgRef* ref) { return DbgControl_Checkbox(ref, label); });
}

void F_DbgColour(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    const char* label = TextOr(argc, args, 1, nullptr);
    ForEachRef(result, argc, args, 0, [&](const DbgRef* ref) { return DbgControl_Colour(ref, label); });
}

void F_DbgTextInput(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    const char* label = TextOr(argc, args, 1, nullptr);
    const char* type = TextOr(argc, args, 2, "s");
    const char first = type ? type[0] : 's';
    // Only the first letter counts, and its case matters: "int" gives 2, "real" and "float" give
    // 3, "string" gives 1, and so does "Int".
    const int32_t kind = first == 'd' || first == 'i' ? 2 : (first == 'f' || first == 'g' || first == 'r' ? 3 : 1);
    ForEachRef(result, argc, args, 0, [&](const DbgRef* ref) { return DbgControl_TextInput(ref, label, kind); });
}

void F_DbgSameLine(RValue& result, CInstance*, CInstance*, int, RValue*) { result = Handle(DebugView_AddControl(DbgControl_SameLine())); }

// dbg_text and dbg_text_separator: a reference (or an array of them) shows
// its value; any other value is a fixed text.
void TextBuiltin(RValue& result, int argc, RValue* args, bool separator)
{
    result = RValue_Undefined();
    if (!Need(argc, 1)) return;
    float alignment = 0.0f;
    if (separator && Given(argc, args, 1)) {
        const int32_t a = Arg_GetInt32(args, 1);
        // 1 centres the text and 2 puts it at the right; every other number falls back to the
        // left.
        alignment = a == 1 ? 0.5f : (a == 2 ? 1.0f : 0.0f);
    }
    auto make = [&](const DbgRef* ref, const char* text) {
        return separator ? DbgControl_TextSeparator(ref, text, alignment) : DbgControl_Text(ref, text);
    };
    // An array is taken as references whatever it holds. For a single value the tag is tested too,
    // so a reference of another kind is shown as text.
    const bool reference = args[0].Kind() == VALUE_ARRAY || (args[0].Kind() == VALUE_REF && RValue_RefTag(&args[0]) == REFTAG_DBGREF);
    if (reference) {
        ForEachRef(result, argc, args, 0, [&](const DbgRef* ref) { return make(ref, nullptr); });
        return;
    }
    const char* text = Arg_GetString(args, 0);
    // With no text nothing is made and the result stays undefined.
    if (text) result = Handle(DebugView_AddControl(make(nullptr, text)));
}

void F_DbgText(RValue& result, CInstance*, CInstance*, int argc, RValue* args) { TextBuiltin(result, argc, args, false); }
void F_DbgTextSeparator(RValue& result, CInstance*, CInstance*, int argc, RValue* args) { TextBuiltin(result, argc, args, true); }

// dbg_sprite: two arrays make a control a position of the shorter one;
// otherwise the first two arguments are single references.
void F_DbgSprite(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Undefined();
    if (!Need(argc, 2)) return;
    // Pairs are gathered first and controls made afterwards, so a refused handle at any position
    // returns before the view is touched.
    std::vector<std::pair<const DbgRef*, const DbgRef*>> pairs;
    if (args[0].Kind() == VALUE_ARRAY && args[1].Kind() == VALUE_ARRAY) {
        const ScriptArray* sprites = Arg_GetArray(args, 0);
        const ScriptArray* frames = Arg_GetArray(args, 1);
        // The shorter array decides: 4 sprites with 2 frames make 2 controls. A null array gives
        // none, and the result is then a null handle.
        const int32_t n = sprites && frames ? std::min(sprites->length, frames->length) : 0;
        for (int32_t k = 0; k < n; ++k) {
            const DbgRef *sprite = nullptr, *frame = nullptr;
            if (!CheckedRef(sprites->elements, k, &sprite) || !CheckedRef(frames->elements, k, &frame)) return;
            pairs.emplace_back(sprite, frame);
        }
    } else {
        // Also reached when just one of the two is an array; that argument is then read as a
        // single reference.
        const DbgRef *sprite = nullptr, *frame = nullptr;
        if (!CheckedRef(args, 0, &sprite) || !CheckedRef(args, 1, &frame)) return;
        pairs.emplace_back(sprite, frame);
    }
    const char* label = TextOr(argc, args, 2, nullptr);
    const int32_t width = IntOr(argc, args, 3, -1), height = IntOr(argc, args, 4, -1);
    // Each pair overwrites the result, so the script gets the handle of the last pair, or null if
    // either of its references is not made yet.
    result = Handle(nullptr);
    for (const auto& [sprite, frame] : pairs)
        result = Handle(sprite && frame ? DebugView_AddControl(DbgControl_Sprite(sprite, frame, label, width, height)) : nullptr);
}

// The callable of dbg_button and dbg_sprite_button: a function or method is
// kept in a hidden global variable of its own and reached through a root
// reference to it; a dbgref is taken as designating a callable. False after
// an error and for any other kind (nothing is made); a null *ref with true
// for a handle not made yet.
bool CallableRef(const RValue* args, int i, const DbgRef** ref)
{
    // Counts across all calls and is not reset, so each callable gets a variable of its own and a
    // later button does not replace an earlier button's function.
    static int32_t counter = 0;
    const RValue& value = args[i];
    const uint32_t kind = value.Kind();
    // A function can arrive as a number or an object as well as a script reference, so these kinds
    // go on to RValue_IsFunction, which decides.
    const bool plain = kind == VALUE_NUMBER || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_OBJECT;
    if (plain || (kind == VALUE_REF && RValue_RefTag(&value) == REFTAG_SCRIPT)) {
        if (!RValue_IsFunction(&value)) {
            Error_Raise("argument %d needs to be function", i);
            return false;
        }
        // 32 bytes are enough: 8 characters, up to 10 digits, 2 more and the terminator make 21.
        char name[32];
        std::snprintf(name, sizeof name, "@@DbgRef%d@@", counter++);
        const int32_t slot = Variable_GetOrAddSlot(name);
        RValue copy = RValue_Unset();
        // The variable is set from a temporary copy, which is released after the store, so the
        // caller's argument stays as it was.
        ValueCopy(&copy, &value);
        VariableAccess_SetVariable(g_GlobalInstance, slot, ARRAY_INDEX_NONE, &copy);
        ValueFree(&copy);
        *ref = DbgRef_Get(DbgRef_CreateRoot(name, g_GlobalInstance, slot));
        return true;
    }
    // References other than scripts go through CheckedRef, which asks for the debug-reference tag.
    if (kind == VALUE_REF) return CheckedRef(args, i, ref);
    *ref = nullptr;
    // No error is raised on this path; the callers return with their result still undefined.
    return false;
}

void F_DbgButton(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Undefined();
    if (!Need(argc, 2)) return;
    const DbgRef* ref = nullptr;
    // The callable is the second argument here but the first in dbg_sprite_button, hence the index
    // parameter.
    if (!CallableRef(args, 1, &ref)) return;
    const char* label = TextOr(argc, args, 0, nullptr);
    const int32_t width = IntOr(argc, args, 2, 150), height = IntOr(argc, args, 3, 25);
    if (Given(argc, args, 4)) Arg_GetInt32(args, 4);
    result = Handle(ref ? DebugView_AddControl(DbgControl_Button(ref, label, width, height)) : nullptr);
}

void F_DbgSpriteButton(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Undefined();
    if (!Need(argc, 3)) return;
    const DbgRef *callable = nullptr, *sprite = nullptr, *frame = nullptr;
    if (!CallableRef(args, 0, &callable)) return;
    if (!CheckedRef(args, 1, &sprite) || !CheckedRef(args, 2, &frame)) return;
    DbgSpritePart part;
    part.width = IntOr(argc, args, 3, 0);
    part.height = IntOr(argc, args, 4, 0);
    part.partX = IntOr(argc, args, 5, 0);
    part.partY = IntOr(argc, args, 6, 0);
    part.partWidth = IntOr(argc, args, 7, 0);
    part.partHeight = IntOr(argc, args, 8, 0);
    // Tested with Given and not read with a fallback, so that an absent colour keeps the value
    // DbgSpritePart starts with; the same holds for the tint.
    if (Given(argc, args, 9)) part.background = Arg_GetUInt32(args, 9);
    if (Given(argc, args, 10)) part.tint = Arg_GetUInt32(args, 10);
    // The control needs all three references; if one is not made yet, the script gets a null
    // handle and nothing is added.
    const bool made = callable && sprite && frame;
    result = Handle(made ? DebugView_AddControl(DbgControl_SpriteButton(callable, sprite, frame, part)) : nullptr);
}

// Checks the kind only. The pointer may be null or belong to something else, so a search of the
// tree must follow before it is used.
bool IsHandle(int argc, const RValue* args) { return argc >= 1 && args[0].Kind() == VALUE_PTR; }

template <typename List, typename Item>
typename List::iterator Find(List& list, const Item* item)
{
    // Compares addresses without following item, so any pointer value can be looked for. The cost
    // is linear in the list.
    return std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.get() == item; });
}

// Unlinks the item at it; the current item moves to the one after it, else
// the one before, else none.
template <typename List, typename Item>
void Remove(List& list, typename List::iterator it, Item** current)
{
    // Must run before the erase, which destroys the item and invalidates the iterator. In a list
    // A, B, C, removing the current B selects C, and removing the current C selects B. Removing an
    // item that is not current leaves the choice alone.
    if (*current == it->get()) {
        const auto after = std::next(it);
        *current = after != list.end() ? after->get() : (it != list.begin() ? std::prev(it)->get() : nullptr);
    }
    list.erase(it);
}

// The view list's entry of the handle argument; the list's end when the
// argument is no handle or names no view.
std::vector<std::unique_ptr<DbgView>>::iterator ViewEntry(int argc, const RValue* args)
{
    // Returning the end iterator for every failure lets the callers use one comparison both as
    // their result and as their guard.
    auto& views = DebugView_Tree().views;
    return IsHandle(argc, args) ? Find(views, static_cast<const DbgView*>(args[0].ptr)) : views.end();
}

void F_DbgViewDelete(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    DebugViewTree& tree = DebugView_Tree();
    const auto it = ViewEntry(argc, args);
    result = RValue_Bool(it != tree.views.end());
    // Passing tree.current lets Remove move it off the deleted view; the view's sections go with
    // it, as the tree owns them.
    if (it != tree.views.end()) Remove(tree.views, it, &tree.current);
}

void F_DbgViewExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Bool(ViewEntry(argc, args) != DebugView_Tree().views.end());
}

// The view holding the section; null when no view does.
DbgView* ViewOf(const void* section)
{
    // The cast comes before the kind of item is known, which is harmless because Find looks at the
    // address alone. A view's handle passed here matches no section.
    for (auto& v : DebugView_Tree().views)
        if (Find(v->sections, static_cast<const DbgSection*>(section)) != v->sections.end()) return v.get();
    return nullptr;
}

void F_DbgSectionDelete(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Bool(false);
    DbgView* view = IsHandle(argc, args) ? ViewOf(args[0].ptr) : nullptr;
    if (!view) return;
    // The second search cannot fail, since ViewOf has just found the section in this view. Only
    // this view's own current section may move; the tree's current view stays.
    Remove(view->sections, Find(view->sections, static_cast<const DbgSection*>(args[0].ptr)), &view->current);
    result = RValue_Bool(true);
}

void F_DbgSectionExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Bool(IsHandle(argc, args) && ViewOf(args[0].ptr));
}

void F_DbgAddFontGlyphs(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Undefined();
    if (!Need(argc, 1)) return;
    // The font atlas is locked while an ImGui frame is open, so new glyphs are merged at the start
    // of a frame, in beginFrame.
    DebugOverlay_AddFontGlyphs(Arg_GetString(args, 0), IntOr(argc, args, 1, 8), IntOr(argc, args, 2, -1));
}

// Calls found(section, position) for the section holding the control.
template <typename Found>
bool FindControl(const void* control, Found found)
{
    for (auto& v : DebugView_Tree().views)
        for (auto& s : v->sections) {
            auto it = Find(s->controls, static_cast<const DbgControl*>(control));
            if (it != s->controls.end()) {
                // The callback may erase the control, so the iterator must not be used after this
                // call; returning at once ensures that and ends the search.
                found(*s, it);
                return true;
            }
        }
    return false;
}

void F_DbgControlDelete(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // False also when a control was deleted.
    result = RValue_Bool(false);
    // Erased directly and not through Remove, because no current control is passed along that
    // would need moving.
    if (IsHandle(argc, args)) FindControl(args[0].ptr, [](DbgSection& s, auto it) { s.controls.erase(it); });
}

void F_DbgControlExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // The empty callback turns the search into a plain test.
    result = RValue_Bool(IsHandle(argc, args) && FindControl(args[0].ptr, [](DbgSection&, auto) {}));
}

void F_DbgSetView(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    DebugViewTree& tree = DebugView_Tree();
    const auto it = ViewEntry(argc, args);
    result = RValue_Bool(it != tree.views.end());
    // An unknown handle leaves the current view as it was and reports false.
    if (it != tree.views.end()) tree.current = it->get();
}

void F_DbgSetSection(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result = RValue_Bool(false);
    DbgView* view = IsHandle(argc, args) ? ViewOf(args[0].ptr) : nullptr;
    if (!view) return;
    // Choosing a section also makes its view current, so the choice takes effect even when another
    // view was current before.
    DebugView_Tree().current = view;
    view->current = Find(view->sections, static_cast<const DbgSection*>(args[0].ptr))->get();
    result = RValue_Bool(true);
}

void F_DbgGetGamepadInput(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    const OverlayState& s = Overlay_State();
    // -1 means gamepad input is off, -3 that it is on with no slot chosen, and any other number is
    // the slot: 2 comes back as 2. A call to show_debug_overlay without its fifth and sixth
    // arguments leads to -3.
    result = RValue_Number(!s.gamepadInput ? -1 : (s.gamepadSlot == -1 ? -3 : s.gamepadSlot));
}

void F_IsMouseOverDebugOverlay(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    // Bit 1 of the capture value is the mouse and bit 2 the keyboard. The value is 0 while the
    // overlay is hidden or has no context yet, so both tests then give false.
    result = RValue_Bool((DebugOverlay_Capture() & 1u) != 0);
}

void F_IsKeyboardUsedDebugOverlay(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    result = RValue_Bool((DebugOverlay_Capture() & 2u) != 0);
}

} // namespace

void DebugView_InitFunctions()
{
    // The last column is the argument count, with -1 for a variable number; handlers that need
    // arguments in such rows must check the count themselves. The two spellings of colour share
    // one handler.
    static const BuiltinFunction kRows[] = {
        {"dbg_view", F_DbgView, -1},
        {"dbg_section", F_DbgSection, -1},
        {"dbg_slider", F_DbgSlider, -1},
        {"dbg_slider_int", F_DbgSliderInt, -1},
        {"dbg_drop_down", F_DbgDropDown, -1},
        {"dbg_watch", F_DbgWatch, -1},
        {"dbg_same_line", F_DbgSameLine, 0},
        {"dbg_button", F_DbgButton, -1},
        {"dbg_text_input", F_DbgTextInput, -1},
        {"dbg_checkbox", F_DbgCheckbox, -1},
        {"dbg_colour", F_DbgColour, -1},
        {"dbg_color", F_DbgColour, -1},
        {"dbg_text", F_DbgText, 1},
        {"dbg_text_separator", F_DbgTextSeparator, -1},
        {"dbg_sprite", F_DbgSprite, -1},
        {"dbg_view_delete", F_DbgViewDelete, 1},
        {"dbg_view_exists", F_DbgViewExists, 1},
        {"dbg_section_delete", F_DbgSectionDelete, 1},
        {"dbg_section_exists", F_DbgSectionExists, 1},
        {"dbg_add_font_glyphs", F_DbgAddFontGlyphs, -1},
        {"dbg_sprite_button", F_DbgSpriteButton, -1},
        {"dbg_set_view", F_DbgSetView, 1},
        {"dbg_set_section", F_DbgSetSection, 1},
        {"dbg_control_delete", F_DbgControlDelete, 1},
        {"dbg_control_exists", F_DbgControlExists, 1},
        {"dbg_get_gamepad_input", F_DbgGetGamepadInput, 0},
        {"is_mouse_over_debug_overlay", F_IsMouseOverDebugOverlay, -1},
        {"is_keyboard_used_debug_overlay", F_IsKeyboardUsedDebugOverlay, -1},
    };
    Function_AddTable(kRows);
}
