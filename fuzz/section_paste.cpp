// Fuzz target of a debug view section's Paste: the bytes are the
// clipboard's text, given to a section holding one control of every kind,
// each on a global variable of its own (and one shared by two controls).
// Each key naming a control's reference goes through that control's
// LoadJson. Afterwards the section's Copy must be a JSON object, and
// pasting that copy must give the same JSON again (a struct's members in
// any order).
#include "Files/Debug/DebugRefs.h"
#include "Files/Debug/DebugTools.h"
#include "Files/Debug/OverlayViews.h"
#include "Files/Script/Error.h"
#include "Files/Script/GC.h"
#include "Files/Script/Object.h"
#include "Files/Script/VarNames.h"
#include "fuzz/CallBuiltin.h"

#include <json-c/json.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// A reference to the global variable of the name, set to the value first.
const DbgRef* Global(const char* name, RValue value)
{
    g_GlobalInstance->SetMember(name, &value, 0);
    ValueFree(&value);
    RValue args[2] = {RValue_Undefined(), Fuzz_Text(name)};
    args[0].kind = VALUE_OBJECT;
    args[0].obj = g_GlobalInstance;
    RValue ref = Fuzz_CallBuiltin("ref_create", 2, args);
    ValueFree(&args[1]);
    const DbgRef* made = ref.Kind() == VALUE_REF ? DbgRef_Get(int32_t(RValue_RefIndex(&ref))) : nullptr;
    ValueFree(&ref);
    if (!made) std::abort();
    return made;
}

DbgSection* MakeSection()
{
    static DbgSection section("fuzz", true);
    auto add = [](std::unique_ptr<DbgControl> c) { section.controls.push_back(std::move(c)); };
    RValue easy = RValue_Number(1), named = Fuzz_Text("named");
    add(DbgControl_Slider(Global("speed", RValue_Number(2.5)), nullptr, 0, 10, 0.5, false));
    add(DbgControl_Slider(Global("count", RValue_Number(3)), nullptr, 0, 100, -1, true));
    add(DbgControl_DropDownFromSpec(Global("mode", RValue_Number(5)), nullptr, "Easy,Normal:5,Hard"));
    add(DbgControl_DropDownFromValues(Global("choice", RValue_Number(1)), nullptr, {&easy, &named}, {"one"}));
    add(DbgControl_Watch(Global("watched", RValue_Number(0)), nullptr));
    add(DbgControl_Text(Global("shown", Fuzz_Text("text")), nullptr));
    add(DbgControl_TextSeparator(Global("heading", Fuzz_Text("head")), nullptr, 0.5f));
    add(DbgControl_TextInput(Global("word", Fuzz_Text("w")), nullptr, 1));
    add(DbgControl_TextInput(Global("whole", RValue_Number(4)), nullptr, 2));
    add(DbgControl_TextInput(Global("real", RValue_Number(0.25)), nullptr, 3));
    add(DbgControl_Checkbox(Global("on", RValue_Bool(true)), nullptr));
    add(DbgControl_Colour(Global("tint", RValue_Number(0xFF00FF00)), nullptr));
    add(DbgControl_SameLine());
    // Two controls on one variable.
    const DbgRef* shared = Global("shared", RValue_Number(1));
    add(DbgControl_Checkbox(shared, "as a box"));
    add(DbgControl_Slider(shared, "as a slider", -5, 5, 1, true));
    ValueFree(&named);
    return &section;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16)) return 0;
    static DbgSection* section = [] {
        Script_SetMainThread();
        Error_Init();
        Variable_GetOrAddSlot("__fuzz__");
        DbgRef_InitFunctions();
        static const GCWorldRoots noInstances = {[] {}};
        GC_SetWorldRoots(&noInstances);
        CScriptObject* global = CScriptObject::Alloc(0, VALUE_UNSET, OBJKIND_STRUCT);
        global->m_flags |= OBJFLAG_EXTENSIBLE;
        global->m_className = "global";
        g_GlobalInstance = global;
        return MakeSection();
    }();
    g_Errors.suppressed = false;
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        DbgSection_PasteJson(*section, text.c_str());
    } catch (const QVKVLException&) {
        std::abort();   // Paste raises nothing: any value is written as it is
    }
    const std::string copy = DbgSection_CopyJson(*section);
    json_object* parsed = json_tokener_parse(copy.c_str());
    const bool object = parsed && json_object_is_type(parsed, json_type_object);
    json_object_put(parsed);
    if (!object) std::abort();
    DbgSection_PasteJson(*section, copy.c_str());
    // The same JSON again; a struct's members may come back in another order.
    json_object* first = json_tokener_parse(copy.c_str());
    json_object* second = json_tokener_parse(DbgSection_CopyJson(*section).c_str());
    const bool same = json_object_equal(first, second) != 0;
    json_object_put(first);
    json_object_put(second);
    if (!same) std::abort();
    GC_CollectFull();
    return 0;
}
